// Directory searches as the walk uses them: an entry just found opened by
// the path built from it, listings that close their directory and go on
// where they were, and the codes of directories that cannot be listed.
#include "posix_test_support.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

namespace {

using posix_test::LongPath;
using posix_test::Stream;
using posix_test::StreamsOf;
using posix_test::TempTree;

class PosixSearch : public testing::Test {
protected:
    void SetUp() override {
        if (!tree_.Valid()) GTEST_SKIP() << "no temporary directory with user extended attributes";
    }
    TempTree tree_;
};

using posix_test::Search;

// Every entry of a directory, read one at a time while the caller does what
// step asks after each.
template <typename Step>
std::set<std::u16string> ListAll(const std::u16string& directory, Step step) {
    std::set<std::u16string> names;
    Search search(directory);
    EXPECT_NE(search.handle, os::INVALID_HANDLE_VALUE);
    if (search.handle == os::INVALID_HANDLE_VALUE) return names;
    do {
        EXPECT_TRUE(names.insert(search.data.cFileName).second) << "twice: " << posix_test::Narrow(search.data.cFileName);
        step(search.data);
    } while (search.Next());
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_FILES);
    return names;
}

std::set<std::u16string> Expected(int files) {
    std::set<std::u16string> names{u".", u".."};
    for (int i = 0; i < files; ++i) {
        const std::string name = "file-" + std::to_string(i);
        names.insert(std::u16string(name.begin(), name.end()));
    }
    return names;
}

TEST_F(PosixSearch, EntriesOpenByThePathBuiltFromThem) {
    // Names that look alike: the path must name the entry just found, not a
    // neighbour that begins the same way.
    tree_.MakeDirectory("d");
    tree_.MakeDirectory("d/sub");
    tree_.WriteFile("d/ab", "12");
    tree_.AddSambaStream("d/ab", "s", "xyz");
    tree_.WriteFile("d/a", "1");
    tree_.WriteFile("d/sub/inner", "123");
    tree_.AddSambaStream("d/sub", "t", "tt");
    const std::u16string d = LongPath(tree_.Path("d"));
    std::map<std::u16string, std::vector<Stream>> streams;
    ListAll(d, [&](const os::WIN32_FIND_DATAW& found) {
        const std::u16string name = found.cFileName;
        if (name == u"." || name == u"..") return;
        const bool directory = (found.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
        streams[name] = StreamsOf(d + u"\\" + name + (directory ? u"\\" : u""));
        if (directory) {
            EXPECT_EQ(ListAll(d + u"\\" + name, [](const os::WIN32_FIND_DATAW&) {}).size(), 3u);
        }
    });
    EXPECT_EQ(streams, (std::map<std::u16string, std::vector<Stream>>{
                           {u"ab", {{u"::$DATA", 2}, {u":s:$DATA", 3}}},
                           {u"a", {{u"::$DATA", 1}}},
                           {u"sub", {{u":t:$DATA", 2}}},
                       }));
}

TEST_F(PosixSearch, ListingsGoOnWhereTheyWereAfterClosingTheirDirectory) {
    // More listings open at once than keep their directory: the older ones
    // close it and must neither lose nor repeat an entry when they go on.
    constexpr int Depth = 40, Files = 300;
    std::string relative;
    for (int level = 0; level < Depth; ++level) {
        if (level > 0) relative += '/';
        relative += 'd';
        tree_.MakeDirectory(relative);
        for (int i = 0; i < Files; ++i) tree_.WriteFile(relative + "/file-" + std::to_string(i), "");
    }
    std::vector<std::unique_ptr<Search>> open;
    std::vector<std::set<std::u16string>> seen(Depth);
    std::u16string path = LongPath(tree_.Root());
    for (int level = 0; level < Depth; ++level) {
        path += u"\\d";
        open.push_back(std::make_unique<Search>(path));
        ASSERT_NE(open.back()->handle, os::INVALID_HANDLE_VALUE) << level;
        seen[level].insert(open.back()->data.cFileName);
    }
    // Each listing in turn, oldest first, a few entries at a time.
    for (bool more = true; more;) {
        more = false;
        for (int level = 0; level < Depth; ++level) {
            for (int i = 0; i < 7 && open[level] != nullptr; ++i) {
                if (!open[level]->Next()) {
                    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_FILES) << level;
                    open[level].reset();
                    break;
                }
                EXPECT_TRUE(seen[level].insert(open[level]->data.cFileName).second) << level;
                more = true;
            }
        }
    }
    for (int level = 0; level < Depth; ++level) {
        std::set<std::u16string> expected = Expected(Files);
        if (level + 1 < Depth) expected.insert(u"d");
        EXPECT_EQ(seen[level], expected) << level;
    }
}

