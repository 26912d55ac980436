// Whole runs of the directory walk: order, descent, guards and their lines.
#include "heap_use.h"
#include "wide_path.h"
#include "scan_test.h"

#include <pthread.h>

#include <functional>

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Total;
using expect::Warning;

using WalkTest = ScanTest;

TEST_F(WalkTest, OnlyDotEntriesListsTheTargetsOwnStreams) {
    data.Stream("tag", 5);
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) + Lines({"         5  C:\\data\\:tag"}) + Total("5", 1));
}

// A tree with streams at every level, a junction and a directory whose
// contents may not be listed.
class TreeTest : public WalkTest {
protected:
    TreeTest() {
        data.Stream("own", 1);
        data.File("a.txt").Stream("x", 20);
        auto& sub = data.Dir("sub").Stream("info", 12);
        sub.File("inner.txt").Stream("deep", 3);
        sub.Dir("leaf").Stream("leafy", 4).File("f").Stream("s", 6);
        auto& junction = data.Dir("junction").Stream("j", 7);
        junction.attributes |= os::FILE_ATTRIBUTE_REPARSE_POINT;
        junction.File("behind").Stream("never", 8);
        auto& closed = data.Dir("closed").Stream("c", 9);
        closed.findFirstError = os::ERROR_ACCESS_DENIED;
        closed.File("hidden").Stream("never", 10);
        data.File("z.txt").Stream("last", 11);
    }
};

TEST_F(TreeTest, WithoutSubdirectoriesOneLevelIsListed) {
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"         1  C:\\data\\:own", "        20  C:\\data\\a.txt:x", "        12  C:\\data\\sub\\:info",
                                     "         7  C:\\data\\junction\\:j", "         9  C:\\data\\closed\\:c",
                                     "        11  C:\\data\\z.txt:last"}) +
                              Total("60", 6));
}

TEST_F(TreeTest, SubdirectoriesInPreOrderJunctionsNotEntered) {
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) +
                                  Lines({"         1  C:\\data\\:own", "        20  C:\\data\\a.txt:x",
                                         "        12  C:\\data\\sub\\:info", "         3  C:\\data\\sub\\inner.txt:deep",
                                         "         4  C:\\data\\sub\\leaf\\:leafy", "         6  C:\\data\\sub\\leaf\\f:s",
                                         "         7  C:\\data\\junction\\:j", "         9  C:\\data\\closed\\:c",
                                         "Error 5 opening C:\\data\\closed\\*", "        11  C:\\data\\z.txt:last"}) +
                                  Warning + Total("73", 9));
}

TEST_F(TreeTest, DebugLinesShowTheLongPathsHandedOver) {
    EXPECT_EQ(Report({"/S", "/D"}),
              Banner() + Heading("C:\\data\\", true) +
                  Lines({"Checking \\\\?\\C:\\data\\", "         1  C:\\data\\:own", "Checking \\\\?\\C:\\data\\a.txt",
                         "        20  C:\\data\\a.txt:x", "Checking \\\\?\\C:\\data\\sub\\", "        12  C:\\data\\sub\\:info",
                         "Checking \\\\?\\C:\\data\\sub\\inner.txt", "         3  C:\\data\\sub\\inner.txt:deep",
                         "Checking \\\\?\\C:\\data\\sub\\leaf\\", "         4  C:\\data\\sub\\leaf\\:leafy",
                         "Checking \\\\?\\C:\\data\\sub\\leaf\\f", "         6  C:\\data\\sub\\leaf\\f:s",
                         "Checking \\\\?\\C:\\data\\junction\\", "         7  C:\\data\\junction\\:j",
                         "Checking \\\\?\\C:\\data\\closed\\", "         9  C:\\data\\closed\\:c",
                         "Error 5 opening C:\\data\\closed\\*", "Checking \\\\?\\C:\\data\\z.txt",
                         "        11  C:\\data\\z.txt:last"}) +
                  Warning + Total("73", 9));
}

TEST_F(WalkTest, NamesOutsideTheCodePageAreOpenedWideAndPrintedConverted) {
    const std::u16string loneSurrogate(1, char16_t{0xDC81});
    data.Dir(u"\u65E5" + loneSurrogate).Stream("s", 1).File(u"\uF021x").Stream("t", 2);
    EXPECT_EQ(Report({"/S", "/D"}),
              Banner() + Heading("C:\\data\\", true) +
                  Lines({"Checking \\\\?\\C:\\data\\", "Checking \\\\?\\C:\\data\\\xE6\x97\xA5?\\",
                         "         1  C:\\data\\\xE6\x97\xA5?\\:s", "Checking \\\\?\\C:\\data\\\xE6\x97\xA5?\\*x",
                         "         2  C:\\data\\\xE6\x97\xA5?\\*x:t"}) +
                  Total("3", 2));
}

