#include "dido.h"
#include "platform/platform.h"
#include "report.h"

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
    void ListRecords(const WidePath& longPath, const char16_t* displayPath) {
        for (;;) {
            std::uint8_t header[HeaderSize];
            os::DWORD got = 0;
            const Delivery headerRead = ReadWhole(header, HeaderSize, got);
            if (headerRead == Delivery::Ended && got == 0) return;  // the end of the backup stream
            if (headerRead != Delivery::Whole) return ReportBrokenRecord(headerRead, displayPath);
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
                    return ReportOpenError(os::ERROR_INVALID_DATA, FailedStep::ReadingBackupStream, displayPath);
                }
                // The name's units and the zero behind them start cleared, so
                // that an odd byte count leaves a zero; the rest of the buffer
                // is never read.
                std::memset(name_, 0, ((nameBytes + 1) / 2 + 1) * sizeof(char16_t));
                const Delivery nameRead = ReadWhole(reinterpret_cast<std::uint8_t*>(name_), nameBytes, got);
                if (nameRead != Delivery::Whole) return ReportBrokenRecord(nameRead, displayPath);
                if (id == os::BACKUP_ALTERNATE_DATA) ListStream(longPath, displayPath, size);
            }
            if (size > 0) {
                const Delivery dataRead = SkipStreamData(size);
                if (dataRead != Delivery::Whole) return ReportBrokenRecord(dataRead, displayPath);
            }
        }
    }

    std::uint64_t Tally() const { return tally_; }

private:
    enum class Delivery {
        Whole,   // every byte asked for came
        Ended,   // the backup stream ended first
        Failed,  // a read failed; its code is the last error
    };

    // A record that could not be read whole: where the stream stands is not
    // known then, and a header read from there would be none. A stream that
    // ends inside a record is broken.
    static void ReportBrokenRecord(Delivery delivery, const char16_t* displayPath) {
        const os::DWORD code = delivery == Delivery::Failed ? os::GetLastError() : os::ERROR_INVALID_DATA;
        ReportOpenError(code, FailedStep::ReadingBackupStream, displayPath);
    }

    // Reads `size` bytes, in as many reads as the system delivers them in;
    // `got` counts what came. A read that succeeds with nothing is the end
    // of the backup stream.
    Delivery ReadWhole(std::uint8_t* buffer, os::DWORD size, os::DWORD& got) {
        got = 0;
        while (got < size) {
            os::DWORD read = 0;
            if (os::BackupRead(directory_, buffer + got, size - got, &read, 0, Run.FlagA, &context_) == 0) {
                return Delivery::Failed;
            }
            if (read == 0) return Delivery::Ended;
            tally_ += read;
            got += read;
        }
        return Delivery::Whole;
    }

    // The record's name up to its first zero.
    void ListStream(const WidePath& longPath, const char16_t* displayPath, std::int64_t size) {
        ReportStream({StreamOwner::Directory, displayPath, name_, size, longPath.Text});
        ++Run.ListedCount;
        Run.ListedBytes += static_cast<std::uint64_t>(size);
    }

    // Reads past a record's data, a chunk at a time.
    Delivery SkipStreamData(std::int64_t count) {
        for (std::uint64_t remaining = static_cast<std::uint64_t>(count); remaining > 0;) {
            const os::DWORD chunk = remaining < ChunkSize ? static_cast<os::DWORD>(remaining) : ChunkSize;
            os::DWORD got = 0;
            const Delivery delivery = ReadWhole(chunk_, chunk, got);
            if (delivery != Delivery::Whole) return delivery;
            remaining -= chunk;
        }
        return Delivery::Whole;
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
        if (Run.FlagD) Report().Checking(longPath.Text);
        // Its buffers are filled before they are read: no clearing of 127 KiB per directory.
        const auto reading = std::make_unique_for_overwrite<BackupReading>();
        if (!reading->Open(longPath)) {
            const os::DWORD code = os::GetLastError();
            ReportOpenError(code, FailedStep::Opening, displayPath);
            return;
        }
        reading->ListRecords(longPath, displayPath);
        const std::uint64_t tally = reading->Tally();
        if (Run.FlagA) Run.AllBytes += tally;
    } catch (const std::exception&) {
        // What the directory holds beyond the lines written is lost.
        ReportError({FailedStep::ReadingDirectory, 0, longPath.Text});
    }
}
