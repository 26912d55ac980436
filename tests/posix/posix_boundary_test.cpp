// The posix backend where a one-line fault would otherwise pass: entries
// whose type readdir does not give, the directory cache with names of equal
// length, and the three disk figures.
#include "posix_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <map>

namespace {

using posix_test::LongPath;
using posix_test::Stream;
using posix_test::StreamsOf;
using posix_test::TempTree;

class PosixBoundary : public testing::Test {
protected:
    void SetUp() override {
        if (!tree_.Valid()) GTEST_SKIP() << "no file system with user extended attributes";
    }
    TempTree tree_;
};

TEST_F(PosixBoundary, EntriesOfUnknownTypeTakeTheirAttributesFromTheEntry) {
    // Some file systems give DT_UNKNOWN for every entry: the attributes must
    // be those the entry's real type gives, never "a file" for everything.
    tree_.MakeDirectory("d");
    tree_.WriteFile("f", "x");
    ASSERT_EQ(::symlink("d", tree_.Path("to-d").c_str()), 0);
    ASSERT_EQ(::symlink("f", tree_.Path("to-f").c_str()), 0);
    ASSERT_EQ(::symlink("missing", tree_.Path("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree_.Path("fifo").c_str(), 0600), 0);
    const std::map<std::string, unsigned char> types = {{"d", DT_DIR},        {"f", DT_REG},        {"to-d", DT_LNK},
                                                        {"to-f", DT_LNK},     {"dangling", DT_LNK}, {"fifo", DT_FIFO}};
    const int directory = ::open(tree_.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    for (const auto& [name, type] : types) {
        const os::DWORD known = os::posix::EntryAttributes(directory, name.c_str(), type);
        EXPECT_EQ(os::posix::EntryAttributes(directory, name.c_str(), DT_UNKNOWN), known) << name;
    }
    EXPECT_EQ(os::posix::EntryAttributes(directory, "d", DT_UNKNOWN), os::FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(os::posix::EntryAttributes(directory, "to-d", DT_UNKNOWN),
              os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_REPARSE_POINT);
    ::close(directory);
}

TEST_F(PosixBoundary, DirectoriesWithNamesOfEqualLengthStayApart) {
    // The cached directory chain must tell aa from bb, at every level.
    tree_.MakeDirectory("aa");
    tree_.MakeDirectory("bb");
    tree_.MakeDirectory("aa/cc");
    tree_.MakeDirectory("bb/cc");
    for (const std::string dir : {"aa", "bb", "aa/cc", "bb/cc"}) {
        tree_.WriteFile(dir + "/x", "");
        tree_.AddSambaStream(dir + "/x", "in-" + std::string(1, dir[0]) + std::to_string(dir.size()), "12");
    }
    for (int round = 0; round < 2; ++round) {
        for (const std::string dir : {"aa", "bb", "aa/cc", "bb/cc", "aa", "bb/cc", "aa/cc", "bb"}) {
            const std::u16string name = u":in-" + std::u16string(1, dir[0]) + (dir.size() == 2 ? u"2" : u"5") + u":$DATA";
            EXPECT_EQ(StreamsOf(LongPath(tree_.Path(dir + "/x"))), (std::vector<Stream>{{u"::$DATA", 0}, {name, 2}}))
                << dir << ", round " << round;
        }
    }
    posix_test::ReleaseCachedDirectories();
}

TEST_F(PosixBoundary, TheThreeDiskFiguresAreThoseOfTheFileSystem) {
    // Free to the caller, total, and free in all, as statvfs gives them for
    // the same file system; the free figures may move a little meanwhile.
    std::uint64_t available = 0, total = 0, free = 0;
    ASSERT_TRUE(os::GetDiskFreeSpaceExW(os::ParameterTextToWide(posix_test::DrivePath(tree_.Root()) + "\\").c_str(), &available,
                                        &total, &free));
    struct statvfs info {};
    ASSERT_EQ(::statvfs(tree_.Root().c_str(), &info), 0);
    const std::uint64_t unit = info.f_frsize;
    const std::uint64_t slack = std::uint64_t{64} << 20;
    auto near = [&](std::uint64_t figure, std::uint64_t expected) { return figure + slack >= expected && figure <= expected + slack; };
    EXPECT_EQ(total, info.f_blocks * unit);
    EXPECT_TRUE(near(available, info.f_bavail * unit)) << available << " vs " << info.f_bavail * unit;
    EXPECT_TRUE(near(free, info.f_bfree * unit)) << free << " vs " << info.f_bfree * unit;
    // Where the file system keeps blocks back for root, the two free figures differ.
    if (info.f_bfree - info.f_bavail > 2 * slack / unit) {
        EXPECT_LT(available, free);
    }
}

}  // namespace
