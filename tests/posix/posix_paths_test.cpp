// Path forms, the emulated current directory, and paths past PATH_MAX.
#include "posix_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

using posix_test::DrivePath;
using posix_test::LongPath;
using posix_test::TempTree;

// Reads the emulated current directory back as 8-bit text. A call that succeeds returns the length
// without the closing zero, while too small a buffer returns the size needed, so only a result
// below 4096 shows that the text was written.
std::string CurrentDirectory() {
    char16_t buffer[4096] = {};
    const os::DWORD length = os::GetCurrentDirectoryW(4096, buffer);
    EXPECT_GT(length, 0u);
    EXPECT_LT(length, 4096u);
    return posix_test::Narrow(std::u16string(buffer, length));
}

// A directory change to a path typed as 8-bit text.
bool ChangeDirectory(const std::string& path) { return os::SetCurrentDirectoryW(os::ParameterTextToWide(path).c_str()); }

// Restores the emulated current directory after a test.
class PosixPaths : public testing::Test {
protected:
    // The old directory is saved before the change into a/b, the starting point that the relative
    // paths in the tests count on. A skip returns before saved_ is set.
    void SetUp() override {
        if (!tree_.Valid()) GTEST_SKIP() << "no temporary directory with user extended attributes";
        saved_ = CurrentDirectory();
        tree_.MakeDirectory("a");
        tree_.MakeDirectory("a/b");
        tree_.WriteFile("a/file", "data");
        ASSERT_TRUE(ChangeDirectory(tree_.Path("a/b")));
    }
    // Also runs after a skipped SetUp, where saved_ is still empty and there is nothing to
    // restore. It runs before tree_ is destroyed, so the current directory has left the tree by
    // then.
    void TearDown() override {
        if (!saved_.empty()) {
            EXPECT_TRUE(ChangeDirectory(saved_));
        }
    }
    TempTree tree_;
    std::string saved_;
};

// The result is worked out from the text and the current directory a/b alone: x, sub and rel are
// never created. Either slash separates, the drive letter becomes upper case, a trailing separator
// stays, and .. stops at the root.
TEST_F(PosixPaths, FullPathNamesOfEveryForm) {
    const std::string here = DrivePath(tree_.Path("a/b"));   // Z:\...\a\b
    const std::string parent = DrivePath(tree_.Path("a"));
    // Relative forms start from a/b: in "../c" the .. takes off b, which leaves parent, and \c is
    // added. "Z:rel" has a drive but no separator after it, so it is relative too.
    const std::pair<std::string, std::string> cases[] = {
        {"Z:\\x\\y", "Z:\\x\\y"},
        {"z:/x/y/", "Z:\\x\\y\\"},
        {"\\\\?\\Z:\\x\\y", "Z:\\x\\y"},
        {"/x/./y/../w", "Z:\\x\\w"},
        {"\\x//y", "Z:\\x\\y"},
        {"Z:\\", "Z:\\"},
        {"/", "Z:\\"},
        {"/../..", "Z:\\"},
        {"sub\\x", here + "\\sub\\x"},
        {"./sub", here + "\\sub"},
        {"..", parent},
        {"../c", parent + "\\c"},
        {"Z:rel", here + "\\rel"},
        {"a\"b", here + "\\a\xEF\x80\xA0" "b"},  // typed quote: the name's stand-in
    };
    for (const auto& [given, expected] : cases) {
        char buffer[4096] = {};
        // Building the string from the returned length checks the count and the text together.
        const os::DWORD length = os::GetFullPathNameA(given.c_str(), sizeof buffer, buffer);
        EXPECT_EQ(std::string(buffer, length), expected) << given;
    }
}

