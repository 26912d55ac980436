/*
 * Parses NTFS structures from raw bytes: FILE records with their attributes and run lists,
 * attribute lists, directory index nodes and the cluster bitmap. Fixups come first, since the last
 * two bytes of a sector hold a check value until ApplyFixups or ApplyIndexFixups puts the real
 * ones back. ReadAttributes then checks a record and notes where its values and run lists start,
 * which ReadRuns relies on. The two index readers share one node parser and differ in where the
 * node's header lies. RecordIsWhole runs the record steps on a copy. No state is kept between
 * calls.
 */
#include "ntfs_records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace os::image::ntfs {

namespace {

constexpr std::size_t SectorStride = 512;  // the update sequence covers every 512 bytes

// Copied rather than cast, because a field may lie at an offset its type is not aligned to. The
// offset must already be known to lie in the buffer, and the bytes are taken in the host's order,
// which has to be little-endian as NTFS is.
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

// Undoes the update sequence of a structure that begins with `signature`.
bool Unprotect(std::uint8_t* record, std::size_t size, const char* signature) {
    if (size < 48 || size % SectorStride != 0 || std::memcmp(record, signature, 4) != 0) return false;
    const auto offset = At<std::uint16_t>(record, 4);
    const auto count = At<std::uint16_t>(record, 6);
    // One sequence number plus one saved word for each 512 bytes: a record of 1024 bytes needs a
    // count of 3. The whole array has to end inside the record.
    if (count != size / SectorStride + 1 || offset % 2 != 0 || offset + 2u * count > size) return false;
    const auto sequence = At<std::uint16_t>(record, offset);
    // Word i of the array belongs just before byte i * 512, so 1024 bytes get theirs back at 510
    // and 1022. A mismatch means that the sector was not written together with the others. The
    // sectors before it are already changed by then, so the bytes are of no use after a false.
    for (std::size_t i = 1; i < count; ++i) {
        std::uint8_t* end = record + i * SectorStride - 2;
        if (At<std::uint16_t>(end, 0) != sequence) return false;
        std::memcpy(end, record + offset + 2 * i, 2);
    }
    return true;
}

// The entries of an index node whose header is at `header` in bytes of
// `size`. Each entry: the file reference, its length, its key's length and
// flags (1: a child block's VCN in its last 8 bytes; 2: the node's last
// entry, without a key), then the key, a $FILE_NAME value.
bool ReadIndexNode(const std::uint8_t* bytes, std::size_t size, std::size_t header, IndexNode& node,
                   std::vector<IndexEntry>& out) {
    if (header + 16 > size) return false;
    const std::size_t first = At<std::uint32_t>(bytes, header);
    const std::size_t used = At<std::uint32_t>(bytes, header + 4);
    const std::size_t allocated = At<std::uint32_t>(bytes, header + 8);
    node.hasChildren = (bytes[header + 12] & 1) != 0;
    if (first < 16 || first % 8 != 0 || used > allocated || allocated > size - header || first > used) return false;
    const std::size_t end = header + used;
    for (std::size_t at = header + first;;) {
        if (end - at < 16) return false;
        const std::uint8_t* entry = bytes + at;
        const std::size_t length = At<std::uint16_t>(entry, 8);
        const std::size_t keyLength = At<std::uint16_t>(entry, 10);
        const unsigned flags = At<std::uint16_t>(entry, 12);
        const bool child = (flags & 1) != 0;
        const bool last = (flags & 2) != 0;
        // Wraps round when length is too small, but the test below refuses such a length before it
        // compares keyRoom. With a child, a length of 104 leaves 80 bytes, enough for a key with a
        // name of 7 units (66 + 14).
        const std::size_t keyRoom = length - 16 - (child ? 8 : 0);
        if (length % 8 != 0 || length < 16u + (child ? 8 : 0) || length > end - at || keyLength > keyRoom ||
            child != node.hasChildren) {
            return false;
        }
        // Taken before the test for the last entry: that one has no key, but can still lead to the
        // block with the names that sort after all keys of this node.
        if (child) node.children.push_back(At<std::uint64_t>(entry, length - 8));
        if (last) return at + length == end;
        constexpr std::size_t NameAt = 0x42;
        if (keyLength < NameAt || NameAt + 2 * std::size_t{entry[16 + 0x40]} > keyLength) return false;
        const std::uint8_t* key = entry + 16;
        out.push_back(IndexEntry{At<std::uint64_t>(entry, 0), At<std::uint64_t>(key, 0), At<std::uint32_t>(key, 0x38),
                                 key[0x41], Units(key + NameAt, key[0x40])});
        at += length;
    }
}

}  // namespace

