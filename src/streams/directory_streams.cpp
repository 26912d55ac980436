#include "dido.h"
#include "platform/platform.h"
#include "report.h"
#include "streams/stream_listing.h"

#include <cstring>
#include <memory>

namespace {

constexpr os::DWORD ChunkSize = 61440;
constexpr std::uint32_t HeaderSize = 20;        // WIN32_STREAM_ID up to cStreamName
constexpr std::size_t NameUnits = 33001;        // room for 33000 units and a zero

// One directory's backup read: the handle, the context and the buffers.
class BackupReading {
public:
    BackupReading() = default;
    BackupReading(const BackupReading&) = delete;
    BackupReading& operator=(const BackupReading&) = delete;

    // The abort read releases the context; then the handle is closed.
    ~BackupReading() {
        if (directory_ == os::INVALID_HANDLE_VALUE) return;
        try {
            os::DWORD read = 0;
            os::BackupRead(directory_, chunk_, ChunkSize, &read, 1, Run.FlagA, &context_);
        } catch (const std::exception&) {
            // Nothing more can be done for the context.
        }
        os::CloseHandle(directory_);
    }

    // Opens the directory for backup; false with the error code set when it
    // cannot be opened. A junction, mount point or directory link is opened
    // as itself: its own streams, never its target's.
    bool Open(const WidePath& longPath) {
        const os::HANDLE opened = os::WithoutRedirection([&] {
            return os::CreateFileW(
                longPath.Text, os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, nullptr, os::OPEN_EXISTING,
                os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_SEQUENTIAL_SCAN | os::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        });
        if (opened == nullptr || opened == os::INVALID_HANDLE_VALUE) return false;
        directory_ = opened;
        return true;
    }

    // Lists the alternate data streams of the backup stream, record by record.
    // A header, name or data that cannot be read loses what follows: the
    // directory gets its error line.
    void ListRecords(const char16_t* displayPath) {
        for (;;) {
            std::uint8_t header[HeaderSize] = {};  // a short read leaves the rest zero
            os::DWORD read = 0;
            if (!Read(header, HeaderSize, read)) return ReportReadFailure(displayPath);
            if (read == 0) return;
            tally_ += read;
            std::uint32_t id;
            std::int64_t size;
            std::uint32_t nameBytes;
            std::memcpy(&id, header, 4);
            std::memcpy(&size, header + 8, 8);
            std::memcpy(&nameBytes, header + 16, 4);
            if (nameBytes > 0) {
                // A name the buffer cannot hold with its zero, which no file
                // system gives, ends the stream with the directory's line.
                if (nameBytes > (NameUnits - 1) * sizeof(char16_t)) {
                    return ReportOpenError(os::ERROR_INVALID_DATA, PlainNarrow(displayPath));
                }
                // The name's units and the zero behind them start cleared, so
                // that a short read leaves zeros; the rest of the buffer is
                // never read.
                std::memset(name_, 0, ((nameBytes + 1) / 2 + 1) * sizeof(char16_t));
                if (!Read(reinterpret_cast<std::uint8_t*>(name_), nameBytes, read)) {
                    return ReportReadFailure(displayPath);
                }
                tally_ += read;
                if (id == os::BACKUP_ALTERNATE_DATA) ListStream(displayPath, size);
            }
            if (size > 0 && !SkipStreamData(size)) return ReportReadFailure(displayPath);
        }
    }

    std::uint64_t Tally() const { return tally_; }

private:
    static void ReportReadFailure(const char16_t* displayPath) {
        const os::DWORD code = os::GetLastError();
        ReportOpenError(code, PlainNarrow(displayPath));
    }

    bool Read(std::uint8_t* buffer, os::DWORD size, os::DWORD& read) {
        read = 0;
        return os::BackupRead(directory_, buffer, size, &read, 0, Run.FlagA, &context_) != 0;
    }

    void ListStream(const char16_t* displayPath, std::int64_t size) {
        std::string name = PlainNarrow(name_);
        name.resize(name.size() > 6 ? name.size() - 6 : 0);
        WriteLine(TenWide(size) + "  " + ToDisplayName(displayPath) + name);
        ++Run.ListedCount;
        Run.ListedBytes += static_cast<std::uint64_t>(size);
    }

    // Reads past a record's data; false when a read failed: where the stream
    // stands is not known then, and a header read from there would be none.
    bool SkipStreamData(std::int64_t count) {
        try {
            std::uint64_t remaining = static_cast<std::uint64_t>(count);
            os::DWORD read = 0;
            while (remaining > ChunkSize) {
                if (!Read(chunk_, ChunkSize, read)) return false;
                if (read == 0) return true;  // a read that delivers nothing would repeat without end
                tally_ += read;
                remaining -= read;
            }
            if (!Read(chunk_, static_cast<os::DWORD>(remaining), read)) return false;
            tally_ += read;
        } catch (const std::exception&) {
            // The record loop goes on with the next header.
        }
        return true;
    }

    os::HANDLE directory_ = os::INVALID_HANDLE_VALUE;
    void* context_ = nullptr;
    std::uint64_t tally_ = 0;
    char16_t name_[NameUnits];
    std::uint8_t chunk_[ChunkSize];
};

}  // namespace

void ListDirectoryStreams(const WidePath& longPath, const char16_t* displayPath) {
    try {
        if (Run.FlagD) WriteLine("Checking " + PlainNarrow(longPath.Text));
        // Its buffers are filled before they are read: no clearing of 127 KiB per directory.
        const auto reading = std::make_unique_for_overwrite<BackupReading>();
        if (!reading->Open(longPath)) {
            const os::DWORD code = os::GetLastError();
            ReportOpenError(code, PlainNarrow(displayPath));
            return;
        }
        reading->ListRecords(displayPath);
        const std::uint64_t tally = reading->Tally();
        if (Run.FlagA) Run.AllBytes += tally;
    } catch (const std::exception&) {
        // What the directory holds beyond the lines written is lost.
        WriteLine("Exception reading directory " + PlainNarrow(longPath.Text));
        Run.ErrorSeen = true;
    }
}
