// The read-ahead of a walk: what the threads read for a file is what the
// walk reads itself, a subdirectory read ahead is the beginning of its
// listing as the walk reads it, and the rest of a long listing read ahead
// goes on where the batch before it ended.
#include "posix_test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <set>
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
        // The threads start once a walk has read a few hundred entries.
        tree_.MakeDirectory("walked");
        for (int i = 0; i < 300; ++i) tree_.WriteFile("walked/w" + std::to_string(i), "");
        Listing walked(tree_.Path("walked"));
        os::posix::ReadAhead(walked.fd.Get(), walked.device, walked.entries, walked.size, false, false, nullptr);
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
    const auto batch =
        os::posix::ReadAhead(listing.fd.Get(), listing.device, listing.entries, listing.size, false, false, nullptr);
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

// The names of a batch of entries, "." and ".." left out.
std::multiset<std::string> NamesOf(const char* entries, std::size_t size) {
    std::multiset<std::string> names;
    for (std::size_t at = 0; at < size;) {
        dirent64 entry;
        std::memcpy(&entry, entries + at, offsetof(dirent64, d_name));
        const char* name = entries + at + offsetof(dirent64, d_name);
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names.insert(name);
        at += entry.d_reclen;
    }
    return names;
}

// Waits until a subdirectory or the rest of a listing is read ahead, and
// takes it.
std::shared_ptr<os::posix::DirectoryRead> AwaitAhead(os::posix::DirectoryAhead& ahead) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!os::posix::IsReady(ahead) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return os::posix::TakeAhead(ahead);
}

// Every file of a batch read ahead is what the walk reads itself.
void ExpectFilesAsRead(os::posix::ReadAheadBatch& batch, int directory, dev_t device) {
    for (std::size_t i = 0; i < batch.files.count; ++i) {
        os::posix::FileAhead& ahead = batch.files.files[i];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ahead.state.load() != Ready && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        os::posix::NamedFile taken;
        ASSERT_TRUE(os::posix::TakeAhead(batch, ahead, taken)) << ahead.name;
        os::posix::NamedFile own;
        os::posix::LookAtByName(directory, ahead.name, device, own);
        ExpectSame(taken, own, ahead.name);
    }
}

TEST_F(PosixReadAhead, ASubdirectoryReadAheadIsTheListingAndTheBatchTheWalkGoesOnWith) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing is read ahead";
    tree_.MakeDirectory("top");
    for (int i = 0; i < 10; ++i) tree_.WriteFile("top/t" + std::to_string(i), "");
    tree_.MakeDirectory("top/sub");
    tree_.MakeDirectory("top/sub/below");
    for (int i = 0; i < 30; ++i) tree_.WriteFile("top/sub/g" + std::to_string(i), std::string(i, 'y'));
    tree_.AddSambaStream("top/sub/g4", "zone", "abc");
    tree_.AddSambaStream("top/sub", "own", "de");
    Listing listing(tree_.Path("top"));
    const auto batch = os::posix::ReadAhead(listing.fd.Get(), listing.device, listing.entries, listing.size, true,
                                            false, nullptr);
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->directoryCount, 1u);
    const auto read = AwaitAhead(batch->directories[0]);
    ASSERT_NE(read, nullptr) << "not read ahead within 5 s";
    // Its first batch, whole, as the walk would read it, and the directory's
    // own streams.
    ASSERT_TRUE(read->listing.Valid());
    EXPECT_TRUE(read->complete);
    Listing own(tree_.Path("top/sub"));
    EXPECT_EQ(NamesOf(read->batch->files.entries.get(), read->size), NamesOf(own.entries, own.size));
    ASSERT_TRUE(read->ownListed);
    ASSERT_EQ(read->own.streams.size(), 1u);
    EXPECT_EQ(read->own.streams[0].name, "own");
    EXPECT_EQ(read->own.streams[0].size, 2);
    // The walk goes on with the batch the threads read it with: its
    // subdirectory is read ahead in turn, its files are what the walk reads.
    const auto walked = os::posix::ReadAhead(read->listing.Get(), listing.device, read->batch->files.entries.get(),
                                             read->size, true, !read->complete, read);
    ASSERT_EQ(walked, read->batch);
    ASSERT_EQ(walked->files.count, 30u);
    ASSERT_EQ(walked->directoryCount, 1u);
    EXPECT_NE(AwaitAhead(walked->directories[0]), nullptr);
    ExpectFilesAsRead(*walked, read->listing.Get(), listing.device);
}

