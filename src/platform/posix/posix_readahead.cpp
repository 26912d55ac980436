// Read-ahead of a walk. While the walk goes through a directory in its own
// order, a few threads do the work it will come to next:
//  - the regular files of the batch of entries the walk is in, where files
//    are read by name (Samba's store): each is looked at, checked and its
//    streams listed as the walk would do it (LookAtByName);
//  - with a walk that goes into subdirectories, the subdirectories of that
//    batch, in the order the walk comes to them: each is listed (its first
//    batch of entries), and that batch is read ahead in turn, its files and
//    its own subdirectories, so that the walk finds them done when it gets
//    there. Subdirectories wait in the walk's order, those found in one
//    right behind it: the threads go down the branch the walk goes down
//    next, as deep as they get before it; on a disk, many reads are asked
//    for at once;
//  - where a listing holds more than one batch, its next batch, read with a
//    descriptor of its own from where the batch before it ended, and read
//    ahead in the same way.
// The walk takes what is ready when it comes to it, in its own order, and
// never waits for a thread: a file or subdirectory that no thread has
// finished it reads itself (a thread still at it has its result thrown
// away). A subdirectory read ahead gives the walk its first batch of entries
// with its listing, so that what was read ahead for its entries is read for
// the entries the walk goes through (posix_search.cpp). So the report is the
// one the walk gives without the threads; they only do its work in
// parallel. A subdirectory the walk has passed is left alone, and a mount
// point is never read.
//
// The threads start with the first batch that has something to read ahead
// once the walk has read a few hundred entries (a smaller walk is over before
// they could pay for their start), where the process may use more than one
// processor and has descriptors to spare. They run at the walk's own
// priority: a thread that holds a lock the walk needs in the kernel (a
// directory being read, a block on its way from the disk) is never kept from
// running by other processes. Out of work, a thread sleeps until the walk
// hands out more. They read subdirectories first, then files: those of the
// walk's newest batch, then those of subdirectories read ahead, a few at a
// time so that new work of the walk's is taken up soon. The threads wake
// each other while work waits; the walk wakes one only where none is awake.
// A batch of the walk's with a few files and one subdirectory at most it
// keeps to itself. Each batch holds one descriptor of its directory until it
// is done; the subdirectories read ahead and not reached, and their files,
// are bounded in number.
#include "posix_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace os::posix {