TEST_F(WalkTest, AFileNamedDotDotIsOpenedThroughItsShortName) {
    auto& odd = data.Add("..", os::FILE_ATTRIBUTE_ARCHIVE).Stream("x", 5);
    odd.shortName = u"DOTDOT~1";
    auto& plain = data.File("..x").Stream("y", 6);
    plain.shortName = u"DOTX~1";
    EXPECT_EQ(Report({"/D"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"Checking \\\\?\\C:\\data\\", "Checking \\\\?\\C:\\data\\DOTDOT~1",
                                         "         5  C:\\data\\..:x", "Checking \\\\?\\C:\\data\\..x",
                                         "         6  C:\\data\\..x:y"}) +
                                  Total("11", 2));
}

TEST_F(WalkTest, OnlyTheRealDotEntriesAreSkipped) {
    // Two fullwidth full stops best-fit to ".." in the code page: the
    // directory is still walked, through its short name, and prints best-fitted.
    volume.bestFit = {{u'\uFF0E', '.'}};
    auto& lookalike = data.Dir(u"\uFF0E\uFF0E").Stream("hid", 1);
    lookalike.shortName = u"FF0E~1";
    lookalike.File("f").Stream("x", 2);
    data.Dir(u"\uFF0E").Stream("one", 3);
    EXPECT_EQ(Report({"/S", "/D"}), Banner() + Heading("C:\\data\\", true) +
                                        Lines({"Checking \\\\?\\C:\\data\\", "Checking \\\\?\\C:\\data\\FF0E~1\\",
                                               "         1  C:\\data\\..\\:hid", "Checking \\\\?\\C:\\data\\FF0E~1\\f",
                                               "         2  C:\\data\\..\\f:x", "Checking \\\\?\\C:\\data\\.\\",
                                               "         3  C:\\data\\.\\:one"}) +
                                        Total("6", 3));
}

TEST_F(WalkTest, FailureBuildingAnEntrysPathsIsReportedAndTheWalkGoesOn) {
    data.File("bad").Stream("x", 1);
    data.File("good").Stream("y", 2);
    volume.failures.push_back({"WideCharToMultiByte", u"bad"});
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"Error 7001", "Could not open \"C:\\data\\*\" !", "         2  C:\\data\\good:y"}) +
                              Warning + Total("2", 1));
}

TEST_F(WalkTest, FailureAppendingTheBackslashIsReportedWithBothCodes) {
    data.Dir("sub").Stream("s", 1);
    data.File("next").Stream("n", 2);
    volume.failures.push_back({"MultiByteToWideChar", u"\\"});
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) +
                                  Lines({"Error 7201 ", "Error 7003", "Could not open \"C:\\data\\sub\" !", "         2  C:\\data\\next:n"}) +
                                  Warning + Total("2", 1));
}

TEST_F(WalkTest, FailureOfASearchEndsThatDirectoryOnly) {
    data.Dir("sub").Stream("s", 1).File("inside").Stream("i", 3);
    data.File("next").Stream("n", 2);
    volume.failures.push_back({"FindFirstFileW", u"\\\\?\\C:\\data\\sub\\*"});
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) +
                                  Lines({"         1  C:\\data\\sub\\:s", "Error 7101: \\\\?\\C:\\data\\sub\\*",
                                         "         2  C:\\data\\next:n"}) +
                                  Warning + Total("3", 2));
}

TEST_F(WalkTest, SearchThatCannotStartGivesItsLineUnlessTheDirectoryIsEmpty) {
    const struct {
        os::DWORD code;
        std::string lines;
    } cases[] = {
        {os::ERROR_ACCESS_DENIED, Lines({"Error 5 opening C:\\data\\sub\\*"})},
        {os::ERROR_IO_DEVICE, Lines({"Error 1117 opening C:\\data\\sub\\*"})},
        {os::ERROR_PATH_NOT_FOUND, Lines({"Error 3 opening C:\\data\\sub\\*"})},
        // No entries at all, as in the root of an empty volume.
        {os::ERROR_FILE_NOT_FOUND, ""},
        {os::ERROR_NO_MORE_FILES, ""},
    };
    auto& sub = data.Dir("sub").Stream("s", 1);
    data.File("next").Stream("n", 2);
    for (const auto& c : cases) {
        sub.findFirstError = c.code;
        EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) + Lines({"         1  C:\\data\\sub\\:s"}) + c.lines +
                                      Lines({"         2  C:\\data\\next:n"}) + (c.lines.empty() ? "" : Warning) + Total("3", 2))
            << c.code;
    }
    // The target's own search, under /V.
    data.findFirstError = os::ERROR_ACCESS_DENIED;
    EXPECT_EQ(Report({"/V"}), Banner() + Heading("C:\\data\\") + Lines({"Error 5 opening C:\\data\\*: Access is denied"}) +
                                  Warning + Total("0", 0));
}

