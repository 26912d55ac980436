// The raw export writer against the documented layout, read here field by
// field, so that the writer and the parser cannot agree on a wrong offset.
#include "platform/stream_formats.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using os::format::AppendRawBlock;
using os::format::WriteRawExport;

// Copies the bytes because a block may start at an odd offset, where reading through a cast
// pointer would be misaligned. The caller must make sure that four bytes are there.
std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::u16string Units(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t count) {
    std::u16string text(count, u'\0');
    std::memcpy(text.data(), bytes.data() + at, count * 2);
    return text;
}

// Each block as "length signature field": the name of an "NTFS" block, the
// carried count of a "GURE" block.
std::vector<std::string> Blocks(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::string> blocks;
    for (std::size_t at = 20; at < bytes.size();) {
        const std::uint32_t length = U32(bytes, at);
        // Four letters and their terminator. The terminator is shown as '0', so that a block
        // without it stands out, as "GUREX" does below.
        const std::u16string signature = Units(bytes, at + 4, 5);
        std::string text = std::to_string(length) + " ";
        for (char16_t unit : signature) text += unit == 0 ? '0' : static_cast<char>(unit);
        // The explicit length of 5 keeps the terminator in the comparison; without it the string
        // would have four units and never match.
        if (signature == std::u16string(u"NTFS", 5)) {
            for (char16_t unit : Units(bytes, at + 28, U32(bytes, at + 24) / 2)) text += static_cast<char>(unit);
        } else if (signature == std::u16string(u"GURE", 5)) {
            text += std::to_string(U32(bytes, at + 32));
        }
        blocks.push_back(text);
        // A block of length 0 would leave the offset where it is and loop forever, so it is listed
        // and ends the reading.
        if (length == 0) break;
        at += length;
    }
    return blocks;
}

TEST(RawExportWriterTest, LaysOutTheDocumentedOffsets) {
    std::vector<std::uint8_t> exported = WriteRawExport({{u"::$DATA", 3}, {u":a:$DATA", 0}}, 2);
    // An "NTFS" block takes 28 bytes plus its name, 28 + 2 * 14 = 56 for ":leading:$DATA"; a
    // "GURE" block takes 36 plus its data. Three bytes in pieces of two give 38, 37 and a closing
    // 36.
    EXPECT_EQ(Blocks(exported), (std::vector<std::string>{"56 NTFS0:leading:$DATA", "43 GURE07", "42 NTFS0::$DATA",
                                                          "38 GURE02", "37 GURE01", "36 GURE00", "44 NTFS0:a:$DATA",
                                                          "36 GURE00"}));

    exported = WriteRawExport({{u":b:$DATA", 5}}, 8, false);
    AppendRawBlock(exported, {.signatureEnd = false, .carried = 9, .dataBytes = 1, .length = 0});
    AppendRawBlock(exported, {.signature = u"ABCD"});
    const std::size_t named = exported.size();
    AppendRawBlock(exported, {.signature = u"NTFS", .name = u":c", .nameBytes = -3});
    // The false argument leaves out the closing empty block after the 5 bytes. The list ends at
    // the block of length 0, so the two blocks appended after it are checked by offset.
    EXPECT_EQ(Blocks(exported), (std::vector<std::string>{"56 NTFS0:leading:$DATA", "43 GURE07", "44 NTFS0:b:$DATA",
                                                          "41 GURE05", "0 GUREX"}));
    // 28 bytes and two units of name make 32: the stated name length of -3 is written as given but
    // does not change the block's size.
    EXPECT_EQ(exported.size(), named + 32);
    EXPECT_EQ(U32(exported, named - 16), 16u);
    EXPECT_EQ(U32(exported, named + 24), static_cast<std::uint32_t>(-3));
    EXPECT_EQ(Units(exported, named + 28, 2), u":c");
}

}  // namespace
