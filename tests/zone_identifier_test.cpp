/*
 * Feeds zone identifier text to ParseZoneIdentifier as string literals and checks the keys that
 * come back, then checks which stream names IsZoneIdentifierName accepts. Render flattens a parse
 * result into one string, so a table row can state names, values, numbers and order together.
 * Values that are not valid UTF-8 are compared unit by unit instead, without Render.
 */
#include "streams/zone_identifier.h"

#include "memory_volume.h"

#include <gtest/gtest.h>

namespace {

// The keys as "name=value" joined by "|", a number after "#"; "none" where
// the text has no [ZoneTransfer] section.
std::string Render(const std::optional<std::vector<ZoneKey>>& keys) {
    // No section and a section without keys must stay distinct: the first gives "none", the second
    // an empty string.
    if (!keys) return "none";
    std::string text;
    for (const ZoneKey& key : *keys) {
        if (!text.empty()) text += "|";
        text += mem::Narrow(key.name) + "=" + mem::Narrow(key.value);
        // Tests whether a number is present, not its value, so a zone of 0 would still show as
        // "#0".
        if (key.number) text += "#" + std::to_string(*key.number);
    }
    return text;
}

TEST(ZoneIdentifier, SectionKeys) {
    // Names repeat regardless of case, and the first one wins even when its value is no number:
    // "ZoneId=3a" then "zoneid=4" leaves just "ZoneId=3a", with no "#4".
    const struct {
        const char* label;
        std::string text;
        std::string keys;
    } cases[] = {
        {"as Windows writes it, CR LF",
         "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/page\r\nHostUrl=https://example.com/a.exe\r\n",
         "ZoneId=3#3|ReferrerUrl=https://example.com/page|HostUrl=https://example.com/a.exe"},
        {"LF", "[ZoneTransfer]\nZoneId=3\nHostUrl=https://example.com/a.exe\n", "ZoneId=3#3|HostUrl=https://example.com/a.exe"},
        {"a byte order mark, the section's name in another case, spaces", "\xEF\xBB\xBF[zonetransfer]\r\n  ZoneId = 2 \r\n",
         "ZoneId=2#2"},
        {"a value holding =", "[ZoneTransfer]\r\nHostUrl=https://example.com/get?a=1&b=2\r\n",
         "HostUrl=https://example.com/get?a=1&b=2"},
        {"no section", "ZoneId=3\r\nHostUrl=x\r\n", "none"},
        {"another section only", "[Other]\r\nZoneId=3\r\n", "none"},
        {"a header without its bracket is none", "[ZoneTransfer\r\nZoneId=3\r\n", "none"},
        {"an empty section", "[ZoneTransfer]\r\n", ""},
        {"the keys of later sections are not its", "[ZoneTransfer]\r\nZoneId=4\r\n[Other]\r\nX=1\r\n", "ZoneId=4#4"},
        {"keys before it are not its", "X=1\r\n[ZoneTransfer]\r\nZoneId=1\r\n", "ZoneId=1#1"},
        {"a ZoneId that is no number stays text", "[ZoneTransfer]\r\nZoneId=3a\r\nzoneid=4\r\n", "ZoneId=3a"},
        {"an empty ZoneId", "[ZoneTransfer]\r\nZoneId=\r\n", "ZoneId="},
        {"a negative ZoneId", "[ZoneTransfer]\r\nZoneId=-1\r\n", "ZoneId=-1#-1"},
        {"a key given twice keeps its first value", "[ZoneTransfer]\r\nHostUrl=a\r\nhosturl=b\r\n", "HostUrl=a"},
        {"comments, lines without =, empty names, no end of line",
         "[ZoneTransfer]\r\n;ZoneId=9\r\nnothing\r\n=x\r\n\r\nAppZoneId=4", "AppZoneId=4"},
        {"the section again later adds its keys", "[ZoneTransfer]\nA=1\n[X]\nB=2\n[ZoneTransfer]\nC=3\n", "A=1|C=3"},
    };
    for (const auto& c : cases) EXPECT_EQ(Render(ParseZoneIdentifier(c.text)), c.keys) << c.label;
}

TEST(ZoneIdentifier, TextThatIsNotUtf8IsCarriedByteForByte) {
    const auto keys = ParseZoneIdentifier("[ZoneTransfer]\r\nHostUrl=caf\xE9\r\nReferrerUrl=\xE2\x82\xAC\r\n");
    // Stops here on an empty result, since the lines below dereference it.
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2u);
    // 0xE9 followed by a carriage return is not valid UTF-8, so it becomes 0xDC00 + 0xE9 = 0xDCE9,
    // a lone surrogate that valid UTF-8 cannot yield.
    EXPECT_EQ((*keys)[0].value, (std::u16string{u'c', u'a', u'f', char16_t{0xDCE9}}));
    // The bad byte earlier in the text does not affect this value: its three valid bytes still
    // decode to one character.
    EXPECT_EQ((*keys)[1].value, u"\u20AC");
}

TEST(ZoneIdentifier, TheStreamsNameInAnyCase) {
    EXPECT_TRUE(IsZoneIdentifierName(u":Zone.Identifier:$DATA"));
    EXPECT_TRUE(IsZoneIdentifierName(u":ZONE.identifier:$DATA"));
    // One name longer and one shorter than the real one, so a prefix match in either direction
    // would fail.
    EXPECT_FALSE(IsZoneIdentifierName(u":Zone.Identifier2:$DATA"));
    EXPECT_FALSE(IsZoneIdentifierName(u":Zone:$DATA"));
}

}  // namespace