TEST_F(WalkTest, SearchThatFailsMidwayEndsTheDirectoryWithItsLine) {
    auto& sub = data.Dir("sub");
    sub.File("one").Stream("a", 1);
    sub.File("two").Stream("b", 2);
    sub.File("three").Stream("c", 3);
    sub.findNextError = std::make_pair(std::size_t{2}, os::ERROR_IO_DEVICE);
    data.File("next").Stream("n", 4);
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) +
                                  Lines({"         1  C:\\data\\sub\\one:a", "         2  C:\\data\\sub\\two:b",
                                         "Error 1117 opening C:\\data\\sub\\*", "         4  C:\\data\\next:n"}) +
                                  Warning + Total("7", 3));
}

// Entries whose paths do not fit the capacity, below a chain of directories
// of 250-unit names: 131 of them and "\\\\?\\C:\\data\\" make a long path
// of 32893 units.
TEST_F(WalkTest, EntryWhosePathDoesNotFitIsAFailureOfThatEntry) {
    const std::string link(250, 'n');
    mem::Node* deep = &data;
    std::string path = "C:\\data\\";
    for (int i = 0; i < 131; ++i) {
        deep = &deep->Dir(link);
        path += link + "\\";
    }
    deep->Stream("own", 1);
    const std::string fits(106, 'f');   // 32893 + 106 = 32999 units
    const std::string over(107, 'o');   // 33000: one too many
    const std::string overDir(107, 'p');
    deep->File(fits).Stream("a", 2);
    deep->File(over).Stream("b", 3);
    deep->Dir(overDir).Stream("c", 4).File("x").Stream("never", 5);
    // A directory whose path fits, with its backslash, but not its search
    // pattern.
    const std::string full(106, 'd');
    deep->Dir(full).Stream("e", 6).File("y").Stream("never", 7);
    deep->File("after").Stream("z", 8);
    const std::string report = Report({"/S"});
    const std::string expected =
        Banner() + Heading("C:\\data\\", true) +
        Lines({"         1  " + path + ":own", "         2  " + path + fits + ":a", "Error 206 opening " + path + over,
               "Error 206 opening " + path + overDir + "\\", "         6  " + path + full + "\\:e",
               "Error 206 opening " + path + full + "\\*", "         8  " + path + "after:z"}) +
        Warning + Total("17", 4);
    EXPECT_TRUE(report == expected) << report.substr(report.find("Error") - 200);
}

// The walk must fit the 8 MiB stack a Linux main thread has by default; the
// address sanitizer's frames take several times the room of plain ones.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t WalkStackBytes = std::size_t{64} << 20;
#else
constexpr std::size_t WalkStackBytes = std::size_t{8} << 20;
#endif

// Runs work on a thread of its own with a stack of exactly `bytes`, whatever
// the limit the process's main thread was given.
void RunOnStackOf(std::size_t bytes, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
    pthread_t thread;
    const auto call = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, call, const_cast<std::function<void()>*>(&work)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// As deep as the path capacity allows ("d\\" per level): the walk keeps its
// paths in one place, not per level, so that it fits 64 MiB (a 32-bit
// Windows process has 2 GiB of address space in all).
TEST_F(WalkTest, DeepestTreeIsWalkedInLittleMemory) {
    mem::Node* node = &data;
    // The deepest directory's search pattern, "\\\\?\\C:\\data\\" and "d\\" per
    // level and "*", fills the capacity but for the unit JoinPath keeps free.
    const int depth = (WidePathCapacity - 12) / 2 - 1;
    for (int i = 0; i < depth; ++i) node = &node->Dir("d");
    node->Stream("b", 1);
    std::string expected = "         1  C:\\data\\";
    for (int i = 0; i < depth; ++i) expected += "d\\";
    expected += ":b";
    std::string report;
    const std::size_t before = heap::InUse();
    heap::ResetPeak();
    RunOnStackOf(WalkStackBytes, [&] { report = Report({"/S"}); });
    // Too long to print whole: the end of the report tells what went wrong.
    EXPECT_TRUE(report == Banner() + Heading("C:\\data\\", true) + Lines({expected}) + Total("1", 1))
        << report.substr(report.size() - std::min<std::size_t>(report.size(), 300));
    // 64 MiB in all: the heap and the 8 MiB of stack a plain build's walk needs.
    EXPECT_LE(heap::Peak() - before, std::size_t{56} << 20);
}

TEST_F(WalkTest, NoMemoryForTheFirstLevelIsAFailureOfThatLevel) {
    data.Stream("own", 1).File("f").Stream("s", 2);
    struct Restore {
        ~Restore() { heap::FailFrom(0); }
    } restore;
    // The walk's paths are the only memory of that size a run asks for.
    heap::FailFrom(sizeof(WidePath));
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) + Lines({"Could not open \"C:\\data\\\" !"}) + Warning +
                                  Total("0", 0));
}

}  // namespace