bool ApplyFixups(std::uint8_t* record, std::size_t size) { return Unprotect(record, size, "FILE"); }

bool ApplyIndexFixups(std::uint8_t* block, std::size_t size) { return Unprotect(block, size, "INDX"); }

bool ReadIndexRoot(const std::uint8_t* value, std::size_t size, std::uint32_t& blockSize, IndexNode& node,
                   std::vector<IndexEntry>& out) {
    constexpr std::uint32_t FileNameType = 0x30, FileNameCollation = 1;
    if (size < 32 || At<std::uint32_t>(value, 0) != FileNameType || At<std::uint32_t>(value, 4) != FileNameCollation) {
        return false;
    }
    blockSize = At<std::uint32_t>(value, 8);
    // blockSize is stored before this test, so after a false it may hold a size that was refused.
    if (blockSize < SectorStride || blockSize > 65536 || !std::has_single_bit(blockSize)) return false;
    return ReadIndexNode(value, size, 16, node, out);
}

bool ReadIndexBlock(const std::uint8_t* block, std::size_t size, std::uint64_t vcn, IndexNode& node,
                    std::vector<IndexEntry>& out) {
    // 40 is the node header at 24 plus its 16 bytes. A block that carries another VCN is refused
    // even if its entries would parse, so that a misplaced block does not lend its names to this
    // directory.
    if (size < 40 || std::memcmp(block, "INDX", 4) != 0 || At<std::uint64_t>(block, 16) != vcn) return false;
    return ReadIndexNode(block, size, 24, node, out);
}

// Gives the same result with or without fixups, as both fields lie in the first 24 bytes, ahead of
// the first sector's protected end. The record must hold those 24 bytes.
RecordHeader ReadHeader(const std::uint8_t* record) {
    const auto flags = At<std::uint16_t>(record, 22);
    return RecordHeader{At<std::uint16_t>(record, 16), (flags & 1) != 0, (flags & 2) != 0};
}

namespace {

constexpr std::size_t ResidentHeader = 24;
constexpr std::size_t NonResidentHeader = 64;

// A type NTFS defines: a multiple of 16 up to $LOGGED_UTILITY_STREAM (0x100);
// 0xFFFFFFFF ends a record. A type beyond them is damage, not an attribute
// to pass over, since it may have been a stream's.
constexpr std::uint32_t LastDefinedType = 0x100;
bool PlausibleType(std::uint32_t type) { return type != 0 && type % 16 == 0 && type <= LastDefinedType; }

// Reads the run list at [at, end): calls take(run) for each run; false when a
// run's header or bytes leave the range, a run maps no clusters, or the list
// has no end byte in the range.
template <typename Take>
bool WalkRuns(const std::uint8_t* bytes, std::size_t at, std::size_t end, Take take) {
    // Each offset counts from the last run that had one, beginning at cluster 0; sparse runs leave
    // this base alone.
    std::int64_t lcn = 0;
    while (at < end) {
        const std::uint8_t header = bytes[at++];
        if (header == 0) return true;
        const std::size_t lengthBytes = header & 0x0F;
        const std::size_t offsetBytes = header >> 4;
        if (lengthBytes == 0 || lengthBytes > 8 || offsetBytes > 8 || lengthBytes + offsetBytes > end - at) return false;
        std::uint64_t clusters = 0;
        for (std::size_t i = 0; i < lengthBytes; ++i) clusters |= std::uint64_t{bytes[at + i]} << (8 * i);
        at += lengthBytes;
        if (clusters == 0 || clusters >> 62 != 0) return false;
        Run run{clusters, 0, offsetBytes == 0};
        if (!run.sparse) {
            std::uint64_t delta = 0;
            for (std::size_t i = 0; i < offsetBytes; ++i) delta |= std::uint64_t{bytes[at + i]} << (8 * i);
            // The offset is signed, so a set top bit is carried upwards. After a run at cluster
            // 100, the bytes 11 08 F0 give 8 clusters with a delta of -16, thus at 84. Eight bytes
            // already fill the value, and a shift by 64 would be undefined.
            if (offsetBytes < 8 && (bytes[at + offsetBytes - 1] & 0x80) != 0) delta |= ~std::uint64_t{0} << (8 * offsetBytes);
            // Added as unsigned, since a damaged list could overflow a signed sum. A negative
            // result is passed on; MftReader::ForPieces refuses it.
            lcn = static_cast<std::int64_t>(static_cast<std::uint64_t>(lcn) + delta);
            run.lcn = lcn;
        }
        at += offsetBytes;
        take(run);
    }
    return false;
}

// The checks of a non-resident attribute's header beyond its bounds: the run
// list inside the attribute, after the header and the name, mapping exactly
// the clusters from the first to the last VCN; a first piece's sizes in order
// (initialised, data, allocated).
bool NonResidentWhole(const std::uint8_t* attribute, std::size_t length, std::size_t nameEnd) {
    const std::size_t runs = At<std::uint16_t>(attribute, 32);
    if (runs < NonResidentHeader || runs < nameEnd || runs >= length) return false;
    std::uint64_t mapped = 0;
    if (!WalkRuns(attribute, runs, length, [&](const Run& run) { mapped += run.clusters; })) return false;
    const auto firstVcn = At<std::uint64_t>(attribute, 16);
    const auto lastVcn = At<std::uint64_t>(attribute, 24);
    const auto allocated = At<std::uint64_t>(attribute, 40);
    const auto size = At<std::uint64_t>(attribute, 48);
    if (firstVcn == 0 && (size > allocated || At<std::uint64_t>(attribute, 56) > size)) return false;
    // Without runs, the last VCN is one below the first. For a first VCN of 0 that is all ones,
    // which wraps to 0 when 1 is added. A range of 0 to 0 is accepted too if nothing is allocated.
    if (mapped == 0) return lastVcn + 1 == firstVcn || (firstVcn == 0 && lastVcn == 0 && allocated == 0);
    return lastVcn >= firstVcn && lastVcn - firstVcn + 1 == mapped;
}

}  // namespace

