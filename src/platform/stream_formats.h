// Byte formats that the emulating backends produce: the FILE_STREAM_INFORMATION
// chain of a stream-list query and the WIN32_STREAM_ID records of a backup
// stream. The posix backend and the in-memory test volume both lay them out
// through these writers.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace os::format {

// --- FILE_STREAM_INFORMATION ------------------------------------------------

struct StreamInfo {
    std::u16string name;  // ":name:$DATA", "::$DATA" for the main stream
    std::int64_t size = 0;
    std::int64_t allocation = 0;
};

// Fills the buffer as NtQueryInformationFile(FileStreamInformation) does:
// entries start on 8-byte boundaries, the last has NextEntryOffset 0. When the
// whole chain does not fit, the entries that fit are written and the status is
// STATUS_BUFFER_OVERFLOW; Information is the number of bytes written.
NTSTATUS WriteStreamInformation(const std::vector<StreamInfo>& streams, void* buffer, std::uint32_t length,
                                IO_STATUS_BLOCK* status);

// --- WIN32_STREAM_ID backup stream -------------------------------------------

constexpr std::uint32_t BackupHeaderSize = 20;  // WIN32_STREAM_ID up to cStreamName

struct BackupRecord {
    DWORD id = 0;
    DWORD attributes = 0;
    std::u16string name;  // ":name:$DATA" for alternate data
    std::int64_t size = 0;
};

// Serves BackupRead from a sequence of records. A read delivers at most the
// rest of the current part, the parts being a record's header with its name,
// and its data; so a caller that asks for 20 bytes, then the name's size,
// then the data in chunks gets exactly those.
class BackupStreamWriter {
public:
    virtual ~BackupStreamWriter() = default;

    // BackupRead's contract for one read: TRUE and the bytes delivered (0 at
    // the end of the stream), or FALSE with the error code left by the source.
    BOOL Read(std::uint8_t* buffer, DWORD size, DWORD* read);

protected:
    // The next record, or false at the end of the stream.
    virtual bool NextRecord(BackupRecord& record) = 0;
    // Up to size bytes of the current record's data, in order; the writer never
    // asks for more than the record holds. False on failure (error code set).
    virtual bool ReadData(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) = 0;

private:
    std::vector<std::uint8_t> head_;  // header and name of the current record
    std::size_t headPos_ = 0;
    std::uint64_t dataLeft_ = 0;
    bool ended_ = false;
};

}  // namespace os::format
