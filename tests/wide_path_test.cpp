/*
 * Checks the limits of AppendText, JoinPath and ToDisplayName by running them on strings at, just
 * under and just over 33000 units. Inputs come from PathOf or from plain u16strings, and results
 * are read back by length and content. The in-memory volume decides how conversions behave: a test
 * queues a failure or sets a code page on it before making the call.
 */
#include "memory_volume.h"
#include "wide_path.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// make_unique value-initialises the buffer, so the units after the filled ones are zero and end
// the string. The length may go up to WidePathCapacity, as Text has one more unit for the
// terminator.
std::unique_ptr<WidePath> PathOf(std::size_t length, char16_t unit = u'a') {
    auto path = std::make_unique<WidePath>();
    for (std::size_t i = 0; i < length; ++i) path->Text[i] = unit;
    return path;
}

class WidePathTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a queued failure or changed code page
    // doesn't reach the next one.
    mem::Volume volume;
};

TEST_F(WidePathTest, AppendTextKeepsWithinTheCap) {
    struct Case {
        std::size_t before;
        std::string text;
        std::size_t after;
    } cases[] = {
        {32999, "\\", 33000}, {33000, "\\", 33000}, {32999, "ab", 33000}, {0, "", 0}, {5, "xyz", 8},
    };
    // Text that doesn't fit is cut, not refused: 32999 units plus "ab" keeps the 'a' and drops the
    // 'b'.
    for (const Case& c : cases) {
        auto path = PathOf(c.before);
        AppendText(*path, c.text, WidePathCapacity);
        EXPECT_EQ(WideLength(path->Text), c.after) << c.before << " + " << c.text;
        EXPECT_EQ(path->Text[WidePathCapacity], 0);
    }
    auto path = PathOf(32999);
    AppendText(*path, "ab", WidePathCapacity);
    EXPECT_EQ(path->Text[32999], u'a');
    // The cap is the caller's limit on the total length, not on what is added: 3 units with a cap
    // of 4 leave room for 'x' alone.
    auto small = PathOf(3);
    AppendText(*small, "xyz", 4);
    EXPECT_EQ(std::u16string(small->Text), u"aaax");
}

TEST_F(WidePathTest, AppendTextFailureWritesItsCodeAndPassesOn) {
    volume.failures.push_back({"MultiByteToWideChar", u"*"});
    auto path = PathOf(3);
    EXPECT_THROW(AppendText(*path, "*", WidePathCapacity), std::runtime_error);
    EXPECT_EQ(volume.out, "Error 7201 \r\n");
}

TEST_F(WidePathTest, JoinPathStaysBelowTheCapacity) {
    struct Case {
        std::size_t first, second, joined;
        bool secondJoined;
    } cases[] = {{32998, 1, 32999, true}, {32999, 1, 32999, false}, {0, 4, 4, true}, {10, 0, 10, true},
                 {16500, 16500, 16500, false}};
    // A join must stay under 33000, so 32998 + 1 passes while 32999 + 1 returns false and leaves
    // just the first string. An empty second string counts as joined.
    for (const Case& c : cases) {
        auto first = PathOf(c.first, u'f');
        auto second = PathOf(c.second, u's');
        // The result starts full of 'x', so a join that forgot its terminator would show up as a
        // wrong length.
        auto result = PathOf(WidePathCapacity, u'x');
        EXPECT_EQ(JoinPath(first->Text, second->Text, *result), c.secondJoined) << c.first << " + " << c.second;
        EXPECT_EQ(WideLength(result->Text), c.joined) << c.first << " + " << c.second;
        if (c.joined > c.first) {
            EXPECT_EQ(result->Text[c.joined - 1], u's');
        }
        // The result may be the first string's own buffer.
        EXPECT_EQ(JoinPath(first->Text, second->Text, *first), c.secondJoined);
        EXPECT_EQ(std::u16string(first->Text), std::u16string(result->Text));
    }
}

TEST_F(WidePathTest, ToDisplayNameMapsPrivateUseStandIns) {
    struct Case {
        std::u16string name;
        std::string text;
    } cases[] = {
        {u"a\uF022b", "a/b"},
        {u"\uF020\uF021\uF023\uF024\uF025\uF026\uF027", "\"*<>?\\|"},
        {u"\uF001", "\xC7\x91"},  // U+01D1, not a control character
        {u"\uF01F", "\xC7\xAF"},  // U+01EF
        {u"\uF000\uF028", "\xEF\x80\x80\xEF\x80\xA8"},
        {u"", ""},
        {u"x\xDC80y", "x?y"},  // a lone surrogate is a character the code page lacks
    };
    // U+F001 to U+F01F move down to U+01D1 to U+01EF, keeping their low five bits' order; U+F000
    // and U+F028 lie just outside the mapped range and pass unchanged.
    for (const Case& c : cases) EXPECT_EQ(ToDisplayName(c.name.c_str()), c.text);
}

TEST_F(WidePathTest, ToDisplayNameTakesAtMost33000Units) {
    const std::u16string name(33005, u'n');
    const std::string text = ToDisplayName(name.c_str());
    EXPECT_EQ(text, std::string(33000, 'n'));
    // Multi-byte characters: 33000 units convert to more bytes, cut at 33000.
    const std::u16string wide(33000, u'\u00E9');
    // Each U+00E9 takes two bytes in UTF-8, so 66000 bytes are cut to 16500 whole characters.
    EXPECT_EQ(ToDisplayName(wide.c_str()).size(), 33000u);
}

TEST_F(WidePathTest, ToDisplayNameCutsBeforeACharacterInUtf8) {
    // Byte 33000 falls inside a character: in UTF-8 the whole character goes;
    // in a double-byte code page the cut is a byte cut.
    const struct {
        std::size_t before;
        std::u16string character;
    } cases[] = {{32999, u"\u00E9"}, {32998, u"\u20AC"}, {32999, u"\u20AC"}, {32998, u"\U0001F600"}};
    for (const auto& c : cases) {
        // The emoji's two units end exactly at unit 33000, so the unit limit keeps the pair whole
        // and its four bytes meet the byte limit at 32998 + 4.
        const std::u16string name = std::u16string(c.before, u'n') + c.character + u"x";
        volume.codePage = os::CP_UTF8;
        EXPECT_EQ(ToDisplayName(name.c_str()), std::string(c.before, 'n')) << c.before;
        volume.codePage = 932;
        EXPECT_EQ(ToDisplayName(name.c_str()).size(), 33000u);
    }
}

}  // namespace
