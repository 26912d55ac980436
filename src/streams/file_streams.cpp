#include "dido.h"
#include "platform/bindings.h"
#include "platform/platform.h"
#include "report.h"

#include <cstring>
#include <memory>

namespace {

// The stream query's first buffer; each retry doubles it, so that a list of
// any length takes a number of queries that grows with its logarithm. A list
// that does not fit the largest buffer gives the file's error line with the
// code for memory that cannot be had.
constexpr std::uint32_t QueryFirst = 16384;
constexpr std::uint32_t QueryLargest = 64u << 20;
constexpr std::uint32_t EntryHeaderSize = 24;  // FILE_STREAM_INFORMATION up to StreamName

// The first query's buffer, the same for every file: most lists fit it, so
// that most files take no memory of their own.
alignas(8) std::uint8_t FirstBuffer[QueryFirst];

struct FileHandle {
    os::HANDLE handle;
    ~FileHandle() { os::CloseHandle(handle); }
};

template <typename T>
T ReadAt(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Counts a stream against every exclusion of its name; true when any matched.
// The stored name is compared as converted without best fit, so that a
// character that merely looks like one of an excluded name does not match it.
bool Excluded(std::u16string_view streamName, std::int64_t size) {
    if (!Run.FlagX || Run.Exclusions.Count < 1) return false;
    const std::string upper = UpperAscii(NarrowWithoutBestFit(streamName.data(), streamName.size()));
    bool excluded = false;
    for (int i = 0; i < Run.Exclusions.Count; ++i) {
        ExclusionEntry& entry = Run.Exclusions.Entries[i];
        if (entry.Name != upper) continue;
        ++entry.HitCount;
        entry.ByteSum += static_cast<std::uint64_t>(size);
        excluded = true;
    }
    return excluded;
}

// How the walk of a stream list ended: at its last entry, at an entry that
// does not lie within the bytes written, or at a failure inside an entry.
enum class ListEnd { Last, Broken, Failed };

void ReportException(const WidePath& longPath) { ReportError({FailedStep::ReadingFile, 0, longPath.Text}); }

// Lists the entries of a stream list of `written` bytes; returns the bytes the
// file's streams take in backup form, as far as the list could be read.
std::uint64_t ListEntries(const std::uint8_t* buffer, std::size_t written, const WidePath& longPath,
                          const WidePath& displayPath, ListEnd& end) {
    std::uint64_t tally = 0;
    end = ListEnd::Broken;
    if (written == 0) {
        end = ListEnd::Last;
        return tally;
    }
    try {
        std::size_t offset = 0;
        std::u16string fullName;  // of the entry at hand
        for (;;) {
            if (written - offset < EntryHeaderSize) return tally;
            const std::uint8_t* entry = buffer + offset;
            const auto next = ReadAt<std::uint32_t>(entry);
            const auto nameBytes = ReadAt<std::uint32_t>(entry + 4);
            const auto size = ReadAt<std::int64_t>(entry + 8);
            if (nameBytes > written - offset - EntryHeaderSize) return tally;

            // Every stream has a name, ::$DATA at the least: an empty one
            // is a broken list, whatever may follow it.
            if (nameBytes < 2) return tally;
            fullName.resize(nameBytes / 2);
            std::memcpy(fullName.data(), entry + EntryHeaderSize, fullName.size() * sizeof(char16_t));
            tally += 20u + nameBytes + static_cast<std::uint64_t>(size);
            const std::u16string_view streamName = StreamNameOf(fullName);
            if (!streamName.empty() && !Excluded(streamName, size)) {
                ReportStream({StreamOwner::File, displayPath.Text, fullName, size, longPath.Text});
                ++Run.ListedCount;
                Run.ListedBytes += static_cast<std::uint64_t>(size);
            }
            if (next == 0) {
                end = ListEnd::Last;
                return tally;
            }
            if (next > written - offset) return tally;
            offset += next;
        }
    } catch (const std::exception&) {
        // What was listed stands.
        end = ListEnd::Failed;
    }
    return tally;
}

// Asks for the file's stream list, in a buffer doubled until the whole list
// fits, and lists it; returns the per-file tally. A query that fails lists
// nothing and gives the file's error line with the status's Win32 code; a
// list that cannot be read to its end gives it after what it listed.
std::uint64_t QueryAndListStreams(os::HANDLE file, const WidePath& longPath, const WidePath& displayPath) {
    if (Run.NtQueryInformationFile == nullptr) throw Failure("NtQueryInformationFile is not available");
    for (std::uint32_t size = QueryFirst;; size *= 2) {
        // A larger buffer too small is released before the next is taken.
        std::unique_ptr<std::uint8_t[]> larger;
        if (size > QueryFirst) larger = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        std::uint8_t* const buffer = size > QueryFirst ? larger.get() : FirstBuffer;
        os::IO_STATUS_BLOCK status{};
        const os::NTSTATUS result = Run.NtQueryInformationFile(file, &status, buffer, size, os::FileStreamInformation);
        if (result == os::STATUS_BUFFER_OVERFLOW) {
            if (size < QueryLargest) continue;
            ReportOpenError(os::ERROR_NOT_ENOUGH_MEMORY, FailedStep::ReadingStreamList, WithoutPrefix(longPath.Text));
            return 0;
        }
        if (result < 0) {
            if (Run.RtlNtStatusToDosError == nullptr) throw Failure("RtlNtStatusToDosError is not available");
            ReportOpenError(Run.RtlNtStatusToDosError(result), FailedStep::ReadingStreamList, WithoutPrefix(longPath.Text));
            return 0;
        }
        const std::size_t written = status.Information < size ? status.Information : size;
        ListEnd end;
        const std::uint64_t tally = ListEntries(buffer, written, longPath, displayPath, end);
        if (end == ListEnd::Broken) {
            ReportOpenError(os::ERROR_INVALID_DATA, FailedStep::ReadingStreamList, WithoutPrefix(longPath.Text));
        }
        if (end == ListEnd::Failed) ReportException(longPath);
        return tally;
    }
}

// Whether the file system reports the file at a long path as encrypted;
// throws when the inquiry is not available.
bool IsEncrypted(const char16_t* longPath) {
    if (Bound.FileEncryptionStatusW == nullptr) throw Failure("FileEncryptionStatusW is not available");
    os::DWORD status = 0;
    return Bound.FileEncryptionStatusW(longPath, &status) != 0 && status == os::FILE_IS_ENCRYPTED;
}

// True when the encrypted lister took the file over and finished it.
bool ListedAsEncrypted(const WidePath& longPath) {
    try {
        if (!IsEncrypted(longPath.Text)) return false;
        ListEncryptedStreams(longPath);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void ListFileStreams(const WidePath& longPath, const WidePath& displayPath) {
    try {
        if (Run.FlagD) Report().Checking(longPath.Text);
        const os::HANDLE opened = os::WithoutRedirection([&] {
            return os::CreateFileW(longPath.Text, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, nullptr,
                                   os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        });
        if (opened == os::INVALID_HANDLE_VALUE) {
            const os::DWORD code = os::GetLastError();
            if (code == os::ERROR_ACCESS_DENIED && ListedAsEncrypted(longPath)) return;
            ReportOpenError(code, FailedStep::Opening, WithoutPrefix(longPath.Text));
            return;
        }
        const FileHandle file{opened};
        const std::uint64_t tally = QueryAndListStreams(file.handle, longPath, displayPath);
        if (Run.FlagA) Run.AllBytes += tally;
    } catch (const std::exception&) {
        // What the file holds beyond the lines written is lost.
        ReportException(longPath);
    }
}