namespace {

// Enough to keep a disk busy with requests; where the data is in memory, as
// many as there are processors to spare run at once.
constexpr unsigned Threads = 8;
constexpr std::size_t QueueBound = 1024;    // subdirectories waiting; the farthest are dropped
constexpr std::size_t ParkedBound = 16384;  // files read ahead for subdirectories not reached
// Subdirectories read ahead and not reached, two descriptors each (their
// listing's and their batch's); the threads read no more until the walk
// takes one.
constexpr std::size_t ParkedDirectories = 128;
// Batches holding a descriptor: those of subdirectories read ahead, and the
// walk's own.
constexpr std::size_t BatchBound = ParkedDirectories + 32;
// The least open-files limit it runs with: what it may hold at most (some
// 300 descriptors, a few more while the threads open subdirectories) and
// room for the walk's own.
constexpr rlim_t DescriptorsToSpare = 512;
constexpr std::size_t ListingRead = 32768;  // what one read of a subdirectory takes in
// Files a thread reads before it looks for work nearer the walk.
constexpr std::size_t FileShare = 16;
// A walk of fewer entries is over before threads could pay for their start.
constexpr std::size_t FewEntries = 256;
// A batch of the walk's with fewer files and one subdirectory at most is not
// handed out.
constexpr std::size_t FewFiles = 8;

// The states of a FileAhead and of a DirectoryAhead (Held: the walk uses
// what was read and will take it).
enum : unsigned char { Waiting, Working, Ready, Passed, Held };

// Files to read ahead, shared out among the threads: those of a batch, kept
// alive by owner.
struct FileWork {
    std::shared_ptr<ReadAheadBatch> batch;
    bool Exhausted() const { return batch->nextFile.load(std::memory_order_relaxed) >= batch->files.count; }
};

// A subdirectory to read ahead: entry index of batch, unless the batch is
// gone (the walk has passed it); taken while a thread reads it.
struct Task {
    std::weak_ptr<ReadAheadBatch> batch;
    std::size_t index = 0;
    bool taken = false;
};

// What a batch of entries holds: its entries, its regular files where they
// are read by name, its subdirectories where the walk goes into them, and
// the listing's position after it.
struct Counts {
    std::size_t entries = 0, files = 0, directories = 0;
    std::uint64_t end = 0;
};

// Lives as long as the process: its threads are ended by the process's end,
// and touch nothing but the pool and their own batches until then.
class Pool {
public:
    std::shared_ptr<ReadAheadBatch> Submit(int directory, dev_t device, const char* entries, std::size_t size,
                                           bool descending, bool more, std::shared_ptr<DirectoryRead> prepared);
    // Without the lock: the last holder of a batch may be a thread that
    // holds it.
    void BatchDone() { batches_.fetch_sub(1, std::memory_order_relaxed); }
    void Park(const DirectoryRead& read) {
        parked_.fetch_add(read.batch->files.count, std::memory_order_relaxed);
        parkedDirectories_.fetch_add(1, std::memory_order_relaxed);
    }
    void Unpark(const DirectoryRead& read) {
        parked_.fetch_sub(read.batch->files.count, std::memory_order_relaxed);
        parkedDirectories_.fetch_sub(1, std::memory_order_relaxed);
    }
    // The walk has taken a subdirectory read ahead: where the threads were
    // held back by those waiting for it, one goes on.
    void Taken() {
        if (sleeping_.load(std::memory_order_relaxed) < threads_.size() || !HasDirectoryWork()) return;
        std::lock_guard lock(mutex_);
        if (WorthWaking(true)) ready_.notify_one();
    }

    // fork(): the child has none of the threads, and the lock is free.
    void Prepare() { mutex_.lock(); }
    void Parent() { mutex_.unlock(); }
    void Child() {
        mutex_.unlock();
        for (std::thread& thread : threads_) thread.detach();
        threads_.clear();
        std::deque<FileWork> droppedFiles;
        droppedFiles.swap(files_);
        std::list<Task> dropped;
        dropped.swap(directories_);
        fileBatches_ = 0;
        directoriesQueued_ = 0;
        sleeping_ = 0;
        started_ = false;
    }

private:
    bool Start();
    void Work();
    // Whether a thread has something to do; read without the lock.
    bool HasWork() const { return fileBatches_.load(std::memory_order_relaxed) > 0 || HasDirectoryWork(); }
    bool HasDirectoryWork() const {
        return directoriesQueued_.load(std::memory_order_relaxed) > 0 &&
               parked_.load(std::memory_order_relaxed) < ParkedBound &&
               parkedDirectories_.load(std::memory_order_relaxed) < ParkedDirectories &&
               batches_.load(std::memory_order_relaxed) < BatchBound;
    }
    // With the lock: whether a sleeping thread is to be woken. Every wake-up
    // costs whoever makes it, so the threads wake each other while work
    // waits (beyond the share the waker takes up itself), and the walk wakes
    // one only where none is awake.
    bool WorthWaking(bool byWalk) const {
        const unsigned sleeping = sleeping_.load(std::memory_order_relaxed);
        if (sleeping == 0 || (byWalk && sleeping < threads_.size())) return false;
        std::size_t waiting = HasDirectoryWork() ? directoriesQueued_.load(std::memory_order_relaxed) : 0;
        for (const FileWork& work : files_) {
            const std::size_t next = work.batch->nextFile.load(std::memory_order_relaxed);
            const std::size_t count = work.batch->files.count;
            if (next < count) waiting += (count - next + FileShare - 1) / FileShare;
        }
        return waiting > (byWalk ? 0 : 1);
    }
    // Returns with the lock held and work waiting.
    void AwaitWork(std::unique_lock<std::mutex>& lock);
    // A batch of entries to hand out, with a descriptor of its directory,
    // counted as byName and descending give (CountEntries): with more, the
    // rest of the listing after it is read ahead too.
    std::shared_ptr<ReadAheadBatch> MakeBatch(UniqueFd fd, dev_t device, bool byName, bool descending,
                                              const char* entries, std::size_t size, const Counts& counts,
                                              bool more);
    // With the lock: the batch's files go to the threads, before those
    // handed out so far where the walk is in the batch (walking); its
    // subdirectories go where the walk comes to them (before at).
    void HandOut(const std::shared_ptr<ReadAheadBatch>& batch, bool walking, std::list<Task>::iterator at);
    std::shared_ptr<ReadAheadBatch> ReadDirectory(ReadAheadBatch& batch, std::size_t index);

