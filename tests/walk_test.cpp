// Whole runs of the directory walk: order, descent, guards and their lines.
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
                                         "        11  C:\\data\\z.txt:last"}) +
                                  Total("73", 9));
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
                         "Checking \\\\?\\C:\\data\\z.txt", "        11  C:\\data\\z.txt:last"}) +
                  Total("73", 9));
}

TEST_F(WalkTest, NamesOutsideTheCodePageAreOpenedWideAndPrintedConverted) {
    const std::u16string loneSurrogate(1, char16_t{0xDC81});
    data.Dir(u"\u65E5" + loneSurrogate).Stream("s", 1).File(u"\uF021x").Stream("t", 2);
    EXPECT_EQ(Report({"/S", "/D"}),
              Banner() + Heading("C:\\data\\", true) +
                  Lines({"Checking \\\\?\\C:\\data\\", "Checking \\\\?\\C:\\data\\\xE6\x97\xA5?\\",
                         "         1  C:\\data\\\xE6\x97\xA5?\\:s", "Checking \\\\?\\C:\\data\\\xE6\x97\xA5?\\\xEF\x80\xA1x",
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
                                  Total("3", 2));
}

TEST_F(WalkTest, FailureOfTheNextEntryEndsTheDirectoryWithoutRepeating) {
    data.File("one").Stream("a", 1);
    data.File("two").Stream("b", 2);
    data.File("three").Stream("c", 3);
    data.findNextError = std::make_pair(std::size_t{2}, os::ERROR_IO_DEVICE);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"         1  C:\\data\\one:a", "         2  C:\\data\\two:b"}) + Total("3", 2));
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

TEST_F(WalkTest, DeepTreeDoesNotExhaustTheStack) {
    mem::Node* node = &data;
    const int depth = 16000;  // "d\" per level: as deep as the path capacity allows
    for (int i = 0; i < depth; ++i) node = &node->Dir("d");
    node->File("bottom").Stream("b", 1);
    std::string expected = "         1  C:\\data\\";
    for (int i = 0; i < depth; ++i) expected += "d\\";
    expected += "bottom:b";
    std::string report;
    RunOnStackOf(WalkStackBytes, [&] { report = Report({"/S"}); });
    EXPECT_EQ(report, Banner() + Heading("C:\\data\\", true) + Lines({expected}) + Total("1", 1));
}

}  // namespace
