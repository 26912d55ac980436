#include "front/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(SplitCommandLine, FollowsTheSplittingRules) {
    using Items = std::vector<std::string>;
    struct Case {
        const char* line;
        Items items;
    } cases[] = {
        {"dido", {"dido"}},
        {"dido /S  C:\\data", {"dido", "/S", "C:\\data"}},
        {"dido\t/S\x01/A", {"dido", "/S", "/A"}},
        {"dido \"C:\\My Files\\\"", {"dido", "C:\\My Files\\"}},
        {"dido C:\\\"My Files\"\\x", {"dido", "C:\\My Files\\x"}},
        {"dido \"\" /S", {"dido", "/S"}},
        {"dido \"\"\"\" /S", {"dido", "/S"}},
        {"dido a\"\"b", {"dido", "ab"}},
        {"dido \"open to the end", {"dido", "open to the end"}},
        {"dido \" \"", {"dido", " "}},
        {"dido \"\"\"", {"dido"}},  // an empty parameter ends the list
        {"  dido  ", {"dido"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.items) << c.line;
}

TEST(SplitCommandLine, CutsAParameterAt4096Characters) {
    const std::string line = "dido " + std::string(5000, 'x') + " /S";
    const auto items = SplitCommandLine(line.c_str());
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1], std::string(4096, 'x'));
    EXPECT_EQ(items[2], "/S");
}

}  // namespace
