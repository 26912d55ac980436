#include "stream_formats.h"

#include <algorithm>
#include <cstring>

namespace os::format {

namespace {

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
        const std::uint64_t end = std::uint64_t{pos} + 24 + nameBytes;
        if (end > length) {
            result = STATUS_BUFFER_OVERFLOW;
            break;
        }
        std::uint8_t* entry = out + pos;
        if (previous != nullptr) Put32(previous, static_cast<std::uint32_t>(entry - previous));
        Put32(entry, 0);
        Put32(entry + 4, nameBytes);
        Put64(entry + 8, stream.size);
        Put64(entry + 16, stream.allocation);
        std::memcpy(entry + 24, stream.name.data(), nameBytes);
        previous = entry;
        written = static_cast<std::uint32_t>(end);
        pos = (written + 7u) & ~7u;
    }
    status->Status = result;
    status->Information = written;
    return result;
}

BOOL BackupStreamWriter::Read(std::uint8_t* buffer, DWORD size, DWORD* read) {
    *read = 0;
    if (size == 0) return 1;
    if (headPos_ == head_.size() && dataLeft_ == 0) {
        BackupRecord record;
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
        dataLeft_ = record.size > 0 ? static_cast<std::uint64_t>(record.size) : 0;
    }
    if (headPos_ < head_.size()) {
        const std::size_t n = std::min<std::size_t>(size, head_.size() - headPos_);
        std::memcpy(buffer, head_.data() + headPos_, n);
        headPos_ += n;
        *read = static_cast<DWORD>(n);
        return 1;
    }
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, dataLeft_));
    std::uint32_t got = 0;
    if (!ReadData(buffer, want, got)) return 0;
    got = std::min(got, want);
    dataLeft_ -= got;
    if (got == 0) dataLeft_ = 0;  // the source ran dry: go on with the next record
    *read = got;
    return 1;
}

}  // namespace os::format
