// The read-ahead of a walk: what the threads read for a file is what the
// walk reads itself, and what was read ahead for a subdirectory is taken
// only for the entries its listing still holds where they were.
#include "posix_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using posix_test::LongPath;
using posix_test::TempTree;

// The states of a file read ahead.
constexpr unsigned char Waiting = 0, Ready = 2, Passed = 3;

// The first batch of entries of a directory, as the walk reads it.
struct Listing {
    os::posix::UniqueFd fd;
    dev_t device = 0;
    alignas(8) char entries[32768];
    std::size_t size = 0;

    explicit Listing(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        struct stat info {};
        EXPECT_EQ(::fstat(fd.Get(), &info), 0);
        device = info.st_dev;
        const ssize_t got = ::getdents64(fd.Get(), entries, sizeof entries);
        EXPECT_GT(got, 0);
        size = got > 0 ? static_cast<std::size_t>(got) : 0;
    }
};

class PosixReadAhead : public testing::Test {
protected:
    void SetUp() override {
        if (!tree_.Valid()) GTEST_SKIP() << "no temporary directory with user extended attributes";
        tree_.MakeDirectory("d");
        for (int i = 0; i < 40; ++i) tree_.WriteFile("d/f" + std::to_string(i), std::string(i, 'x'));
        tree_.AddSambaStream("d/f3", "zone", "abc");
        tree_.AddSambaStream("d/f7", "a", "");
        tree_.AddSambaStream("d/f7", "b", std::string(2000, 'b'));
        tree_.MakeDirectory("d/sub");
        ::mkfifo(tree_.Path("d/pipe").c_str(), 0600);
        // The device becomes one whose files are read by name once the
        // backend has opened something on it.
        const os::HANDLE opened = os::CreateFileW(LongPath(tree_.Path("d/f0")).c_str(), os::GENERIC_READ,
                                                  os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(opened, os::INVALID_HANDLE_VALUE);
        os::CloseHandle(opened);
        struct stat info {};
        ASSERT_EQ(::stat(tree_.Path("d").c_str(), &info), 0);
        if (!os::posix::ReadsByName(info.st_dev)) GTEST_SKIP() << "this kernel does not read attributes by name";
    }
    TempTree tree_;
};

void ExpectSame(const os::posix::NamedFile& got, const os::posix::NamedFile& want, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(got.statError, want.statError);
    EXPECT_EQ(got.info.st_ino, want.info.st_ino);
    EXPECT_EQ(got.info.st_size, want.info.st_size);
    EXPECT_EQ(got.readByName, want.readByName);
    EXPECT_EQ(got.accessError, want.accessError);
    EXPECT_EQ(got.list.error, want.list.error);
    ASSERT_EQ(got.list.streams.size(), want.list.streams.size());
    for (std::size_t i = 0; i < want.list.streams.size(); ++i) {
        EXPECT_EQ(got.list.streams[i].name, want.list.streams[i].name);
        EXPECT_EQ(got.list.streams[i].size, want.list.streams[i].size);
    }
}

TEST_F(PosixReadAhead, FilesReadAheadAreWhatTheWalkReadsItself) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing is read ahead";
    Listing listing(tree_.Path("d"));
    const auto batch = os::posix::ReadAhead(listing.fd.Get(), listing.device, listing.entries, listing.size, false, nullptr);
    ASSERT_NE(batch, nullptr);
    // Every regular file, and nothing else, is read ahead.
    ASSERT_EQ(batch->files.count, 40u);
    EXPECT_EQ(batch->directoryCount, 0u);
    int ready = 0;
    for (std::size_t i = 0; i < batch->files.count; ++i) {
        os::posix::FileAhead& ahead = batch->files.files[i];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ahead.state.load() != Ready && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        os::posix::NamedFile taken;
        if (!os::posix::TakeAhead(*batch, ahead, taken)) continue;
        ++ready;
        os::posix::NamedFile own;
        os::posix::LookAtByName(listing.fd.Get(), ahead.name, listing.device, own);
        ExpectSame(taken, own, ahead.name);
        // Once only: taken again, the walk reads it itself.
        EXPECT_FALSE(os::posix::TakeAhead(*batch, ahead, taken));
    }
    EXPECT_EQ(ready, 40);
}

