// Read-ahead of a walk. While the walk goes through a directory in its own
// order, a few threads read the subdirectories it will reach next: each is
// listed and its entries' inodes are asked for, so that the walk finds them
// in memory when it gets there, and a disk that answers many requests at
// once is kept busy. Nothing the threads learn is used: the walk asks for
// everything again, in its order, so its report is the one it gives without
// them. A subdirectory the walk has reached is left to it, a mount point is
// never read, and only a walk that goes into subdirectories reads ahead
// (posix_search.cpp).
//
// The threads start with the first listing that has a subdirectory, where
// the process may use more than one processor and has descriptors to spare,
// and run only on processors that are idle otherwise. Each batch of entries
// read ahead holds one descriptor of its directory until it is done.
#include "posix_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace os::posix {

namespace {

constexpr unsigned Threads = 4;
constexpr std::size_t QueueBound = 1024;    // subdirectories waiting
constexpr std::size_t BatchBound = 32;      // batches holding a descriptor
constexpr rlim_t DescriptorsToSpare = 256;  // the least open-files limit it runs with
constexpr unsigned FastRun = 16;
constexpr std::chrono::microseconds InMemory{50};
constexpr unsigned Probe = 16;

struct Task {
    std::shared_ptr<ReadAheadBatch> batch;
    std::size_t index;
    std::string name;
};

// Lives as long as the process: its threads are ended by the process's end,
// and touch nothing but the pool and their own batches until then.
class Pool {
public:
    std::shared_ptr<ReadAheadBatch> Submit(int directory, dev_t device, const char* entries, std::size_t size);
    void BatchDone() {
        std::lock_guard lock(mutex_);
        --batches_;
    }

    // fork(): the child has none of the threads, and the lock is free.
    void Prepare() { mutex_.lock(); }
    void Parent() { mutex_.unlock(); }
    void Child() {
        mutex_.unlock();
        for (std::thread& thread : threads_) thread.detach();
        threads_.clear();
        std::deque<Task> dropped;
        dropped.swap(tasks_);
        started_ = false;
    }

private:
    bool Start();
    void Work();
    // A directory read in less time than a disk takes was in memory: after a
    // run of them the threads read ahead only one directory in Probe, until
    // one takes a disk's time again.
    bool Dormant() { return fastRun_ >= FastRun && skipped_.fetch_add(1, std::memory_order_relaxed) % Probe != 0; }
    void Timed(std::chrono::steady_clock::duration firstRead) {
        if (firstRead < InMemory) {
            fastRun_.fetch_add(1, std::memory_order_relaxed);
        } else {
            fastRun_.store(0, std::memory_order_relaxed);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Task> tasks_;
    std::vector<std::thread> threads_;
    std::size_t batches_ = 0;
    bool started_ = false;
    bool unusable_ = false;
    std::atomic<unsigned> fastRun_{0};
    std::atomic<unsigned> skipped_{0};
};

Pool& Helpers = *new Pool;

// "." or "..", which a listing holds besides its entries.
bool IsDotName(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Calls take(type, name) for each entry, in order, of what getdents64() read.
template <typename Take>
void ForEachEntry(const char* entries, std::size_t size, Take take) {
    for (std::size_t at = 0; at < size;) {
        dirent64 entry;
        std::memcpy(&entry, entries + at, offsetof(dirent64, d_name));
        take(entry.d_type, entries + at + offsetof(dirent64, d_name));
        at += entry.d_reclen;
    }
}

// Reads a directory through and asks for its entries' inodes, which hold
// what the walk asks for next (their type, size and, mostly, attributes);
// returns how long the directory's first read took.
std::chrono::steady_clock::duration Prefetch(int parent, dev_t device, const char* name) {
    std::chrono::steady_clock::duration first{};
    // The walk never enters a mount point, nor does its read-ahead.
    dev_t own = 0;
    if (IsMountPoint(parent, name, device, own)) return first;
    UniqueFd directory(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!directory.Valid()) return first;
    alignas(8) char entries[16384];
    for (;;) {
        const auto start = std::chrono::steady_clock::now();
        const ssize_t got = ::getdents64(directory.Get(), entries, sizeof entries);
        if (first == std::chrono::steady_clock::duration{}) first = std::chrono::steady_clock::now() - start;
        if (got <= 0) return first;
        ForEachEntry(entries, static_cast<std::size_t>(got), [&](unsigned char, const char* child) {
            if (IsDotName(child)) return;
            struct statx info {};
            ::statx(directory.Get(), child, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS, &info);
        });
    }
}

bool Pool::Start() {
    if (unusable_) return false;
    if (started_) return true;
    cpu_set_t cpus;
    rlimit files{};
    if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2 ||
        ::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < DescriptorsToSpare) {
        unusable_ = true;
        return false;
    }
    static const bool handlers = ::pthread_atfork([] { Helpers.Prepare(); }, [] { Helpers.Parent(); },
                                                  [] { Helpers.Child(); }) == 0;
    if (!handlers) {
        unusable_ = true;
        return false;
    }
    try {
        for (unsigned i = 0; i < Threads; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        // As many as there are; none at all is a walk without read-ahead.
    }
    started_ = true;
    return true;
}

void Pool::Work() {
    // Only a processor the walk leaves idle runs the read-ahead: where the
    // data is in memory already, the walk is not slowed by it.
    const sched_param idle{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
    for (;;) {
        Task task;  // released after the lock, which its batch may take
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        if (task.index < task.batch->reached.load(std::memory_order_relaxed) || Dormant()) continue;
        Timed(Prefetch(task.batch->fd.Get(), task.batch->device, task.name.c_str()));
    }
}

std::shared_ptr<ReadAheadBatch> Pool::Submit(int directory, dev_t device, const char* entries, std::size_t size) {
    std::vector<Task> found;
    std::size_t index = 0;  // of the entry, counting every entry
    ForEachEntry(entries, size, [&](unsigned char type, const char* name) {
        if (type == DT_DIR && !IsDotName(name)) found.push_back(Task{nullptr, index, name});
        ++index;
    });
    if (found.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    if (!Start() || threads_.empty() || batches_ >= BatchBound || tasks_.size() + found.size() > QueueBound) {
        return nullptr;
    }
    auto batch = std::make_shared<ReadAheadBatch>();
    batch->device = device;
    batch->fd.Reset(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!batch->fd.Valid()) return nullptr;
    ++batches_;
    for (Task& task : found) {
        task.batch = batch;
        tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
    return batch;
}

}  // namespace

ReadAheadBatch::~ReadAheadBatch() {
    if (fd.Valid()) Helpers.BatchDone();
}

std::shared_ptr<ReadAheadBatch> ReadAhead(int directory, dev_t device, const char* entries, std::size_t size) {
    return Helpers.Submit(directory, device, entries, size);
}

}  // namespace os::posix
