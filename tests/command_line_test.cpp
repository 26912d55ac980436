/*
 * Checks how a command line is split into parameters, first against a table of short lines and
 * then at the length limit of one parameter.
 */
#include "front/command_line.h"

#include "memory_volume.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitCommandLine, FollowsTheSplittingRules) {
    using Items = std::vector<std::u16string>;
    // In the rows a backslash before a quote stays an ordinary character, the quotes themselves
    // vanish, and a control character such as \x01 separates like a blank.
    struct Case {
        const char16_t* line;
        Items items;
    } cases[] = {
        {u"dido", {u"dido"}},
        {u"dido /S  C:\\data", {u"dido", u"/S", u"C:\\data"}},
        {u"dido\t/S\x01/A", {u"dido", u"/S", u"/A"}},
        {u"dido \"C:\\My Files\\\"", {u"dido", u"C:\\My Files\\"}},
        {u"dido C:\\\"My Files\"\\x", {u"dido", u"C:\\My Files\\x"}},
        {u"dido \"\" /S", {u"dido", u"/S"}},
        {u"dido \"\"\"\" /S", {u"dido", u"/S"}},
        {u"dido a\"\"b", {u"dido", u"ab"}},
        {u"dido \"open to the end", {u"dido", u"open to the end"}},
        {u"dido \" \"", {u"dido", u" "}},
        {u"dido \"\"\"", {u"dido"}},  // an empty parameter ends the list
        {u"  dido  ", {u"dido"}},
        {u"dido \u0141\u00F3d\u017A \"C:\\\u65E5 \u672C\"", {u"dido", u"\u0141\u00F3d\u017A", u"C:\\\u65E5 \u672C"}},
        {u"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.items) << mem::Narrow(c.line);
}

TEST(SplitCommandLine, CutsAParameterAt4096Characters) {
    // Of the 5000 characters the 904 past the cut must vanish and not become an item of their own,
    // so three items remain.
    const std::u16string line = u"dido " + std::u16string(5000, u'\u0141') + u" /S";
    const auto items = SplitCommandLine(line.c_str());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], std::u16string(4096, u'\u0141'));
    EXPECT_EQ(items[2], u"/S");
}

}  // namespace