bool ReadAttributes(const std::uint8_t* record, std::size_t size, std::vector<RecordAttribute>& out) {
    out.clear();
    if (size < 48) return false;
    const std::size_t used = At<std::uint32_t>(record, 24);
    if (used > size) return false;
    std::size_t offset = At<std::uint16_t>(record, 20);
    if (offset % 8 != 0) return false;
    std::uint32_t previous = 0;
    for (;;) {
        if (offset + 4 > used) return false;
        const auto type = At<std::uint32_t>(record, offset);
        if (type == 0xFFFFFFFFu) return true;
        if (offset + 16 > used) return false;
        const auto length = At<std::uint32_t>(record, offset + 4);
        // Once length fits the used bytes, the checks below need to compare only with length. The
        // minimum of 16 also keeps the loop moving forward.
        if (length < 16 || length % 8 != 0 || length > used - offset) return false;
        if (!PlausibleType(type) || type < previous) return false;
        previous = type;
        const std::uint8_t* attribute = record + offset;
        RecordAttribute entry;
        entry.type = type;
        entry.offset = offset;
        entry.resident = attribute[8] == 0;
        entry.flags = At<std::uint16_t>(attribute, 12);
        entry.id = At<std::uint16_t>(attribute, 14);
        const std::size_t header = entry.resident ? ResidentHeader : NonResidentHeader;
        if (length < header) return false;
        const std::size_t nameUnits = attribute[9];
        const std::size_t nameOffset = At<std::uint16_t>(attribute, 10);
        if (nameOffset + 2 * nameUnits > length || (nameUnits > 0 && nameOffset < header)) return false;
        entry.name = Units(attribute + nameOffset, nameUnits);
        const std::size_t nameEnd = nameUnits > 0 ? nameOffset + 2 * nameUnits : 0;
        if (entry.resident) {
            entry.size = At<std::uint32_t>(attribute, 16);
            const std::size_t valueOffset = At<std::uint16_t>(attribute, 20);
            // An empty value may point anywhere up to the attribute's end; one with bytes may
            // overlap neither the header nor the name.
            if (valueOffset + entry.size > length || (entry.size > 0 && (valueOffset < header || valueOffset < nameEnd))) {
                return false;
            }
            // Counted from the record's start, not the attribute's.
            entry.value = offset + valueOffset;
        } else {
            if (!NonResidentWhole(attribute, length, nameEnd)) return false;
            entry.firstVcn = At<std::uint64_t>(attribute, 16);
            entry.lastVcn = At<std::uint64_t>(attribute, 24);
            entry.allocated = At<std::uint64_t>(attribute, 40);
            entry.size = At<std::uint64_t>(attribute, 48);
            entry.initialized = At<std::uint64_t>(attribute, 56);
        }
        out.push_back(std::move(entry));
        offset += length;
    }
}