TEST_F(PosixReadAhead, TheRestOfALongListingReadAheadGoesOnWhereTheBatchBeforeItEnded) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing is read ahead";
    // Long names: each batch of the walk's buffer holds a few hundred.
    tree_.MakeDirectory("long");
    std::multiset<std::string> made;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = std::string(100, 'n') + std::to_string(i);
        tree_.WriteFile("long/" + name, "");
        made.insert(name);
    }
    tree_.MakeDirectory("long/" + std::string(100, 'd'));
    made.insert(std::string(100, 'd'));
    Listing listing(tree_.Path("long"));
    std::multiset<std::string> seen = NamesOf(listing.entries, listing.size);
    auto batch = os::posix::ReadAhead(listing.fd.Get(), listing.device, listing.entries, listing.size, true, true, nullptr);
    ASSERT_NE(batch, nullptr);
    int batches = 1;
    std::shared_ptr<os::posix::DirectoryRead> last;
    // Batch after batch read ahead, each the walk's next; at the end none is
    // read ahead, and the last batch's descriptor says the listing ends.
    for (;;) {
        ASSERT_TRUE(batch->restAhead);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!os::posix::IsReady(batch->rest) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        ASSERT_TRUE(os::posix::IsReady(batch->rest)) << "batch " << batches << " not read ahead within 5 s";
        const auto rest = os::posix::TakeAhead(batch->rest);
        if (rest == nullptr || rest->complete) {
            char more[4096];
            const int fd = rest != nullptr ? rest->listing.Get() : last != nullptr ? last->listing.Get() : listing.fd.Get();
            EXPECT_EQ(::getdents64(fd, more, sizeof more), 0);
        }
        if (rest == nullptr) break;
        ASSERT_TRUE(rest->listing.Valid());
        ASSERT_GT(rest->size, 0u);
        ++batches;
        const auto names = NamesOf(rest->batch->files.entries.get(), rest->size);
        seen.insert(names.begin(), names.end());
        ExpectFilesAsRead(*rest->batch, rest->listing.Get(), listing.device);
        if (rest->complete) break;
        batch = os::posix::ReadAhead(rest->listing.Get(), listing.device, rest->batch->files.entries.get(), rest->size,
                                     true, true, rest);
        ASSERT_EQ(batch, rest->batch);
        last = rest;
    }
    EXPECT_GT(batches, 3);
    EXPECT_EQ(seen, made);
}

TEST_F(PosixReadAhead, ABatchTheWalkHasLeftEndsWhereverItsLastHolderIs) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: nothing is read ahead";
    // More subdirectories than wait to be read ahead: a second batch of them
    // pushes those of the first out of the queue, the first's last holders.
    tree_.MakeDirectory("many");
    for (int i = 0; i < 1100; ++i) tree_.MakeDirectory("many/s" + std::to_string(i));
    // Held by the thread below as well, which a hang would leave behind.
    const auto listing = std::make_shared<Listing>(tree_.Path("many"));
    auto first =
        os::posix::ReadAhead(listing->fd.Get(), listing->device, listing->entries, listing->size, true, false, nullptr);
    if (first == nullptr) GTEST_SKIP() << "no read-ahead here";
    ASSERT_EQ(first->directoryCount, 1100u);
    first.reset();
    // The threads stop when as many subdirectories are read ahead as may be.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::promise<bool> done;
    std::future<bool> second = done.get_future();
    std::thread([listing, done = std::move(done)]() mutable {
        done.set_value(os::posix::ReadAhead(listing->fd.Get(), listing->device, listing->entries, listing->size, true,
                                            false, nullptr) != nullptr);
    }).detach();
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read-ahead hangs";
    EXPECT_TRUE(second.get());
}

}  // namespace