    std::size_t walked_ = 0;  // entries the walk has read: the walk's only
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FileWork> files_;                     // files to read, the walk's newest batch first
    // Subdirectories in the order the walk comes to them; one being read
    // stays in its place until those found in it are put behind it.
    std::list<Task> directories_;
    std::atomic<std::size_t> fileBatches_{0};        // the size of files_
    std::atomic<std::size_t> directoriesQueued_{0};  // subdirectories waiting in directories_
    std::atomic<std::size_t> parked_{0};             // files read ahead for subdirectories
    std::atomic<std::size_t> parkedDirectories_{0};  // and the subdirectories
    std::atomic<unsigned> sleeping_{0};              // threads waiting on ready_
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> batches_{0};  // batches holding a descriptor
    bool started_ = false;
    bool unusable_ = false;
};

Pool& Helpers = *new Pool;

// Calls take(entry, name) for each entry, in order, of what getdents64()
// read: the entry's fixed part and its name.
template <typename Take>
void ForEachEntry(const char* entries, std::size_t size, Take take) {
    for (std::size_t at = 0; at < size;) {
        dirent64 entry;
        std::memcpy(&entry, entries + at, offsetof(dirent64, d_name));
        take(entry, entries + at + offsetof(dirent64, d_name));
        at += entry.d_reclen;
    }
}

bool IsSubdirectory(const dirent64& entry, const char* name) { return entry.d_type == DT_DIR && !IsDotName(name); }

Counts CountEntries(const char* entries, std::size_t size, bool byName, bool descending) {
    Counts counts;
    ForEachEntry(entries, size, [&](const dirent64& entry, const char* name) {
        ++counts.entries;
        counts.files += byName && entry.d_type == DT_REG ? 1 : 0;
        counts.directories += descending && IsSubdirectory(entry, name) ? 1 : 0;
        counts.end = static_cast<std::uint64_t>(entry.d_off);
    });
    return counts;
}

// Takes a file read ahead if it is ready, once only: a file the walk opens
// again it reads again.
bool Take(FileAhead& ahead, NamedFile& file) {
    if (ahead.state.exchange(Passed, std::memory_order_acquire) != Ready) return false;
    file = std::move(ahead.file);
    return true;
}

// Reads a file ahead, unless it has been begun or passed.
void ReadFile(int directory, dev_t device, FileAhead& file) {
    unsigned char state = Waiting;
    if (!file.state.compare_exchange_strong(state, Working, std::memory_order_acquire)) return;
    LookAtByName(directory, file.name, device, file.file);
    state = Working;
    file.state.compare_exchange_strong(state, Ready, std::memory_order_release);
}

// Reads a share of the files of a batch that the walk has not reached, one
// at a time beside the other threads.
void ReadFiles(ReadAheadBatch& batch) {
    for (std::size_t n = 0; n < FileShare; ++n) {
        const std::size_t i = batch.nextFile.fetch_add(1, std::memory_order_relaxed);
        if (i >= batch.files.count) return;
        FileAhead& file = batch.files.files[i];
        if (file.index >= batch.reached.load(std::memory_order_relaxed)) ReadFile(batch.fd.Get(), batch.device, file);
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

std::shared_ptr<ReadAheadBatch> Pool::MakeBatch(UniqueFd fd, dev_t device, bool byName, bool descending,
                                                const char* entries, std::size_t size, const Counts& counts,
                                                bool more) {
    auto batch = std::make_shared<ReadAheadBatch>();
    batch->fd = std::move(fd);
    batches_.fetch_add(1, std::memory_order_relaxed);
    batch->device = device;
    batch->byName = byName;
    batch->descending = descending;
    // The threads take the names from a copy of their own.
    batch->files.entries = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(batch->files.entries.get(), entries, size);
    batch->files.files = std::make_unique<FileAhead[]>(counts.files);
    batch->directories = std::make_unique<DirectoryAhead[]>(counts.directories);
    std::size_t index = 0;
    ForEachEntry(batch->files.entries.get(), size, [&](const dirent64& entry, const char* name) {
        if (batch->files.count < counts.files && entry.d_type == DT_REG) {
            batch->files.files[batch->files.count].name = name;
            batch->files.files[batch->files.count++].index = index;
        } else if (batch->directoryCount < counts.directories && IsSubdirectory(entry, name)) {
            batch->directories[batch->directoryCount].name = name;
            batch->directories[batch->directoryCount++].index = index;
        }
        ++index;
    });
    batch->restAhead = more && size > 0;
    batch->rest.index = counts.entries;
    batch->end = counts.end;
    return batch;
}

void Pool::HandOut(const std::shared_ptr<ReadAheadBatch>& batch, bool walking, std::list<Task>::iterator at) {
    if (batch->files.count > 0) {
        files_.insert(walking ? files_.begin() : files_.end(), FileWork{batch});
        fileBatches_.store(files_.size(), std::memory_order_relaxed);
    }
    // The rest of the listing after them: the walk comes to it when it is
    // through them and what is below them.
    const std::size_t count = batch->directoryCount + (batch->restAhead ? 1 : 0);
    for (std::size_t i = 0; i < count; ++i) directories_.insert(at, Task{batch, i});
    std::size_t queued = directoriesQueued_.load(std::memory_order_relaxed) + count;
    // The farthest from the walk give way.
    for (auto last = directories_.end(); queued > QueueBound && last != directories_.begin();) {
        if (!(--last)->taken) {
            last = directories_.erase(last);
            --queued;
        }
    }
    directoriesQueued_.store(queued, std::memory_order_relaxed);
}

// Begins the listing of a subdirectory as the walk would (posix_search.cpp),
// or reads the rest of a listing after the batch (index directoryCount): the
// result waits in the batch for the walk, with a batch of its own for the
// entries read. Returns that batch, to be handed out, where the walk has not
// come first.
std::shared_ptr<ReadAheadBatch> Pool::ReadDirectory(ReadAheadBatch& batch, std::size_t index) {
    const bool rest = index == batch.directoryCount;
    DirectoryAhead& ahead = rest ? batch.rest : batch.directories[index];
    if (ahead.index < batch.reached.load(std::memory_order_relaxed)) return nullptr;
    unsigned char state = Waiting;
    if (!ahead.state.compare_exchange_strong(state, Working, std::memory_order_acquire)) return nullptr;
    auto read = std::make_shared<DirectoryRead>();
    if (rest) {
        // The same directory, opened anew so that its position is its own.
        ahead.device = batch.device;
        read->listing.Reset(::openat(batch.fd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (read->listing.Valid() && ::lseek(read->listing.Get(), static_cast<off_t>(batch.end), SEEK_SET) < 0) {
            read->listing.Reset();
        }
    } else {
        // The walk never enters a mount point, nor does its read-ahead.
        ahead.mountPoint = IsMountPoint(batch.fd.Get(), ahead.name, batch.device, ahead.device);
        if (!ahead.mountPoint) {
            read->listing.Reset(OpenListedDirectory(batch.fd.Get(), ahead.name, batch.device, true));
        }
    }
    static thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ListingRead);
    ssize_t got = read->listing.Valid() ? ::getdents64(read->listing.Get(), buffer.get(), ListingRead) : -1;
    // A rest found empty is no answer: the walk's own descriptor tells where
    // its listing ends, or why it cannot be read on.
    UniqueFd shared;
    if (got > 0) shared.Reset(::openat(read->listing.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (shared.Valid()) {
        // Mostly the first read took in the whole directory: where there is
        // room for more, one more read finds its end.
        read->size = static_cast<std::size_t>(got);
        if (read->size <= ListingRead / 2) {
            got = ::getdents64(read->listing.Get(), buffer.get() + read->size, ListingRead - read->size);
            if (got >= 0) read->size += static_cast<std::size_t>(got);
            read->complete = got == 0;
        }
        if (!rest && batch.byName && ::fstat(read->listing.Get(), &read->info) == 0) {
            read->own = ListSambaStreams(read->listing.Get(), nullptr);
            read->ownListed = true;
        }
        // On the device of the listing it is in (a mount point is not read);
        // a subdirectory is read ahead only where the walk goes into them.
        const bool descending = !rest || batch.descending;
        read->batch = MakeBatch(std::move(shared), ahead.device, batch.byName, descending, buffer.get(), read->size,
                                CountEntries(buffer.get(), read->size, batch.byName, descending), !read->complete);
        ahead.read = read;
        Park(*read);
    } else {
        read.reset();
    }
    state = Working;
    if (!ahead.state.compare_exchange_strong(state, Ready, std::memory_order_release)) {
        // The walk came first and reads it itself.
        if (read != nullptr) Unpark(*read);
        ahead.read.reset();
        return nullptr;
    }
    // From here on the walk may take what was read: only read's batch is
    // used, which the walk goes on with.
    return read != nullptr ? read->batch : nullptr;
}

void Pool::AwaitWork(std::unique_lock<std::mutex>& lock) {
    lock.lock();
    // A batch whose files have all been handed out has nothing left to do.
    std::erase_if(files_, [](const FileWork& work) { return work.Exhausted(); });
    fileBatches_.store(files_.size(), std::memory_order_relaxed);
    if (HasWork()) return;
    sleeping_.fetch_add(1, std::memory_order_relaxed);
    ready_.wait(lock, [this] { return HasWork(); });
    sleeping_.fetch_sub(1, std::memory_order_relaxed);
}

void Pool::Work() {
    for (;;) {
        FileWork files;
        std::shared_ptr<ReadAheadBatch> batch;
        std::list<Task>::iterator task;
        std::size_t index = 0;
        {
            std::unique_lock lock(mutex_, std::defer_lock);
            AwaitWork(lock);
            if (HasDirectoryWork()) {
                task = std::find_if(directories_.begin(), directories_.end(), [](const Task& waiting) { return !waiting.taken; });
                task->taken = true;
                directoriesQueued_.fetch_sub(1, std::memory_order_relaxed);
                batch = task->batch.lock();
                index = task->index;
                if (batch == nullptr) {
                    // Its listing is gone: the walk has passed it.
                    directories_.erase(task);
                    continue;
                }
            } else if (!files_.empty()) {
                files = files_.front();
            } else {
                continue;
            }
            if (WorthWaking(false)) ready_.notify_one();
        }
        if (batch == nullptr) {
            ReadFiles(*files.batch);
            continue;
        }
        const std::shared_ptr<ReadAheadBatch> read = ReadDirectory(*batch, index);
        {
            std::lock_guard lock(mutex_);
            // What the walk finds in the subdirectory comes before what
            // follows it.
            if (read != nullptr) HandOut(read, false, std::next(task));
            directories_.erase(task);
            if (WorthWaking(false)) ready_.notify_one();
        }
        // Its files are shared out like a batch's; this thread begins.
        if (read != nullptr) ReadFiles(*read);
    }
}

std::shared_ptr<ReadAheadBatch> Pool::Submit(int directory, dev_t device, const char* entries, std::size_t size,
                                             bool descending, bool more, std::shared_ptr<DirectoryRead> prepared) {
    const bool byName = ReadsByName(device);
    const Counts counts = CountEntries(entries, size, byName, descending);
    walked_ += counts.entries;
    if (prepared != nullptr) {
        // Read ahead: its files are next.
        std::lock_guard lock(mutex_);
        const auto at = std::find_if(files_.begin(), files_.end(),
                                     [&](const FileWork& work) { return work.batch == prepared->batch; });
        if (at != files_.end()) std::rotate(files_.begin(), at, std::next(at));
        return prepared->batch;
    }
    // The rest of the listing is read ahead where there is something to read
    // ahead in it.
    more = more && (byName || descending);
    // With one subdirectory at most and a few files the walk is at the
    // subdirectory as soon as a thread could be: handing them out costs more
    // than it saves. Below, the threads read on ahead of the walk.
    if ((counts.directories <= 1 && counts.files < FewFiles) || walked_ < FewEntries) return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!Start() || threads_.empty()) return nullptr;
    }
    // Only the walk and the threads that read its subdirectories hand out
    // batches; threads only end them.
    if (batches_.load(std::memory_order_relaxed) >= BatchBound) return nullptr;
    // A descriptor of its own, not a copy of the walk's: threads that share
    // one open file share its count of uses, which every call updates.
    UniqueFd fd(::openat(directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return nullptr;
    std::shared_ptr<ReadAheadBatch> batch =
        MakeBatch(std::move(fd), device, byName, descending, entries, size, counts, more);
    std::lock_guard lock(mutex_);
    // The walk goes into the first of its subdirectories next: they go in
    // front.
    HandOut(batch, true, directories_.begin());
    if (WorthWaking(true)) ready_.notify_one();
    return batch;
}

}  // namespace

ReadAheadBatch::~ReadAheadBatch() {
    for (std::size_t i = 0; i < directoryCount; ++i) {
        if (directories[i].read != nullptr) Helpers.Unpark(*directories[i].read);
    }
    if (rest.read != nullptr) Helpers.Unpark(*rest.read);
    if (fd.Valid()) Helpers.BatchDone();
}

std::shared_ptr<ReadAheadBatch> ReadAhead(int directory, dev_t device, const char* entries, std::size_t size,
                                          bool descending, bool more, std::shared_ptr<DirectoryRead> prepared) {
    return Helpers.Submit(directory, device, entries, size, descending, more, std::move(prepared));
}

bool TakeAhead(ReadAheadBatch&, FileAhead& ahead, NamedFile& file) { return Take(ahead, file); }

std::shared_ptr<DirectoryRead> TakeAhead(DirectoryAhead& ahead) {
    const unsigned char state = ahead.state.exchange(Passed, std::memory_order_acquire);
    if ((state != Ready && state != Held) || ahead.read == nullptr) return nullptr;
    Helpers.Unpark(*ahead.read);
    Helpers.Taken();
    return std::move(ahead.read);
}

const DirectoryRead* HoldAhead(DirectoryAhead& ahead) {
    unsigned char state = Ready;
    if (!ahead.state.compare_exchange_strong(state, Held, std::memory_order_acquire) && state != Held) return nullptr;
    return ahead.read.get();
}

bool IsReady(const DirectoryAhead& ahead) {
    const unsigned char state = ahead.state.load(std::memory_order_acquire);
    return state == Ready || state == Held;
}

}  // namespace os::posix