TEST_F(PosixReadAhead, ASubdirectoryReadAheadGivesOnlyTheReadyEntriesItsListingStillHolds) {
    Listing listing(tree_.Path("d"));
    // What was read ahead for the directory, with one entry that has since
    // been renamed and one that the thread has not come to yet: each file
    // read is marked by a size no file has.
    auto read = std::make_shared<os::posix::DirectoryRead>();
    read->shared.Reset(::openat(listing.fd.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    read->size = listing.size;
    os::posix::FilesAhead* prepared = &read->files;
    prepared->entries = std::make_unique<char[]>(listing.size);
    std::memcpy(prepared->entries.get(), listing.entries, listing.size);
    prepared->files = std::make_unique<os::posix::FileAhead[]>(64);
    std::size_t index = 0;
    bool renamed = false;
    for (std::size_t at = 0; at < listing.size; ++index) {
        dirent64 entry;
        std::memcpy(&entry, prepared->entries.get() + at, offsetof(dirent64, d_name));
        const char* name = prepared->entries.get() + at + offsetof(dirent64, d_name);
        at += entry.d_reclen;
        if (entry.d_type != DT_REG) continue;
        os::posix::FileAhead& file = prepared->files[prepared->count++];
        file.name = name;
        file.index = index;
        file.file.info.st_size = 1000000 + static_cast<off_t>(index);
        file.state.store(std::strcmp(name, "f5") == 0 ? Waiting : Ready);
        if (std::strcmp(name, "f3") == 0) {
            file.name = "f3-before";
            renamed = true;
        }
    }
    ASSERT_TRUE(renamed);
    const auto batch =
        os::posix::ReadAhead(listing.fd.Get(), listing.device, listing.entries, listing.size, false, read);
    if (batch == nullptr) GTEST_SKIP() << "no read-ahead here";
    // What was not taken is not read on by the thread that read it ahead.
    for (std::size_t i = 0; i < prepared->count; ++i) EXPECT_EQ(prepared->files[i].state.load(), Passed) << i;
    ASSERT_EQ(batch->files.count, 40u);
    int marked = 0;
    for (std::size_t i = 0; i < batch->files.count; ++i) {
        os::posix::FileAhead& ahead = batch->files.files[i];
        const bool notTaken = std::strcmp(ahead.name, "f3") == 0 || std::strcmp(ahead.name, "f5") == 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ahead.state.load() != Ready && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        os::posix::NamedFile taken;
        const bool took = os::posix::TakeAhead(*batch, ahead, taken);
        const bool wasPrepared = took && taken.info.st_size == 1000000 + static_cast<off_t>(ahead.index);
        // Those the threads read anew, or the walk does.
        EXPECT_EQ(wasPrepared, !notTaken) << ahead.name;
        marked += wasPrepared ? 1 : 0;
    }
    EXPECT_EQ(marked, 38);
}

TEST_F(PosixReadAhead, ABatchTheWalkHasLeftEndsWhereverItsLastHolderIs) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing is read ahead";
    // More subdirectories than wait to be read ahead: a second batch of them
    // pushes those of the first out of the queue, the first's last holders.
    tree_.MakeDirectory("many");
    for (int i = 0; i < 1100; ++i) tree_.MakeDirectory("many/s" + std::to_string(i));
    // Held by the thread below as well, which a hang would leave behind.
    const auto listing = std::make_shared<Listing>(tree_.Path("many"));
    auto first = os::posix::ReadAhead(listing->fd.Get(), listing->device, listing->entries, listing->size, true, nullptr);
    if (first == nullptr) GTEST_SKIP() << "no read-ahead here";
    ASSERT_EQ(first->directoryCount, 1100u);
    first.reset();
    // The threads stop when as many subdirectories are read ahead as may be.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::promise<bool> done;
    std::future<bool> second = done.get_future();
    std::thread([listing, done = std::move(done)]() mutable {
        done.set_value(os::posix::ReadAhead(listing->fd.Get(), listing->device, listing->entries, listing->size, true,
                                            nullptr) != nullptr);
    }).detach();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read-ahead hangs";
    EXPECT_TRUE(second.get());
}

}  // namespace
