/*
 * Lays out three kinds of binary records field by field, with integers in the machine's own byte
 * order. The stream list is written in one pass into a buffer of the caller's. The backup stream
 * is pulled instead: Read fetches a record from the derived class, serves its header and then its
 * data, and keeps its place between calls in head_, headPos_ and dataLeft_. The raw export grows a
 * vector, to which WriteRawExport adds block after block through AppendRawBlock.
 */
#include "stream_formats.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace os::format {

namespace {

// The stores go through memcpy because a field may lie at an address that is not aligned for its
// type, as it can behind a name of odd length in a raw export.
void Put16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }
void Put64(std::uint8_t* at, std::int64_t value) { std::memcpy(at, &value, 8); }

}  // namespace

NTSTATUS WriteStreamInformation(const std::vector<StreamInfo>& streams, void* buffer, std::uint32_t length,
                                IO_STATUS_BLOCK* status) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t pos = 0;        // start of the next entry
    std::uint32_t written = 0;    // end of the last entry written
    std::uint8_t* previous = nullptr;
    NTSTATUS result = STATUS_SUCCESS;
    for (const StreamInfo& stream : streams) {
        const std::uint32_t nameBytes = static_cast<std::uint32_t>(stream.name.size() * 2);
        // The sum is taken in 64 bits so that it cannot wrap past the 32-bit length and seem to
        // fit. The 24 bytes are the fixed part: two 32-bit and two 64-bit fields.
        const std::uint64_t end = std::uint64_t{pos} + 24 + nameBytes;
        if (end > length) {
            result = STATUS_BUFFER_OVERFLOW;
            break;
        }
        std::uint8_t* entry = out + pos;
        // The link is filled in once the following entry is known to fit, so a chain cut short
        // still ends in an entry whose offset is 0. The offset counts from the previous entry, not
        // from the buffer's start.
        if (previous != nullptr) Put32(previous, static_cast<std::uint32_t>(entry - previous));
        Put32(entry, 0);
        Put32(entry + 4, nameBytes);
        Put64(entry + 8, stream.size);
        Put64(entry + 16, stream.allocation);
        std::memcpy(entry + 24, stream.name.data(), nameBytes);
        previous = entry;
        written = static_cast<std::uint32_t>(end);
        // Rounds up to the next multiple of 8. A first entry named "::$DATA" has 14 name bytes and
        // ends at 38, so the next starts at 40. The padding behind the last entry stays out of
        // Information, which would be 38 here.
        pos = (written + 7u) & ~7u;
    }
    status->Status = result;
    status->Information = written;
    return result;
}

BOOL BackupStreamWriter::Read(std::uint8_t* buffer, DWORD size, DWORD* read) {
    *read = 0;
    if (size == 0) return 1;
    // True on the first call too, as both parts start out empty. A record without data comes back
    // here as soon as its header is served.
    if (headPos_ == head_.size() && dataLeft_ == 0) {
        BackupRecord record;
        // Once the end is seen, ended_ keeps NextRecord from being called again, and further reads
        // deliver 0 bytes.
        if (ended_ || !NextRecord(record)) {
            ended_ = true;
            return 1;
        }
        const std::uint32_t nameBytes = static_cast<std::uint32_t>(record.name.size() * 2);
        head_.assign(BackupHeaderSize + nameBytes, 0);
        Put32(head_.data(), record.id);
        Put32(head_.data() + 4, record.attributes);
        Put64(head_.data() + 8, record.size);
        Put32(head_.data() + 16, nameBytes);
        std::memcpy(head_.data() + BackupHeaderSize, record.name.data(), nameBytes);
        headPos_ = 0;
        // A negative size counts as no data; cast directly, it would become a huge unsigned count.
        dataLeft_ = record.size > 0 ? static_cast<std::uint64_t>(record.size) : 0;
    }
    if (headPos_ < head_.size()) {
        // For ":a:$DATA" the header part is 20 + 16 = 36 bytes. A read of 4096 returns those 36,
        // and the data starts with the next call.
        const std::size_t n = std::min<std::size_t>(size, head_.size() - headPos_);
        std::memcpy(buffer, head_.data() + headPos_, n);
        headPos_ += n;
        *read = static_cast<DWORD>(n);
        return 1;
    }
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, dataLeft_));
    std::uint32_t got = 0;
    if (!ReadData(buffer, want, got)) return 0;
    // Keeps the subtraction below from wrapping should the source report more than was asked for.
    got = std::min(got, want);
    dataLeft_ -= got;
    if (got == 0) dataLeft_ = 0;  // the source ran dry: go on with the next record
    *read = got;
    return 1;
}

void AppendRawBlock(std::vector<std::uint8_t>& exported, const RawBlock& block) {
    const bool header = block.signature == u"NTFS";
    const bool data = block.signature == u"GURE";
    const std::uint32_t nameBytes = static_cast<std::uint32_t>(block.name.size() * 2);
    // An "NTFS" block ends with its name, a "GURE" block with its data, and another signature
    // gives just 16 bytes, up to the end of the unit at +12.
    const std::size_t size = header ? 28 + nameBytes : data ? 36 + std::size_t{block.dataBytes} : 16;
    const std::size_t start = exported.size();
    exported.resize(start + size, 0);
    // Taken after the resize, which may move the storage. The new bytes are zero, so fields and
    // data not set below stay 0.
    std::uint8_t* at = exported.data() + start;
    Put32(at, block.length.value_or(static_cast<std::uint32_t>(size)));
    std::memcpy(at + 4, block.signature.data(), std::min<std::size_t>(block.signature.size(), 4) * 2);
    if (!block.signatureEnd) Put16(at + 12, u'X');
    if (header) {
        Put32(at + 24, static_cast<std::uint32_t>(block.nameBytes.value_or(static_cast<std::int32_t>(nameBytes))));
        std::memcpy(at + 28, block.name.data(), nameBytes);
    }
    // The count comes from carried, not from dataBytes, so a block can announce a different amount
    // than it holds.
    if (data) Put32(at + 32, block.carried);
}

std::vector<std::uint8_t> WriteRawExport(const std::vector<RawStream>& streams, std::uint32_t dataBlockSize,
                                         bool closeWithEmptyBlock) {
    // With a size of 0 the loop below would subtract nothing and run forever.
    if (dataBlockSize == 0) throw std::invalid_argument("a data block carries at least one byte");
    std::vector<std::uint8_t> exported(RawExportHeaderSize, 0);
    Put32(exported.data(), 0xFFFFFFFFu);
    AppendRawBlock(exported, {.signature = u"NTFS", .name = u":leading:$DATA"});
    AppendRawBlock(exported, {.carried = 7, .dataBytes = 7});
    for (const RawStream& stream : streams) {
        AppendRawBlock(exported, {.signature = u"NTFS", .name = stream.name});
        for (std::uint32_t left = stream.size; left > 0;) {
            // A stream of 10 bytes with a block size of 4 gives blocks of 4, 4 and 2.
            const std::uint32_t carried = std::min(left, dataBlockSize);
            AppendRawBlock(exported, {.carried = carried, .dataBytes = carried});
            left -= carried;
        }
        if (closeWithEmptyBlock) AppendRawBlock(exported, {});
    }
    return exported;
}

}  // namespace os::format