TEST_F(PosixPaths, PathsThatNameNothing) {
    // The code tells where the walk stopped: a missing last component gives ERROR_FILE_NOT_FOUND,
    // while a missing or non-directory component before it gives ERROR_PATH_NOT_FOUND. The name of
    // 300 characters is over the 255 bytes Linux allows.
    const std::pair<std::u16string, os::DWORD> cases[] = {
        {u"C:\\x", os::ERROR_PATH_NOT_FOUND},
        {u"\\\\?\\C:\\x", os::ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\x", os::ERROR_BAD_NETPATH},
        {u"//server/share", os::ERROR_BAD_NETPATH},
        {u"\\\\?\\UNC\\server\\share", os::ERROR_BAD_NETPATH},
        {u"", os::ERROR_PATH_NOT_FOUND},
        // A long path is taken as it stands: no component is dropped or joined.
        {LongPath(tree_.Path("a")) + u"\\\\file", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a")) + u"\\.\\file", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a/b")) + u"\\..\\file", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a")) + u"\\file/x", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a")) + u"\\\uF022", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a")) + u"\\\xD800" u"x", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a")) + u"\\missing", os::ERROR_FILE_NOT_FOUND},
        {LongPath(tree_.Path("a")) + u"\\missing\\file", os::ERROR_PATH_NOT_FOUND},
        {LongPath(tree_.Path("a")) + u"\\file\\x", os::ERROR_PATH_NOT_FOUND},
        {LongPath(tree_.Path("a")) + u"\\file\\", os::ERROR_INVALID_NAME},
        {LongPath(tree_.Path("a")) + u"\\" + std::u16string(300, u'n'), os::ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& [path, code] : cases) {
        // Cleared so that a code left by the case before cannot pass for this one's.
        os::SetLastError(0);
        // Backup semantics let directories open as well, so a case cannot fail merely because its
        // path leads to one.
        os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                            os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        EXPECT_EQ(handle, os::INVALID_HANDLE_VALUE) << posix_test::Narrow(path);
        EXPECT_EQ(os::GetLastError(), code) << posix_test::Narrow(path);
    }
    // The same long path with the doubled separator dropped opens.
    os::HANDLE handle = os::CreateFileW((LongPath(tree_.Path("a")) + u"\\file").c_str(), os::GENERIC_READ, 3, nullptr,
                                        os::OPEN_EXISTING, 0, nullptr);
    // Shows that the file itself can be opened, so the refusals above come from how the path is
    // written.
    EXPECT_NE(handle, os::INVALID_HANDLE_VALUE);
    os::CloseHandle(handle);
}

TEST_F(PosixPaths, CurrentDirectoryHasWindowsSemantics) {
    const std::string here = DrivePath(tree_.Path("a/b"));
    EXPECT_EQ(CurrentDirectory(), here);
    // Too small: the size needed, the zero counted; exactly right: the length.
    char16_t buffer[4096];
    // With a path of 10 units, a buffer of 10 has no room for the zero and gives 11; a buffer of
    // 11 holds it all and gives 10.
    EXPECT_EQ(os::GetCurrentDirectoryW(static_cast<os::DWORD>(here.size()), buffer), here.size() + 1);
    EXPECT_EQ(os::GetCurrentDirectoryW(static_cast<os::DWORD>(here.size() + 1), buffer), here.size());
    EXPECT_EQ(os::GetCurrentDirectoryW(0, nullptr), here.size() + 1);

    ASSERT_TRUE(ChangeDirectory(".."));
    EXPECT_EQ(CurrentDirectory(), DrivePath(tree_.Path("a")));
    ASSERT_TRUE(ChangeDirectory("Z:\\"));
    EXPECT_EQ(CurrentDirectory(), "Z:\\");
    // The trailing separator given here is not kept in the current directory; only the root, as
    // above, ends in one.
    ASSERT_TRUE(ChangeDirectory((DrivePath(tree_.Path("a/b")) + "\\")));
    EXPECT_EQ(CurrentDirectory(), here);
}

TEST_F(PosixPaths, DotDotIsResolvedByTheText) {
    // Through a link, .. goes back to the directory the link is in, as on Windows.
    ASSERT_EQ(::symlink(tree_.Path("a/b").c_str(), tree_.Path("link").c_str()), 0);
    // The link leads to a/b, so following it on disk would make .. the directory a. Taking the
    // last name off the text gives the tree's root instead.
    ASSERT_TRUE(ChangeDirectory(tree_.Path("link")));
    EXPECT_EQ(CurrentDirectory(), DrivePath(tree_.Path("link")));
    ASSERT_TRUE(ChangeDirectory(".."));
    EXPECT_EQ(CurrentDirectory(), DrivePath(tree_.Root()));
}

TEST_F(PosixPaths, CurrentDirectoryChangesOnlyToADirectory) {
    const std::string before = CurrentDirectory();
    const std::pair<std::string, os::DWORD> cases[] = {
        {tree_.Path("a/file"), os::ERROR_DIRECTORY},
        {tree_.Path("a/missing"), os::ERROR_FILE_NOT_FOUND},
        {tree_.Path("a/missing/deeper"), os::ERROR_PATH_NOT_FOUND},
        {"C:\\", os::ERROR_PATH_NOT_FOUND},
        {"\\\\server\\share", os::ERROR_BAD_NETPATH},
    };
    for (const auto& [path, code] : cases) {
        EXPECT_FALSE(ChangeDirectory(path)) << path;
        EXPECT_EQ(os::GetLastError(), code) << path;
        // A refused change must leave the old directory in force. This comes after the error check
        // because it makes another call, which might set the last error itself.
        EXPECT_EQ(CurrentDirectory(), before);
    }
}