TEST_F(PosixSearch, ListingsNotBeingReadGiveBackTheirDirectoryWhenDescriptorsRunOut) {
    // Ten listings hold their directory open while nothing else is left: a
    // directory opened then must still open, eight held at once (far more
    // than the few the cached path gives back), and each listing goes on
    // afterwards with every entry once. In a child, whose descriptors the
    // test may use up.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own checks need descriptors (a pipe to test memory)";
#endif
    constexpr int Listings = 10, Held = 8;
    for (int i = 0; i < Listings; ++i) {
        tree_.MakeDirectory("list" + std::to_string(i));
        for (int j = 0; j < 5; ++j) tree_.MakeDirectory("list" + std::to_string(i) + "/e" + std::to_string(j));
    }
    for (int i = 0; i < Held; ++i) tree_.MakeDirectory("held" + std::to_string(i));
    const pid_t child = ::fork();
    if (child == 0) {
        int result = 0;
        {
            std::vector<std::unique_ptr<Search>> listings;
            for (int i = 0; i < Listings; ++i) {
                listings.push_back(std::make_unique<Search>(LongPath(tree_.Path("list" + std::to_string(i)))));
                if (listings.back()->handle == os::INVALID_HANDLE_VALUE) ::_exit(10);
            }
            rlimit files{};
            ::getrlimit(RLIMIT_NOFILE, &files);
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 256);
            ::setrlimit(RLIMIT_NOFILE, &files);
            while (::dup(0) >= 0) {
            }
            if (errno != EMFILE) ::_exit(11);
            std::vector<os::HANDLE> held;
            for (int i = 0; i < Held; ++i) {
                const std::u16string path = LongPath(tree_.Path("held" + std::to_string(i)));
                held.push_back(os::CreateFileW(path.c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                               os::FILE_FLAG_BACKUP_SEMANTICS, nullptr));
                if (held.back() == os::INVALID_HANDLE_VALUE) result |= 1;
            }
            for (os::HANDLE handle : held) {
                if (handle != os::INVALID_HANDLE_VALUE) os::CloseHandle(handle);
            }
            for (std::unique_ptr<Search>& listing : listings) {
                std::set<std::u16string> names{listing->data.cFileName};
                while (listing->Next()) names.insert(listing->data.cFileName);
                if (os::GetLastError() != os::ERROR_NO_MORE_FILES || names.size() != 7) result |= 2;
            }
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a directory did not open, 2: a listing did not go on, 10/11: set-up";
}

// Runs body as the user nobody in a child process; its exit code.
template <typename Body>
int AsNobody(Body body) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 101;
}

TEST_F(PosixSearch, DirectoriesThatCannotBeListedGiveAccessDenied) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the searches as nobody, which needs root";
    // Readable but not enterable, enterable but not readable: both access
    // denied, whether found by a search first or named by a parsed path.
    for (const mode_t mode : {0444, 0644, 0111, 0000}) {
        TempTree tree;
        tree.MakeDirectory("top");
        tree.MakeDirectory("top/closed");
        tree.WriteFile("top/closed/f", "x");
        ASSERT_EQ(::chmod(tree.Path("top").c_str(), 0755), 0);
        ASSERT_EQ(::chmod(tree.Root().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(tree.Path("top/closed").c_str(), mode), 0);
        const std::u16string top = LongPath(tree.Path("top"));
        const int code = AsNobody([&] {
            int result = 0;
            Search parsed(top + u"\\closed");
            if (parsed.handle != os::INVALID_HANDLE_VALUE || os::GetLastError() != os::ERROR_ACCESS_DENIED) result |= 1;
            Search search(top);
            bool foundClosed = false;
            do {
                if (std::u16string(search.data.cFileName) != u"closed") continue;
                foundClosed = true;
                Search inner(top + u"\\closed");
                if (inner.handle != os::INVALID_HANDLE_VALUE || os::GetLastError() != os::ERROR_ACCESS_DENIED) result |= 2;
            } while (search.Next());
            if (!foundClosed) result |= 4;
            return result;
        });
        ASSERT_NE(code, -1) << "no user nobody";
        EXPECT_EQ(code, 0) << std::oct << mode;
        ::chmod(tree.Path("top/closed").c_str(), 0755);
    }
}

TEST_F(PosixSearch, ADirectoryRemovedBeforeItsSearchIsNotFoundRatherThanEmpty) {
    // Found by the search, then gone when its own search starts: the path is
    // not found (3); a file not found (2) would read as an empty directory.
    tree_.MakeDirectory("top");
    tree_.MakeDirectory("top/gone");
    const std::u16string top = LongPath(tree_.Path("top"));
    Search search(top);
    ASSERT_NE(search.handle, os::INVALID_HANDLE_VALUE);
    bool found = false;
    do {
        if (std::u16string(search.data.cFileName) != u"gone") continue;
        found = true;
        ASSERT_EQ(::rmdir(tree_.Path("top/gone").c_str()), 0);
        Search inner(top + u"\\gone");
        EXPECT_EQ(inner.handle, os::INVALID_HANDLE_VALUE);
        EXPECT_EQ(os::GetLastError(), os::ERROR_PATH_NOT_FOUND);
    } while (search.Next());
    EXPECT_TRUE(found);
}

}  // namespace

TEST(PosixSearchFailure, AReadThatFailsMidwayEndsTheListingWithItsCode) {
    // A process's descriptor directory in /proc, read while the process
    // ends: the reads after its end fail (ENOENT), and the search says so
    // instead of ending as if the directory had no more entries.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit files{4096, 4096};
        ::setrlimit(RLIMIT_NOFILE, &files);
        for (int i = 0; i < 3000; ++i) ::dup(ready[1]);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::string path = "/proc/" + std::to_string(child) + "/fd";
    Search search(LongPath(path));
    ASSERT_NE(search.handle, os::INVALID_HANDLE_VALUE);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    int entries = 1;
    while (search.Next()) ++entries;
    EXPECT_LT(entries, 3000) << "the listing was read whole before the process ended";
    EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
    ::close(ready[0]);
    ::close(ready[1]);
}
