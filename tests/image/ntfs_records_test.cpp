// The raw record readers of the image backend on records built here, whole
// and broken: every length is checked against the bytes held.
#include "platform/image/ntfs_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace ntfs = os::image::ntfs;

namespace {

// Copies the value's bytes in the host's order, at aligned and unaligned offsets alike. Nothing
// checks the range, so at + sizeof(T) must stay within the vector.
template <typename T>
void Put(std::vector<std::uint8_t>& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// A 1024-byte FILE record whose update sequence (number 7) is applied, so that
// ApplyFixups must restore the last two bytes of both sectors.
std::vector<std::uint8_t> ProtectedRecord() {
    std::vector<std::uint8_t> record(1024, 0);
    std::memcpy(record.data(), "FILE", 4);
    Put<std::uint16_t>(record, 4, 48);  // update sequence array
    // Three entries: the sequence number itself and one saved value for each 512-byte sector, at
    // 48, 50 and 52.
    Put<std::uint16_t>(record, 6, 3);
    Put<std::uint16_t>(record, 48, 7);
    Put<std::uint16_t>(record, 50, 0x1111);
    Put<std::uint16_t>(record, 52, 0x2222);
    // Both sectors end in the sequence number, as they do on disk; the values that belong there,
    // 0x1111 and 0x2222, wait in the array.
    Put<std::uint16_t>(record, 510, 7);
    Put<std::uint16_t>(record, 1022, 7);
    return record;
}

// What RecordWith lays out for one attribute. A non-resident one gets its size written as a number
// alone, with no room set aside for a value.
struct Attribute {
    std::uint32_t type;
    std::u16string name;
    bool resident;
    std::uint64_t size;
};

// A record (fixups applied) holding these attributes and the end marker.
std::vector<std::uint8_t> RecordWith(const std::vector<Attribute>& attributes) {
    std::vector<std::uint8_t> record(1024, 0);
    std::memcpy(record.data(), "FILE", 4);
    std::size_t at = 56;
    Put<std::uint16_t>(record, 20, static_cast<std::uint16_t>(at));
    std::uint16_t id = 0;
    for (const Attribute& attribute : attributes) {
        const std::size_t nameOffset = attribute.resident ? 24 : 64;
        // A non-resident attribute maps one cluster (at cluster 16).
        const std::size_t valueBytes = attribute.resident ? attribute.size : 4;
        const std::size_t length = (nameOffset + 2 * attribute.name.size() + valueBytes + 7) / 8 * 8;
        Put<std::uint32_t>(record, at, attribute.type);
        Put<std::uint32_t>(record, at + 4, static_cast<std::uint32_t>(length));
        record[at + 8] = attribute.resident ? 0 : 1;
        record[at + 9] = static_cast<std::uint8_t>(attribute.name.size());
        Put<std::uint16_t>(record, at + 10, static_cast<std::uint16_t>(nameOffset));
        Put<std::uint16_t>(record, at + 14, id++);
        std::memcpy(record.data() + at + nameOffset, attribute.name.data(), 2 * attribute.name.size());
        if (attribute.resident) {
            Put<std::uint32_t>(record, at + 16, static_cast<std::uint32_t>(attribute.size));
            Put<std::uint16_t>(record, at + 20, static_cast<std::uint16_t>(nameOffset + 2 * attribute.name.size()));
        } else {
            const std::size_t runs = nameOffset + 2 * attribute.name.size();
            Put<std::uint16_t>(record, at + 32, static_cast<std::uint16_t>(runs));
            const std::uint8_t run[] = {0x11, 0x01, 0x10, 0x00};
            std::memcpy(record.data() + at + runs, run, sizeof run);
            Put<std::uint64_t>(record, at + 40, attribute.size);  // allocated
            Put<std::uint64_t>(record, at + 48, attribute.size);
            Put<std::uint64_t>(record, at + 56, attribute.size);  // initialised
        }
        at += length;
    }
    Put<std::uint32_t>(record, at, 0xFFFFFFFFu);
    Put<std::uint32_t>(record, 24, static_cast<std::uint32_t>(at + 8));
    return record;
}

}  // namespace

TEST(NtfsRecords, FixupsRestoreTheSectorEndsAndRefuseAMismatch) {
    std::vector<std::uint8_t> record = ProtectedRecord();
    ASSERT_TRUE(ntfs::ApplyFixups(record.data(), record.size()));
    std::uint16_t first, second;
    std::memcpy(&first, record.data() + 510, 2);
    std::memcpy(&second, record.data() + 1022, 2);
    EXPECT_EQ(first, 0x1111);
    EXPECT_EQ(second, 0x2222);

    struct Broken {
        const char* what;
        std::size_t at;
        std::uint16_t value;
    };
    for (const Broken& broken : {Broken{"a sector end that does not match", 1022, 8},
                                 Broken{"a count that does not cover the record", 6, 2},
                                 // At 1022 the array starts with the sequence number
                                 // itself, so that only its bound stops the read.
                                 Broken{"an array beyond the record", 4, 1022},
                                 Broken{"no FILE magic", 0, 0x4142}}) {
        // A fresh record for each case, because the fixups are applied in place and the damage of
        // one case must not reach the next.
        std::vector<std::uint8_t> damaged = ProtectedRecord();
        Put<std::uint16_t>(damaged, broken.at, broken.value);
        EXPECT_FALSE(ntfs::ApplyFixups(damaged.data(), damaged.size())) << broken.what;
    }
}

TEST(NtfsRecords, AttributesWithNamesAndSizes) {
    // Covers an empty name, an empty value, and a size far larger than the record, which can come
    // from the header field alone.
    const std::vector<std::uint8_t> record = RecordWith({{0x10, u"", true, 48},
                                                         {0x80, u"", true, 5},
                                                         {0x80, u"abcd", true, 0},
                                                         {0x80, u"big", false, 100000}});
    std::vector<ntfs::RecordAttribute> attributes;
    ASSERT_TRUE(ntfs::ReadAttributes(record.data(), record.size(), attributes));
    ASSERT_EQ(attributes.size(), 4u);
    EXPECT_EQ(attributes[0].type, ntfs::StandardInformation);
    EXPECT_EQ(attributes[1].size, 5u);
    EXPECT_EQ(attributes[2].name, u"abcd");
    EXPECT_EQ(attributes[2].size, 0u);
    EXPECT_EQ(attributes[3].name, u"big");
    EXPECT_FALSE(attributes[3].resident);
    EXPECT_EQ(attributes[3].size, 100000u);
    // RecordWith numbers the attributes from 0, so the fourth has id 3.
    EXPECT_EQ(attributes[3].id, 3);
}

TEST(NtfsRecords, BrokenAttributeSequencesAreRefused) {
    const std::vector<std::uint8_t> whole = RecordWith({{0x80, u"ab", true, 5}});
    struct Field {
        std::size_t at;
        std::uint32_t value;
        bool wide;
    };
    struct Broken {
        const char* what;
        std::vector<Field> fields;
    };
    // The attribute starts at 56; its name at +24, its value at +28. A field
    // left alone would be read outside the record where noted.
    const Broken cases[] = {
        {"a first attribute past the used bytes", {{20, 1000, false}}},
        {"a first attribute whose type ends past the record", {{20, 1022, false}, {24, 0xFFFF, true}}},
        {"an attribute of length 0", {{60, 0, true}}},
        {"an attribute longer than the record", {{60, 4096, true}}},
        {"a name past the record within a length past it", {{60, 4096, true}, {66, 2000, false}}},
        {"a name outside its attribute", {{66, 200, false}}},
        {"a value outside its attribute", {{76, 300, false}}},
        {"no end marker within the used bytes", {{24, 80, true}}},
        // 36 would end where a second end marker is put: only the alignment refuses it.
        {"an attribute length not a multiple of 8", {{60, 36, true}, {92, 0xFFFFFFFFu, true}}},
        {"a type not a multiple of 16", {{56, 0x98, true}}},
        {"a type NTFS does not define", {{56, 0xD280, true}}},
        {"a name over the attribute's header", {{66, 16, false}}},
        {"a value over the attribute's header", {{76, 8, false}}},
        {"used bytes past the record", {{24, 1032, true}}},
    };
    for (const Broken& broken : cases) {
        std::vector<std::uint8_t> record = whole;
        for (const Field& field : broken.fields) {
            if (field.wide) {
                Put<std::uint32_t>(record, field.at, field.value);
            } else {
                Put<std::uint16_t>(record, field.at, static_cast<std::uint16_t>(field.value));
            }
        }
        std::vector<ntfs::RecordAttribute> attributes;
        EXPECT_FALSE(ntfs::ReadAttributes(record.data(), record.size(), attributes)) << broken.what;
    }
}

TEST(NtfsRecords, BrokenNonResidentAttributesAndOrderAreRefused) {
    // $STANDARD_INFORMATION at 56 (length 72), then a non-resident "big" at
    // 128: its runs at +70, first VCN +16, last VCN +24, allocated +40,
    // data size +48.
    const std::vector<std::uint8_t> whole = RecordWith({{0x10, u"", true, 48}, {0x80, u"big", false, 4096}});
    std::vector<ntfs::RecordAttribute> attributes;
    ASSERT_TRUE(ntfs::ReadAttributes(whole.data(), whole.size(), attributes));
    ASSERT_EQ(attributes.size(), 2u);
    const std::vector<ntfs::Run> runs = ntfs::ReadRuns(whole.data(), attributes[1].offset);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].clusters, 1u);
    EXPECT_EQ(runs[0].lcn, 16);
    struct Broken {
        const char* what;
        std::size_t at;
        std::uint64_t value;
        std::size_t bytes;
    };
    const Broken cases[] = {
        {"a run list past the attribute", 128 + 32, 0xFF, 2},
        {"a run list over the header", 128 + 32, 40, 2},
        {"a run list over the name", 128 + 32, 66, 2},
        {"a run whose bytes leave the attribute", 128 + 70, 0x88, 1},
        {"a run of no clusters", 128 + 71, 0, 1},
        {"runs that map fewer clusters than the VCNs say", 128 + 24, 1, 8},
        {"a data size past the allocated size", 128 + 48, 8192, 8},
        {"an initialised size past the data size", 128 + 56, 4097, 8},
        {"a first attribute of a later type than the next", 56, 0x90, 4},
    };
    for (const Broken& broken : cases) {
        std::vector<std::uint8_t> record = whole;
        std::memcpy(record.data() + broken.at, &broken.value, broken.bytes);
        EXPECT_FALSE(ntfs::ReadAttributes(record.data(), record.size(), attributes)) << broken.what;
    }
}