TEST_F(PosixPaths, VolumeIsNtfsOnDriveZOnly) {
    char16_t name[1281] = {};
    EXPECT_TRUE(os::GetVolumeInformationW(u"Z:\\", nullptr, 0, nullptr, nullptr, nullptr, name, 1281));
    EXPECT_EQ(std::u16string(name), u"NTFS");
    // "Z:\tmp\" is on the right drive but is refused too: the call takes a root, not a directory
    // below it.
    for (const char16_t* root : {u"C:\\", u"\\\\server\\share\\", u"Z:\\tmp\\", u""}) {
        char16_t other[1281] = {};
        EXPECT_FALSE(os::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, other, 1281))
            << posix_test::Narrow(root);
        // The buffer starts zeroed, so an empty string shows that the failed call wrote no name.
        EXPECT_EQ(std::u16string(other), u"") << posix_test::Narrow(root);
    }
}

TEST_F(PosixPaths, DiskSpaceOfTheDirectorysFileSystem) {
    std::uint64_t available = 0, total = 0, free = 0;
    ASSERT_TRUE(os::GetDiskFreeSpaceExW(os::ParameterTextToWide(DrivePath(tree_.Path("a")) + "\\").c_str(), &available, &total, &free));
    EXPECT_GT(total, 0u);
    // Blocks kept back for root count as free but not as available to the caller, hence this
    // order.
    EXPECT_LE(available, free);
    EXPECT_LE(free, total);
    EXPECT_FALSE(os::GetDiskFreeSpaceExW(os::ParameterTextToWide(DrivePath(tree_.Path("a/missing")) + "\\").c_str(), &available, &total, &free));
}

// Creates count nested directories named like name below fd; returns the
// Linux path of the deepest.
std::string MakeDeepTree(const std::string& top, std::size_t count, const std::string& name) {
    // Each level is made and opened relative to its parent's descriptor, so no call is given a
    // path longer than one name, however deep the tree grows.
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string path = top;
    for (std::size_t i = 0; i < count && fd >= 0; ++i) {
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        // The parent is already closed, so one directory is open between steps. If openat fails,
        // the negative value ends the loop and no leaf is written.
        fd = next;
        path += "/" + name;
    }
    if (fd >= 0) {
        const int file = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_EQ(::write(file, "12345", 5), 5);
        ::close(file);
        ::close(fd);
    }
    return path;
}

// The count includes ".", ".." and the descriptor of the listing itself. These are the same in
// each call, so only the difference between two counts means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (::readdir(listing) != nullptr) ++count;
        ::closedir(listing);
    }
    return count;
}

TEST_F(PosixPaths, PathsFarPastPathMaxOpen) {
    // 150 levels of 200-character names: 30150 units, seven times PATH_MAX.
    const std::string name(200, 'd');
    const std::string deepest = MakeDeepTree(tree_.Root(), 150, name);
    ASSERT_GT(deepest.size(), 7u * PATH_MAX);
    const std::u16string leaf = LongPath(deepest + "/leaf");
    ASSERT_LT(leaf.size(), 33000u);
    // Taken before the first deep path is opened, so that descriptors the chain keeps are part of
    // the difference.
    const int before = OpenDescriptors();

    EXPECT_EQ(posix_test::StreamsOf(leaf), (std::vector<posix_test::Stream>{{u"::$DATA", 5}}));
    os::WIN32_FIND_DATAW data{};
    os::HANDLE search = os::FindFirstFileW((LongPath(deepest) + u"\\*").c_str(), &data);
    ASSERT_NE(search, os::INVALID_HANDLE_VALUE);
    os::FindClose(search);

    // Up and down the chain in any order: every level opens.
    for (std::size_t level : {150u, 1u, 149u, 75u, 76u, 2u, 150u}) {
        std::string path = tree_.Root();
        for (std::size_t i = 0; i < level; ++i) path += "/" + name;
        // A directory has no unnamed stream and none was added here, so the right answer is an
        // empty list.
        EXPECT_EQ(posix_test::StreamsOf(LongPath(path) + u"\\"), std::vector<posix_test::Stream>{}) << level;
    }
    // The chain keeps a bounded number of descriptors, not one per level.
    EXPECT_LT(OpenDescriptors() - before, 70);
    // Must follow the count above, which is about the descriptors still held.
    posix_test::ReleaseCachedDirectories();
}

}  // namespace