std::vector<Run> ReadRuns(const std::uint8_t* record, std::size_t offset) {
    const std::uint8_t* attribute = record + offset;
    std::vector<Run> runs;
    // The result can be dropped because ReadAttributes has already walked the same list to its end
    // byte. For a record it did not accept, the offset and length read here are unchecked.
    WalkRuns(attribute, At<std::uint16_t>(attribute, 32), At<std::uint32_t>(attribute, 4),
             [&](const Run& run) { runs.push_back(run); });
    return runs;
}

bool ReadAttributeList(const std::uint8_t* value, std::size_t size, std::vector<ListEntry>& out) {
    constexpr std::size_t EntryFields = 26;
    out.clear();
    std::uint32_t previous = 0;
    for (std::size_t offset = 0; offset < size;) {
        if (size - offset < EntryFields) return false;
        const std::uint8_t* entry = value + offset;
        const auto type = At<std::uint32_t>(entry, 0);
        const auto length = At<std::uint16_t>(entry, 4);
        const std::size_t nameUnits = entry[6];
        const std::size_t nameOffset = entry[7];
        if (length < EntryFields || length % 8 != 0 || length > size - offset || nameOffset + 2 * nameUnits > length ||
            (nameUnits > 0 && nameOffset < EntryFields)) {
            return false;
        }
        if (!PlausibleType(type) || type < previous) return false;
        previous = type;
        // The upper 16 bits of a reference are a sequence number: 0x000300000000002A names record
        // 0x2A.
        out.push_back(ListEntry{type, Units(entry + nameOffset, nameUnits), At<std::uint64_t>(entry, 8),
                                At<std::uint64_t>(entry, 16) & 0xFFFFFFFFFFFFull});
        offset += length;
    }
    return true;
}

bool RecordIsWhole(const std::uint8_t* record, std::size_t size, std::uint32_t clusterSize) {
    // Fixups change the bytes in place, and GuardVolume applies them itself to a record that has
    // passed here, which would normally fail if they were already undone.
    std::vector<std::uint8_t> copy(record, record + size);
    std::vector<RecordAttribute> attributes;
    if (!ApplyFixups(copy.data(), size) || !ReadAttributes(copy.data(), size, attributes)) return false;
    const bool base = At<std::uint64_t>(copy.data(), 32) == 0;
    const bool listed = std::any_of(attributes.begin(), attributes.end(),
                                    [](const RecordAttribute& attribute) { return attribute.type == AttributeList; });
    std::vector<ListEntry> entries;
    for (const RecordAttribute& attribute : attributes) {
        if (attribute.type == AttributeList && attribute.resident &&
            !ReadAttributeList(copy.data() + attribute.value, attribute.size, entries)) {
            return false;
        }
        // In an extension record, or beside an attribute list, the rest of an attribute's clusters
        // may be mapped by another record, so a shortfall here proves nothing. The attribute list
        // itself is held to the check in both cases.
        const bool alone = attribute.type == AttributeList || (base && !listed);
        // With clusters of 4096 bytes, 65536 allocated bytes are 16 clusters, so the last VCN has
        // to be 15 or more. A cluster size of 0 skips the check.
        if (!attribute.resident && attribute.firstVcn == 0 && alone &&
            clusterSize != 0 && attribute.allocated / clusterSize > attribute.lastVcn + 1) {
            return false;
        }
    }
    return true;
}

std::uint64_t CountClearBits(const std::uint8_t* bitmap, std::size_t bytes, std::uint64_t bits) {
    const std::uint64_t whole = std::min<std::uint64_t>(bits / 8, bytes);
    std::uint64_t set = 0;
    for (std::uint64_t i = 0; i < whole; ++i) set += static_cast<unsigned>(std::popcount(bitmap[i]));
    std::uint64_t counted = whole * 8;
    // For 13 bits in the bytes FF 03, the whole byte gives 8 set bits, the mask 1F keeps 5 bits
    // with 2 set, and the result is 13 - 10 = 3. Bits beyond the bytes held count neither as set
    // nor as clear.
    if (whole < bytes && counted < bits) {
        const unsigned rest = static_cast<unsigned>(bits - counted);
        set += static_cast<unsigned>(std::popcount(static_cast<std::uint8_t>(bitmap[whole] & ((1u << rest) - 1))));
        counted = bits;
    }
    return counted - set;
}

}  // namespace os::image::ntfs
