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
    std::uint64_t lastVcn = 0;
    std::uint64_t allocated = 0;  // non-resident first piece: the bytes its clusters hold
    std::uint64_t size = 0;      // resident: the value's length; non-resident: the data size (first piece)
    std::uint64_t initialized = 0;  // non-resident first piece: the bytes written, zeros beyond
    std::uint16_t flags = 0;     // 0x0001 compressed, 0x4000 encrypted, 0x8000 sparse
    std::size_t value = 0;       // resident: where the value starts in the record
    std::size_t offset = 0;      // where the attribute starts in the record
};

// One run of a non-resident attribute: `clusters` clusters from `lcn`, or
// sparse (no clusters on the volume) when `sparse`.
struct Run {
    std::uint64_t clusters = 0;
    std::int64_t lcn = 0;
    bool sparse = false;
};

// The runs of the non-resident attribute at `offset` of a record whose
// attributes ReadAttributes accepted.
std::vector<Run> ReadRuns(const std::uint8_t* record, std::size_t offset);

// The header fields of a FILE record that say what it holds.
struct RecordHeader {
    std::uint16_t sequence = 0;
    bool inUse = false;
    bool directory = false;
};
RecordHeader ReadHeader(const std::uint8_t* record);

// The attributes of a FILE record whose fixups are applied, in their order.
// False when the record is not one Windows reads whole: the sequence of
// attributes leaves the used bytes, an attribute's length is not a multiple
// of 8, the types are not in ascending order or not multiples of 16, a name,
// value or run list lies outside its attribute or over its header, a run
// list does not map the clusters its attribute says, or the sizes of a first
// piece are out of order (initialised, data, allocated).
bool ReadAttributes(const std::uint8_t* record, std::size_t size, std::vector<RecordAttribute>& out);

struct ListEntry {
    std::uint32_t type = 0;
    std::u16string name;
    std::uint64_t firstVcn = 0;
    std::uint64_t record = 0;  // the MFT record number (the reference less its sequence)
};

// The entries of an attribute list's value. False when an entry leaves the
// value, is shorter than an entry's fields or not a multiple of 8 long, its
// name lies outside it, or the types are not in ascending order.
bool ReadAttributeList(const std::uint8_t* value, std::size_t size, std::vector<ListEntry>& out);

// Whether a FILE record (its update sequence still in place) is one the
// readers accept whole: its fixups, its attributes, a resident attribute
// list's entries; in a base record without an attribute list, and for a
// non-resident attribute list, every first piece's clusters hold its
// allocated size (nothing else can map the rest).
bool RecordIsWhole(const std::uint8_t* record, std::size_t size, std::uint32_t clusterSize);

// --- Directory indexes (the $I30 index of file names)

// Undoes the update sequence of an index block ("INDX") in place, as
// ApplyFixups does for a FILE record.
bool ApplyIndexFixups(std::uint8_t* block, std::size_t size);

// One entry of a directory's index: the file it names and its $FILE_NAME key.
struct IndexEntry {
    std::uint64_t reference = 0;  // the file's record number (low 48 bits) and sequence number
    std::uint64_t parent = 0;     // the key's reference of the directory that holds the name
    std::uint32_t attributes = 0; // the key's copy of the file's attributes
    std::uint8_t nameSpace = 0;   // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::u16string name;
};

constexpr std::uint8_t DosNameSpace = 2;

// What an index node leads to besides its entries: the index blocks (by
// their VCN) below it.
struct IndexNode {
    bool hasChildren = false;
    std::vector<std::uint64_t> children;
};

// The $INDEX_ROOT value of a directory: the size of its index blocks, and the
// entries and children of the root node. False when the value is not a file
// name index or a length in it does not hold; the entries read before the
// fault are in out.
bool ReadIndexRoot(const std::uint8_t* value, std::size_t size, std::uint32_t& blockSize, IndexNode& node,
                   std::vector<IndexEntry>& out);

// An index block whose fixups are applied, expected at `vcn`: its entries
// and children, appended to out. False when it is no index block, is another
// VCN's, or a length in it does not hold (the entries before the fault are
// in out).
bool ReadIndexBlock(const std::uint8_t* block, std::size_t size, std::uint64_t vcn, IndexNode& node,
                    std::vector<IndexEntry>& out);

// The number of clear bits among the first `bits` bits of a bitmap.
std::uint64_t CountClearBits(const std::uint8_t* bitmap, std::size_t bytes, std::uint64_t bits);

}  // namespace os::image::ntfs
