// The mapping between Linux names (bytes) and Windows names (UTF-16).
#include "posix_test_support.h"

namespace {

using os::posix::NameToLinux;
using os::posix::NameToWindows;

std::u16string ToWindows(const std::string& name) {
    std::u16string wide;
    NameToWindows(name, wide);
    return wide;
}

struct Mapping {
    const char* what;
    std::string linux;
    std::u16string windows;
};

// Each case both ways: the Linux name gives the Windows name, and that gives
// the Linux name again.
const Mapping Mappings[] = {
    {"plain ASCII", "report.txt", u"report.txt"},
    {"UTF-8 two and three bytes", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", u"\u00E9t\u00E9 \u20AC"},
    {"UTF-8 four bytes, a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"control characters", "a\x01" "b\x1F", u"a\uF001b\uF01F"},
    {"characters Windows names cannot hold", "\"*<>?\\|", u"\uF020\uF021\uF023\uF024\uF025\uF026\uF027"},
    {"a colon, which would read as a stream's", "a:b", u"a\uF03Ab"},
    {"other punctuation stays", "a;c=d,e", u"a;c=d,e"},
    {"a byte that is no UTF-8", "a\xFF" "b", u"a\xDCFF" u"b"},
    {"a cut-off sequence", "\xE2\x82", u"\xDCE2" u"\xDC82"},
    {"an overlong form", "\xC0\xAF", u"\xDCC0" u"\xDCAF"},
    {"an encoded surrogate", "\xED\xA0\x80", u"\xDCED" u"\xDCA0" u"\xDC80"},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4" u"\xDC90" u"\xDC80" u"\xDC80"},
    {"a real U+F001 is carried as bytes", "\xEF\x80\x81", u"\xDCEF" u"\xDC80" u"\xDC81"},
    {"a real U+F022 and U+F027 too", "\xEF\x80\xA2\xEF\x80\xA7", u"\xDCEF" u"\xDC80" u"\xDCA2" u"\xDCEF" u"\xDC80" u"\xDCA7"},
    {"a real U+F03A too", "\xEF\x80\xBA", u"\xDCEF" u"\xDC80" u"\xDCBA"},
    {"U+F000, U+F028 and U+F039 are ordinary", "\xEF\x80\x80\xEF\x80\xA8\xEF\x80\xB9", u"\uF000\uF028\uF039"},
    {"DEL is ordinary", "\x7F", u"\x7F"},
};

TEST(PosixNames, MapsBothWays) {
    for (const Mapping& mapping : Mappings) {
        EXPECT_EQ(ToWindows(mapping.linux), mapping.windows) << mapping.what;
        std::string back;
        EXPECT_TRUE(NameToLinux(mapping.windows, back)) << mapping.what;
        EXPECT_EQ(back, mapping.linux) << mapping.what;
    }
}

TEST(PosixNames, EveryByteRoundTrips) {
    // Every byte alone and in every pair, as far as a Linux name may hold it.
    for (int first = 1; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            std::string name(1, static_cast<char>(first));
            if (second != 0) name += static_cast<char>(second);
            if (name.find('/') != std::string::npos) continue;
            const std::u16string wide = ToWindows(name);
            for (char16_t unit : wide) {
                ASSERT_NE(unit, u'/');
                ASSERT_FALSE(unit >= 1 && unit <= 0x1F);
                ASSERT_EQ(std::u16string_view(u"\"*<>?\\|:").find(unit), std::u16string_view::npos);
            }
            std::string back;
            ASSERT_TRUE(NameToLinux(wide, back));
            ASSERT_EQ(back, name);
        }
    }
}

TEST(PosixNames, TypedCharactersNameTheirBytes) {
    // A path typed on a Linux command line may hold the characters themselves.
    std::string back;
    EXPECT_TRUE(NameToLinux(u"a\"b*c?:\x01", back));
    EXPECT_EQ(back, "a\"b*c?:\x01");
}

TEST(PosixNames, StreamNamesAreDecodedAsTheyStand) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"Zone.Identifier", u"Zone.Identifier"},
        {"c*d?e\"f<g>h|i\\j", u"c*d?e\"f<g>h|i\\j"},  // no stand-ins
        {"a\xEF\x80\xA1" "b", u"a\uF021b"},            // a stand-in Samba stored stays what it is
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u20AC\U0001F600"},
        {"x\xFFy", u"x\xDCFF" u"y"},                   // a byte that is no UTF-8: its surrogate
    };
    for (const auto& [stored, windows] : cases) {
        std::u16string wide;
        os::posix::StreamNameToWindows(stored, wide);
        EXPECT_EQ(wide, windows) << stored;
    }
}

TEST(PosixNames, UnitsNoLinuxNameHolds) {
    for (const std::u16string name : {u"a/b", u"\uF022", u"\xD800", u"x\xDC7F", u"\xDBFF" u"z"}) {
        std::string back;
        EXPECT_FALSE(NameToLinux(name, back)) << posix_test::Narrow(name);
    }
}

}  // namespace
