/*
 * Turns raw NTFS bytes into checked values with bounded reads and no state kept between calls. A
 * FILE record has to pass through ApplyFixups before ReadAttributes, since until then the last two
 * bytes of each 512 are not the real data. The two list readers clear their output first and, on
 * false, leave in it the entries read before the bad one.
 */
#include "ntfs_records.h"

#include <bit>
#include <cstring>

namespace os::image::ntfs {

namespace {

constexpr std::size_t SectorStride = 512;  // the update sequence covers every 512 bytes

// Copies instead of casting because offsets may be unaligned; the bytes are taken in the host's
// order. The caller checks the bounds.
template <typename T>
T At(const std::uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

std::u16string Units(const std::uint8_t* bytes, std::size_t count) {
    std::u16string name(count, u'\0');
    std::memcpy(name.data(), bytes, count * sizeof(char16_t));
    return name;
}

}  // namespace

bool ApplyFixups(std::uint8_t* record, std::size_t size) {
    if (size < 48 || size % SectorStride != 0 || std::memcmp(record, "FILE", 4) != 0) return false;
    const auto offset = At<std::uint16_t>(record, 4);
    const auto count = At<std::uint16_t>(record, 6);
    // One sequence number plus one saved pair per sector: a 1024-byte record needs a count of 3.
    if (count != size / SectorStride + 1 || offset % 2 != 0 || offset + 2u * count > size) return false;
    const auto sequence = At<std::uint16_t>(record, offset);
    for (std::size_t i = 1; i < count; ++i) {
        std::uint8_t* end = record + i * SectorStride - 2;
        // A mismatch at a later sector returns with the earlier ones already restored, so a record
        // that failed must not be used or passed in again.
        if (At<std::uint16_t>(end, 0) != sequence) return false;
        std::memcpy(end, record + offset + 2 * i, 2);
    }
    return true;
}

RecordHeader ReadHeader(const std::uint8_t* record) {
    const auto flags = At<std::uint16_t>(record, 22);
    return RecordHeader{At<std::uint16_t>(record, 16), (flags & 1) != 0, (flags & 2) != 0};
}

bool ReadAttributes(const std::uint8_t* record, std::size_t size, std::vector<RecordAttribute>& out) {
    out.clear();
    if (size < 48) return false;
    // The record's own used length is capped by the buffer, so a damaged header cannot lead the
    // walk outside it.
    const std::size_t used = std::min<std::size_t>(At<std::uint32_t>(record, 24), size);
    std::size_t offset = At<std::uint16_t>(record, 20);
    for (;;) {
        if (offset + 4 > used) return false;
        const auto type = At<std::uint32_t>(record, offset);
        if (type == 0xFFFFFFFFu) return true;
        if (offset + 16 > used) return false;
        const auto length = At<std::uint32_t>(record, offset + 4);
        // The minimum length also guarantees that the loop advances.
        if (length < 16 || length % 8 != 0 || length > used - offset) return false;
        const std::uint8_t* attribute = record + offset;
        RecordAttribute entry;
        entry.type = type;
        entry.resident = attribute[8] == 0;
        entry.id = At<std::uint16_t>(attribute, 14);
        const std::size_t nameUnits = attribute[9];
        const std::size_t nameOffset = At<std::uint16_t>(attribute, 10);
        if (nameOffset + 2 * nameUnits > length) return false;
        entry.name = Units(attribute + nameOffset, nameUnits);
        if (entry.resident) {
            if (length < 24) return false;
            entry.size = At<std::uint32_t>(attribute, 16);
            // Stored relative to the record, not to the attribute, so it stays usable after the
            // walk.
            entry.value = offset + At<std::uint16_t>(attribute, 20);
            if (At<std::uint16_t>(attribute, 20) + entry.size > length) return false;
        } else {
            if (length < 64) return false;
            entry.firstVcn = At<std::uint64_t>(attribute, 16);
            entry.size = At<std::uint64_t>(attribute, 48);
        }
        out.push_back(std::move(entry));
        offset += length;
    }
}

bool ReadAttributeList(const std::uint8_t* value, std::size_t size, std::vector<ListEntry>& out) {
    out.clear();
    for (std::size_t offset = 0; offset < size;) {
        if (size - offset < 26) return false;
        const std::uint8_t* entry = value + offset;
        const auto length = At<std::uint16_t>(entry, 4);
        const std::size_t nameUnits = entry[6];
        const std::size_t nameOffset = entry[7];
        if (length < 26 || length > size - offset || nameOffset + 2 * nameUnits > length) return false;
        // The low 48 bits are kept: 0x0005000000000026 gives record 0x26.
        out.push_back(ListEntry{At<std::uint32_t>(entry, 0), Units(entry + nameOffset, nameUnits),
                                At<std::uint64_t>(entry, 8), At<std::uint64_t>(entry, 16) & 0xFFFFFFFFFFFFull});
        offset += length;
    }
    return true;
}

// Bits beyond the bytes held are not counted at all. With bytes FF 05 and 12 bits, the whole byte
// sets 8, the low four bits of 05 add 2, and 12 - 10 gives 2.
std::uint64_t CountClearBits(const std::uint8_t* bitmap, std::size_t bytes, std::uint64_t bits) {
    const std::uint64_t whole = std::min<std::uint64_t>(bits / 8, bytes);
    std::uint64_t set = 0;
    for (std::uint64_t i = 0; i < whole; ++i) set += static_cast<unsigned>(std::popcount(bitmap[i]));
    std::uint64_t counted = whole * 8;
    if (whole < bytes && counted < bits) {
        const unsigned rest = static_cast<unsigned>(bits - counted);
        set += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(bitmap[whole] & ((1u << rest) - 1))));
        counted = bits;
    }
    return counted - set;
}

}  // namespace os::image::ntfs
