// Entries that change between the listing that gave them and their opens,
// as someone who may write in the tree can make them change while a walk
// runs: exchanged (renameat2 RENAME_EXCHANGE) for a link to a place outside
// the tree, for a file, for another directory; a listing reopened after its
// directory was exchanged; a file exchanged again and again with a link to
// a FIFO while it is opened. What is opened is the entry the listing gave,
// or what the name holds now as itself, or the entry gets its error: never
// what lies behind a link.
#include "posix_test_support.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <thread>

#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif

namespace {

using posix_test::LongPath;
using posix_test::QueryStreams;
using posix_test::Stream;
using posix_test::TempTree;

void Exchange(const std::string& a, const std::string& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0)
        << a << " <-> " << b << ": " << std::strerror(errno);
}

os::HANDLE OpenForReading(const std::u16string& path, os::DWORD flags) {
    return os::CreateFileW(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, nullptr,
                           os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_SEQUENTIAL_SCAN | flags,
                           nullptr);
}

// The open of a directory for its own streams, as the directory lister makes it.
constexpr os::DWORD DirectoryFlags = os::FILE_FLAG_OPEN_REPARSE_POINT;

using posix_test::Search;

// A tree and a place outside it: tree/d (a directory with the stream
// "mine" and a file in it) and tree/f (a file with "mine"), outside/d and
// outside/f the same with the stream "SECRET".
class PosixSwap : public testing::Test {
protected:
    void SetUp() override {
        if (!tree_.Valid()) GTEST_SKIP() << "no temporary directory with user extended attributes";
        // On one processor the read-ahead does not run: it would open the
        // subdirectories before the test changes them. Its open is the one
        // tested on its own in ReadAheadOpensOnlyTheListedDirectory.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    }

    // Makes the tree and the outside place under base.
    void Make(const std::string& base) {
        tree_.MakeDirectory(base);
        for (const char* top : {"tree", "outside"}) {
            const std::string at = base + "/" + top;
            const std::string stream = top == std::string("tree") ? "mine" : "SECRET";
            tree_.MakeDirectory(at);
            tree_.MakeDirectory(at + "/d");
            tree_.AddSambaStream(at + "/d", stream, "1");
            tree_.WriteFile(at + "/d/inner-" + stream, "");
            tree_.WriteFile(at + "/f", "22");
            tree_.AddSambaStream(at + "/f", stream, "333");
        }
    }

    TempTree tree_;
};

enum class Becomes { LinkOutside, File, OtherDirectory, MountedOver };

// What takes the place of base/tree/NAME: a link to outside/NAME, a new
// file, or outside/NAME itself, put at base/new to be exchanged; or
// outside/NAME mounted over it (a bind mount, on the same device).
void MakeReplacement(const TempTree& tree, const std::string& base, const std::string& name, Becomes becomes) {
    const std::string replacement = tree.Path(base + "/new");
    switch (becomes) {
        case Becomes::LinkOutside:
            ASSERT_EQ(::symlink(tree.Path(base + "/outside/" + name).c_str(), replacement.c_str()), 0);
            break;
        case Becomes::File: tree.WriteFile(base + "/new", "file"); break;
        case Becomes::OtherDirectory: ASSERT_EQ(::rename(tree.Path(base + "/outside/" + name).c_str(), replacement.c_str()), 0); break;
        case Becomes::MountedOver: break;
    }
}

// Makes the change: the exchange, or the mount (undone by the returned
// guard's end).
struct Unmount {
    std::string at;
    ~Unmount() {
        if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
};
void Change(const TempTree& tree, const std::string& base, const std::string& name, Becomes becomes, Unmount& unmount) {
    const std::string entry = tree.Path(base + "/tree/" + name);
    if (becomes != Becomes::MountedOver) return Exchange(entry, tree.Path(base + "/new"));
    ASSERT_EQ(::mount(tree.Path(base + "/outside/" + name).c_str(), entry.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    unmount.at = entry;
}

bool MayMount() { return ::geteuid() == 0; }

TEST_F(PosixSwap, ADirectoryChangedAfterItsListingIsOpenedOnlyAsTheDirectoryListed) {
    // Changed before the open for its own streams, the entry gets that
    // open's error (ERROR_DIRECTORY) and its listing gives no second one;
    // changed after it, its streams are its own and its listing fails.
    struct Case {
        Becomes becomes;
        bool beforeStreams;
    };
    const Case cases[] = {
        {Becomes::LinkOutside, true}, {Becomes::LinkOutside, false}, {Becomes::File, true},
        {Becomes::File, false},       {Becomes::MountedOver, true},  {Becomes::MountedOver, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        const std::string base = "case-" + std::to_string(number++);
        SCOPED_TRACE(base);
        if (c.becomes == Becomes::MountedOver && !MayMount()) continue;  // only root mounts
        Make(base);
        MakeReplacement(tree_, base, "d", c.becomes);
        const std::u16string tree = LongPath(tree_.Path(base + "/tree"));
        Search search(tree);
        ASSERT_TRUE(search.Find(u"d"));
        ASSERT_EQ(search.data.dwFileAttributes, os::FILE_ATTRIBUTE_DIRECTORY);
        Unmount unmount;
        const auto change = [&] { Change(tree_, base, "d", c.becomes, unmount); };

        if (c.beforeStreams) change();
        os::HANDLE own = OpenForReading(tree + u"\\d\\", DirectoryFlags);
        if (c.beforeStreams) {
            EXPECT_EQ(own, os::INVALID_HANDLE_VALUE);
            EXPECT_EQ(os::GetLastError(), os::ERROR_DIRECTORY);
        } else {
            ASSERT_NE(own, os::INVALID_HANDLE_VALUE);
            EXPECT_EQ(QueryStreams(own), (std::vector<Stream>{{u":mine:$DATA", 1}}));
            os::CloseHandle(own);
            change();
        }
        os::WIN32_FIND_DATAW data{};
        os::HANDLE listing = os::FindFirstFileW((tree + u"\\d\\*").c_str(), &data);
        EXPECT_EQ(listing, os::INVALID_HANDLE_VALUE) << "listed " << posix_test::Narrow(data.cFileName);
        EXPECT_EQ(os::GetLastError(), c.beforeStreams ? os::ERROR_FILE_NOT_FOUND : os::ERROR_DIRECTORY);
        if (listing != os::INVALID_HANDLE_VALUE) os::FindClose(listing);
    }
}

TEST_F(PosixSwap, AStreamOfADirectoryReadAfterItChangedLeavesTheErrorToItsListing) {
    // The directory's own streams were listed; one of them is read (/H)
    // after the directory changed: that read fails, and the listing still
    // gives the entry's error line.
    Make("base");
    MakeReplacement(tree_, "base", "d", Becomes::LinkOutside);
    const std::u16string tree = LongPath(tree_.Path("base/tree"));
    Search search(tree);
    ASSERT_TRUE(search.Find(u"d"));
    os::HANDLE own = OpenForReading(tree + u"\\d\\", DirectoryFlags);
    ASSERT_NE(own, os::INVALID_HANDLE_VALUE);
    os::CloseHandle(own);
    Exchange(tree_.Path("base/tree/d"), tree_.Path("base/new"));
    os::HANDLE stream = os::CreateStreamFileW((tree + u"\\d\\").c_str(), u":mine:$DATA",
                                              os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                              os::FILE_FLAG_BACKUP_SEMANTICS | DirectoryFlags);
    EXPECT_EQ(stream, os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_DIRECTORY);
    if (stream != os::INVALID_HANDLE_VALUE) os::CloseHandle(stream);
    os::WIN32_FIND_DATAW data{};
    EXPECT_EQ(os::FindFirstFileW((tree + u"\\d\\*").c_str(), &data), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_DIRECTORY);
}

TEST_F(PosixSwap, AListingReopenedAfterItsDirectoryChangedEnds) {
    // A listing that gave back its directory reopens it by its path: through
    // a link the directory became, or to another directory put in its place,
    // it would go on in a directory it never listed.
    int number = 0;
    for (const Becomes becomes : {Becomes::LinkOutside, Becomes::OtherDirectory}) {
        const std::string base = "case-" + std::to_string(number++);
        SCOPED_TRACE(base);
        Make(base);
        MakeReplacement(tree_, base, "d", becomes);
        const std::u16string tree = LongPath(tree_.Path(base + "/tree"));
        Search above(tree);
        ASSERT_TRUE(above.Find(u"d"));
        Search inside(tree + u"\\d");
        ASSERT_NE(inside.handle, os::INVALID_HANDLE_VALUE);
        os::posix::CloseIdleListings(-1);
        Exchange(tree_.Path(base + "/tree/d"), tree_.Path(base + "/new"));
        while (os::FindNextFileW(inside.handle, &inside.data) != 0) {
            ADD_FAILURE() << "listed " << posix_test::Narrow(inside.data.cFileName);
        }
        EXPECT_EQ(os::GetLastError(), os::ERROR_DIRECTORY);
    }
}

TEST_F(PosixSwap, AFileThatBecameALinkIsOpenedAsTheLink) {
    // The first file is opened (its device is not yet known to keep
    // Samba's store); the second, on a kernel that reads attributes by name,
    // is read by its name. A link that the listing gave is followed.
    Make("base");
    tree_.WriteFile("base/tree/g", "22");
    tree_.AddSambaStream("base/tree/g", "mine", "333");
    const std::string outside = tree_.Path("base/outside/f");
    ASSERT_EQ(::symlink(outside.c_str(), tree_.Path("base/tree/given").c_str()), 0);
    const std::u16string tree = LongPath(tree_.Path("base/tree"));
    const struct {
        std::string name;
        bool becomesLink;
        std::vector<Stream> streams;
    } cases[] = {
        {"f", true, {}},
        {"g", true, {}},
        {"given", false, {{u"::$DATA", 2}, {u":SECRET:$DATA", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string name(c.name.begin(), c.name.end());
        Search search(tree);
        ASSERT_TRUE(search.Find(name));
        if (c.becomesLink) {
            const std::string link = tree_.Path("base/link-" + c.name);
            ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
            Exchange(tree_.Path("base/tree/" + c.name), link);
        }
        os::HANDLE file = OpenForReading(tree + u"\\" + name, 0);
        ASSERT_NE(file, os::INVALID_HANDLE_VALUE) << os::GetLastError();
        EXPECT_EQ(QueryStreams(file), c.streams);
        os::CloseHandle(file);
    }
}

TEST_F(PosixSwap, ReadAheadOpensOnlyTheListedDirectory) {
    // The open the read-ahead and the walk share: refused for a link, a file
    // or a mount in the directory's place; another directory of the tree's
    // file system moved there is a directory of the tree now, and opens.
    int number = 0;
    for (const Becomes becomes : {Becomes::LinkOutside, Becomes::File, Becomes::MountedOver, Becomes::OtherDirectory}) {
        const std::string base = "case-" + std::to_string(number++);
        SCOPED_TRACE(base);
        if (becomes == Becomes::MountedOver && !MayMount()) continue;
        Make(base);
        MakeReplacement(tree_, base, "d", becomes);
        const int tree = ::open(tree_.Path(base + "/tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(tree, 0);
        struct stat info {};
        ASSERT_EQ(::fstat(tree, &info), 0);
        const int same = os::posix::OpenListedDirectory(tree, "d", info.st_dev, true);
        EXPECT_GE(same, 0) << std::strerror(errno);
        if (same >= 0) ::close(same);
        Unmount unmount;
        Change(tree_, base, "d", becomes, unmount);
        errno = 0;
        const int changed = os::posix::OpenListedDirectory(tree, "d", info.st_dev, true);
        if (becomes == Becomes::OtherDirectory) {
            EXPECT_GE(changed, 0) << std::strerror(errno);
        } else {
            EXPECT_EQ(changed, -1);
            EXPECT_EQ(errno, ENOTDIR);
        }
        if (changed >= 0) ::close(changed);
        ::close(tree);
    }
}

// Where the kernel cannot read attributes by a name (before Linux 6.13, or
// under a sandbox's filter), every file is opened: this process's filter
// answers listxattrat with ENOSYS from here on.
class PosixSwapOpened : public testing::Test {
protected:
    void SetUp() override {
        if (!tree_.Valid()) GTEST_SKIP() << "no temporary directory with user extended attributes";
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_listxattrat, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
        if (os::posix::ReadsAttributesByName()) GTEST_SKIP() << "the kernel was asked before: needs a process of its own";
    }
    TempTree tree_;
};

TEST_F(PosixSwapOpened, AFileExchangedWithALinkToAFifoNeverOpensTheFifo) {
    // One thread exchanges the file and a link to a FIFO as fast as it can;
    // this one opens the name as the walk does (found by the listing) and by
    // its path (which follows links), again and again. Whatever it gets is
    // the file, or the link as itself, or the FIFO as a special file that
    // was never opened: the FIFO's watch sees no open.
    tree_.WriteFile("f", "22");
    tree_.AddSambaStream("f", "mine", "333");
    ASSERT_EQ(::mkfifo(tree_.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(tree_.Path("fifo").c_str(), tree_.Path("link").c_str()), 0);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, tree_.Path("fifo").c_str(), IN_OPEN), 0);

    std::atomic<bool> done{false};
    std::thread exchanger([&] {
        while (!done.load(std::memory_order_relaxed)) {
            ::renameat2(AT_FDCWD, tree_.Path("f").c_str(), AT_FDCWD, tree_.Path("link").c_str(), RENAME_EXCHANGE);
        }
    });
    const std::vector<Stream> file{{u"::$DATA", 2}, {u":mine:$DATA", 3}}, link{}, fifo{{u"::$DATA", 0}};
    const std::u16string root = LongPath(tree_.Root());
    int opened = 0;
    for (int round = 0; round < 3000; ++round) {
        Search search(root);
        const bool found = search.Find(u"f");
        const std::u16string path = root + u"\\f";
        for (const bool byPath : {false, true}) {
            if (!found && !byPath) continue;
            os::HANDLE handle = OpenForReading(path, 0);
            if (handle == os::INVALID_HANDLE_VALUE) continue;  // gone for a moment (ERROR_FILE_NOT_FOUND)
            ++opened;
            const std::vector<Stream> streams = QueryStreams(handle);
            os::CloseHandle(handle);
            EXPECT_TRUE(streams == file || streams == link || streams == fifo)
                << "round " << round << (byPath ? " by path" : " found") << ": " << streams.size() << " streams";
        }
    }
    done = true;
    exchanger.join();
    EXPECT_GT(opened, 1000);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the FIFO was opened";
    ::close(watch);
}

}  // namespace