TEST(NtfsRecords, WholeRecordsAgainstTheClusterSize) {
    // A base record without an attribute list whose non-resident attribute
    // says it holds more than its one cluster maps: nothing else can map the
    // rest. Checked on the record with its update sequence in place.
    std::vector<std::uint8_t> record = RecordWith({{0x10, u"", true, 48}, {0x80, u"big", false, 4096}});
    Put<std::uint16_t>(record, 4, 48);  // an update sequence that covers two sectors, number 1
    Put<std::uint16_t>(record, 6, 3);
    Put<std::uint16_t>(record, 48, 1);
    Put<std::uint16_t>(record, 510, 1);
    Put<std::uint16_t>(record, 1022, 1);
    EXPECT_TRUE(ntfs::RecordIsWhole(record.data(), record.size(), 4096));
    EXPECT_FALSE(ntfs::RecordIsWhole(record.data(), record.size(), 1024));
    Put<std::uint16_t>(record, 1022, 2);
    EXPECT_FALSE(ntfs::RecordIsWhole(record.data(), record.size(), 4096)) << "a sector end that does not match";
}

TEST(NtfsRecords, AttributeListEntries) {
    std::vector<std::uint8_t> list(64, 0);
    Put<std::uint32_t>(list, 0, 0x80);
    Put<std::uint16_t>(list, 4, 32);
    list[6] = 2;
    list[7] = 26;
    Put<std::uint64_t>(list, 16, (std::uint64_t{5} << 48) | 70);  // record 70, sequence 5
    std::memcpy(list.data() + 26, u"xy", 4);
    Put<std::uint32_t>(list, 32, 0x90);
    Put<std::uint16_t>(list, 36, 32);
    std::vector<ntfs::ListEntry> entries;
    ASSERT_TRUE(ntfs::ReadAttributeList(list.data(), list.size(), entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, u"xy");
    EXPECT_EQ(entries[0].record, 70u);
    EXPECT_EQ(entries[1].type, 0x90u);

    struct Broken {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        std::size_t bytes;
    };
    const Broken cases[] = {
        {"an entry running past the list", 36, 40, 2},
        {"a name running past its entry", 7, 31, 1},
        {"a name over the entry's fields", 7, 20, 1},
        {"types out of order", 32, 0x10, 4},
        {"a type not a multiple of 16", 0, 0x98, 4},
        {"a type NTFS does not define", 32, 0x1000, 4},
        {"an entry length not a multiple of 8", 4, 28, 2},
    };
    for (const Broken& broken : cases) {
        std::vector<std::uint8_t> damaged = list;
        std::memcpy(damaged.data() + broken.at, &broken.value, broken.bytes);
        EXPECT_FALSE(ntfs::ReadAttributeList(damaged.data(), damaged.size(), entries)) << broken.what;
    }

    // An entry shorter than an entry's fields, followed by a whole one that
    // starts inside those fields; and one of length 0, which would never end.
    for (std::uint16_t length : {8, 0}) {
        std::vector<std::uint8_t> short_(40, 0);
        Put<std::uint32_t>(short_, 0, 0x10);
        Put<std::uint16_t>(short_, 4, length);
        Put<std::uint32_t>(short_, 8, 0x10);
        Put<std::uint16_t>(short_, 12, 32);
        EXPECT_FALSE(ntfs::ReadAttributeList(short_.data(), short_.size(), entries)) << "an entry of length " << length;
    }
}

TEST(NtfsRecords, ClearBitsCountedUpToTheClusterCount) {
    // Counted from the lowest bit of each byte, bits 0 to 11 are set and 12 to 23 clear.
    const std::uint8_t bitmap[] = {0xFF, 0x0F, 0x00};
    EXPECT_EQ(ntfs::CountClearBits(bitmap, sizeof bitmap, 20), 8u);  // 4 in the second byte, 4 of the third
    EXPECT_EQ(ntfs::CountClearBits(bitmap, sizeof bitmap, 24), 12u);
    EXPECT_EQ(ntfs::CountClearBits(bitmap, sizeof bitmap, 8), 0u);
    EXPECT_EQ(ntfs::CountClearBits(bitmap, 2, 24), 4u);  // no more bits than bytes held
}
