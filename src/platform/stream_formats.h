// Byte formats that the emulating backends produce: the FILE_STREAM_INFORMATION
// chain of a stream-list query, the WIN32_STREAM_ID records of a backup
// stream and the raw export of an encrypted file. The posix backend and the
// in-memory test volume both lay them out through these writers.
#pragma once

#include "platform.h"

#include <cstdint>
#include <optional>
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

// --- Raw export of an encrypted file -----------------------------------------
//
// A 20-byte header, then blocks: +0 the block's length (u32, this field
// included), +4 a signature of four UTF-16 units and +12 a zero unit. An
// "NTFS" block opens a stream: +24 the name's length in bytes (i32), +28 the
// name (":name:$DATA"). A "GURE" block carries data of the open stream: +32
// the number of the stream's bytes it carries (u32), then the data.

constexpr std::uint32_t RawExportHeaderSize = 20;

// One block, laid out as it says; `length` and `nameBytes` replace the fields
// the layout would give, to make malformed exports.
struct RawBlock {
    std::u16string signature = u"GURE";  // four units; any other text is laid out as given
    bool signatureEnd = true;            // the zero unit at +12
    std::u16string name{};               // "NTFS": the name at +28
    std::uint32_t carried = 0;           // "GURE": the count at +32
    std::uint32_t dataBytes = 0;         // "GURE": zero bytes of data behind the count
    std::optional<std::uint32_t> length{};
    std::optional<std::int32_t> nameBytes{};
};

void AppendRawBlock(std::vector<std::uint8_t>& exported, const RawBlock& block);

struct RawStream {
    std::u16string name;  // ":name:$DATA", "::$DATA" for the main stream
    std::uint32_t size = 0;
};

// The export of a file with these streams, in this order: the header, two
// leading blocks, then per stream its "NTFS" block and "GURE" blocks of at
// most `dataBlockSize` (above 0) bytes each (none for an empty stream), closed by a
// "GURE" block carrying 0 bytes when `closeWithEmptyBlock`. The header and the
// leading blocks are not meant to be parsed, and say so: the header's first
// field is no block length a parser could follow, and the leading blocks are
// an "NTFS" block naming ":leading:$DATA" and a "GURE" block carrying 7 bytes.
std::vector<std::uint8_t> WriteRawExport(const std::vector<RawStream>& streams, std::uint32_t dataBlockSize,
                                         bool closeWithEmptyBlock = true);

}  // namespace os::format
