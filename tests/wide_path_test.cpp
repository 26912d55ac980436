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
    for (const Case& c : cases) {
        auto path = PathOf(c.before);
        EXPECT_EQ(AppendText(*path, c.before, c.text, WidePathCapacity), c.after) << c.before << " + " << c.text;
        EXPECT_EQ(WideLength(path->Text), c.after) << c.before << " + " << c.text;
        EXPECT_EQ(path->Text[WidePathCapacity], 0);
    }
    auto path = PathOf(32999);
    AppendText(*path, 32999, "ab", WidePathCapacity);
    EXPECT_EQ(path->Text[32999], u'a');
    auto small = PathOf(3);
    EXPECT_EQ(AppendText(*small, 3, "xyz", 4), 4u);
    EXPECT_EQ(std::u16string(small->Text), u"aaax");
}

TEST_F(WidePathTest, AppendTextFailureWritesItsCodeAndPassesOn) {
    volume.failures.push_back({"MultiByteToWideChar", u"*"});
    auto path = PathOf(3);
    EXPECT_THROW(AppendText(*path, 3, "*", WidePathCapacity), std::runtime_error);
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

TEST_F(WidePathTest, ToDisplayNameMapsPrivateUseStandInsAndControls) {
    struct Case {
        std::u16string name;
        std::string text;
    } cases[] = {
        {u"a\uF022b", "a/b"},
        {u"\uF020\uF021\uF023\uF024\uF025\uF026\uF027", "\"*<>?\\|"},
        {u"\uF001", "\xC7\x91"},  // U+01D1, not a control character
        {u"\uF01F", "\xC7\xAF"},  // U+01EF
        {u"\uF000\uF028\uF03A", "\xEF\x80\x80\xEF\x80\xA8\xEF\x80\xBA"},
        {u"", ""},
        {u"x\xDC80y", "x?y"},  // a lone surrogate is a character the code page lacks
        // The control characters themselves print as the stand-ins of 1 to 31
        // do; U+0000, U+007F and the C1 controls likewise 0x1D0 above.
        {u"\u0001\r\n\u001B\u001F", "\xC7\x91\xC7\x9D\xC7\x9A\xC7\xAB\xC7\xAF"},
        {std::u16string(1, u'\0') + u"\u007F\u0080\u0085\u009B\u009F", "\xC7\x90\xC9\x8F\xC9\x90\xC9\x95\xC9\xAB\xC9\xAF"},
        {u" ~\u00A0", " ~\xC2\xA0"},  // the printable neighbours pass
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToDisplayName(c.name), c.text);
        // A stream name has the same forms of the controls, but its
        // private-use characters are its own.
        if (c.name.find_first_of(u"\uF001\uF01F\uF020\uF022") == std::u16string::npos) {
            EXPECT_EQ(DisplayStreamName(c.name), c.text);
        }
    }
    EXPECT_EQ(DisplayStreamName(u"\uF021\uF026\uF001\u0007"), "\xEF\x80\xA1\xEF\x80\xA6\xEF\x80\x81\xC7\x97");
}

TEST_F(WidePathTest, ToDisplayNameConvertsTheWholePath) {
    // 131 levels of 84 CJK characters: 11,137 units, 33,145 bytes in UTF-8.
    std::u16string path = u"Z:";
    for (int level = 0; level < 131; ++level) path += u"\\" + std::u16string(84, u'\u6F22');
    std::string expected = "Z:";
    for (int level = 0; level < 131; ++level) {
        expected += "\\";
        for (int i = 0; i < 84; ++i) expected += "\xE6\xBC\xA2";
    }
    EXPECT_EQ(ToDisplayName(path), expected);
    // The longest path a WidePath holds, in a character of three bytes.
    EXPECT_EQ(ToDisplayName(std::u16string(WidePathCapacity, u'\u20AC')).size(), 3u * WidePathCapacity);
}

}  // namespace
