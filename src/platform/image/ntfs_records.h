// The raw structures of an NTFS volume that the library does not give
// faithfully: FILE records (with their update sequence), their attributes and
// attribute lists, and the bitmap of clusters. Pure functions on bytes; every
// length is checked against what is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace os::image::ntfs {

constexpr std::uint32_t StandardInformation = 0x10;
constexpr std::uint32_t AttributeList = 0x20;
constexpr std::uint32_t Data = 0x80;

// Undoes the update sequence of a multi-sector record in place (the last two
// bytes of every 512 hold the sequence number, the real bytes are in the
// array). False when the record is not a FILE record or its sequence does not
// check out.
bool ApplyFixups(std::uint8_t* record, std::size_t size);

struct RecordAttribute {
    std::uint32_t type = 0;
    std::uint16_t id = 0;
    std::u16string name;
    bool resident = true;
    std::uint64_t firstVcn = 0;  // non-resident: the first cluster of the data this piece maps
    std::uint64_t size = 0;      // resident: the value's length; non-resident: the data size (first piece)
    std::size_t value = 0;       // resident: where the value starts in the record
};

// The header fields of a FILE record that say what it holds.
struct RecordHeader {
    std::uint16_t sequence = 0;
    bool inUse = false;
    bool directory = false;
};
RecordHeader ReadHeader(const std::uint8_t* record);

// The attributes of a FILE record whose fixups are applied, in their order.
// False when the sequence of attributes leaves the record.
bool ReadAttributes(const std::uint8_t* record, std::size_t size, std::vector<RecordAttribute>& out);

struct ListEntry {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint64_t firstVcn = 0;
    std::uint64_t record = 0;  // the MFT record number (the reference less its sequence)
};

// The entries of an attribute list's value. False when an entry leaves the value.
bool ReadAttributeList(const std::uint8_t* value, std::size_t size, std::vector<ListEntry>& out);

// The number of clear bits among the first `bits` bits of a bitmap.
std::uint64_t CountClearBits(const std::uint8_t* bitmap, std::size_t bytes, std::uint64_t bits);

}  // namespace os::image::ntfs
