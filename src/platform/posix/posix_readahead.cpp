// Read-ahead of a walk. While the walk goes through a directory in its own
// order, a few threads do the work it will come to next:
//  - the regular files of the batch of entries the walk is in, where files
//    are read by name (Samba's store): each is looked at, checked and its
//    streams listed as the walk would do it (LookAtByName);
//  - with a walk that goes into subdirectories, the subdirectories of that
//    batch, the nearest first: each is listed (its first batch of entries)
//    and its regular files read in the same way, so that the walk finds them
//    done when it gets there; on a disk, many of them are asked for at once.
// The walk takes what is ready when it comes to it, in its own order, and
// never waits for a thread: a file or subdirectory that no thread has
// finished it reads itself (a thread still at it has its result thrown
// away), and a file or subdirectory read ahead is taken only if the listing
// the walk reads itself holds the same entry (posix_search.cpp). So the
// report is the one the walk gives without the threads; they only do its
// work in parallel. A subdirectory the walk has passed is left alone, and a
// mount point is never read.
//
// The threads start with the first batch that has something to read ahead,
// where the process may use more than one processor and has descriptors to
// spare. They run at the walk's own priority: a thread that holds a lock the
// walk needs in the kernel (a directory being read, a block on its way from
// the disk) is never kept from running by other processes. Out of work, a
// thread sleeps until the walk hands out more. They read subdirectories
// first, the nearest to the walk first, then files: those of the walk's
// newest batch, then those of subdirectories read ahead, a few at a time so
// that new work of the walk's is taken up soon; a sleeping thread is woken
// only where there is more work than the threads awake take up. Where the
// walk is found to go faster alone (Pace), it hands out no batches until a
// trial finds otherwise; a batch of a few files and one subdirectory at most
// it keeps to itself. Each batch read ahead holds
// one descriptor of its directory until it is done; the files read ahead for
// subdirectories are bounded in number.
#include "posix_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

// Enough to keep a disk busy with requests; where the data is in memory, as
// many as there are processors to spare run at once.
constexpr unsigned Threads = 8;
constexpr std::size_t QueueBound = 1024;    // subdirectories waiting; the farthest are dropped
constexpr std::size_t BatchBound = 32;      // batches holding a descriptor
constexpr std::size_t ParkedBound = 16384;  // files read ahead for subdirectories not reached
// Subdirectories read ahead and not reached, two descriptors each; beyond
// them, one read ahead for a listing higher up gives way to one for the
// listing the walk is in, which it reaches sooner.
constexpr std::size_t ParkedDirectories = 32;
constexpr rlim_t DescriptorsToSpare = 256;  // the least open-files limit it runs with
constexpr std::size_t ListingRead = 32768;  // what one read of a subdirectory takes in
// Files a thread reads before it looks for work nearer the walk.
constexpr std::size_t FileShare = 16;
// A batch with fewer files and one subdirectory at most is not read ahead.
constexpr std::size_t FewFiles = 8;

// The states of a FileAhead and of a DirectoryAhead (Held: the walk uses
// what was read and will take it).
enum : unsigned char { Waiting, Working, Ready, Passed, Held };

// Files to read ahead, shared out among the threads: those of a batch, or
// those of a subdirectory read ahead (reached null), kept alive by owner.
struct FileWork {
    std::shared_ptr<void> owner;
    int fd = -1;
    dev_t device = 0;
    FilesAhead* files = nullptr;
    std::atomic<std::size_t>* next = nullptr;  // the next to be read
    const std::atomic<std::size_t>* reached = nullptr;
    bool Exhausted() const { return next->load(std::memory_order_relaxed) >= files->count; }
};

// A subdirectory to read ahead: entry index of batch.
struct Task {
    std::shared_ptr<ReadAheadBatch> batch;
    std::size_t index = 0;
};

// Whether the read-ahead speeds the walk up here: the walk's pace (entries
// per second) with it and without it, each measured over windows of the
// entries the walk reads, the one found slower tried again now and then. On
// a warm disk with few processors to spare, or a tree of small directories
// one below the other, the threads may cost the walk more than they save
// it; the walk then goes on alone until a trial finds otherwise. The
// clearer a trial's result, the longer until the next.
class Pace {
public:
    bool On() const { return on_; }
    // The walk has read a batch of entries.
    void Walked(std::size_t entries) {
        entries_ += entries;
        if (entries_ < Window) return;
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::max(std::chrono::duration<double>(now - start_).count(), 1e-6);
        const double rate = static_cast<double>(entries_) / seconds;
        rate_[on_] = rate_[on_] == 0 ? rate : (rate_[on_] + rate) / 2;
        entries_ = 0;
        start_ = now;
        // Until the walk alone has been measured, the read-ahead goes on.
        const bool better = rate_[0] == 0 || rate_[1] >= rate_[0];
        if (trial_) {
            const double margin = std::max(rate_[0], rate_[1]) / std::max(std::min(rate_[0], rate_[1]), 1e-6);
            trialEvery_ = margin > ClearMargin ? std::min(trialEvery_ * 2, MostBetweenTrials) : FewestBetweenTrials;
            trial_ = false;
            sinceTrial_ = 0;
        } else if (++sinceTrial_ >= trialEvery_) {
            trial_ = true;
            on_ = !better;
            return;
        }
        on_ = better;
    }

private:
    static constexpr std::size_t Window = 1024;
    static constexpr unsigned FewestBetweenTrials = 4, MostBetweenTrials = 64;
    static constexpr double ClearMargin = 1.5;
    bool on_ = true;
    bool trial_ = false;
    std::size_t entries_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    double rate_[2] = {0, 0};  // entries per second without and with
    unsigned sinceTrial_ = 0, trialEvery_ = FewestBetweenTrials;
};

// Lives as long as the process: its threads are ended by the process's end,
// and touch nothing but the pool and their own batches until then.
class Pool {
public:
    std::shared_ptr<ReadAheadBatch> Submit(int directory, dev_t device, const char* entries, std::size_t size,
                                           bool descending, std::shared_ptr<DirectoryRead> prepared);
    // Without the lock: the last holder of a batch may be a thread that
    // holds it.
    void BatchDone() { batches_.fetch_sub(1, std::memory_order_relaxed); }
    void Park(const DirectoryRead& read) {
        parked_.fetch_add(read.files.count, std::memory_order_relaxed);
        parkedDirectories_.fetch_add(1, std::memory_order_relaxed);
    }
    void Unpark(const DirectoryRead& read) {
        parked_.fetch_sub(read.files.count, std::memory_order_relaxed);
        parkedDirectories_.fetch_sub(1, std::memory_order_relaxed);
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
        std::deque<Task> dropped;
        dropped.swap(directories_);
        fileBatches_ = 0;
        directoriesQueued_ = 0;
        parkedReads_.clear();
        oldestParked_ = UINT64_MAX;
        frontGeneration_ = 0;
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
               (parkedDirectories_.load(std::memory_order_relaxed) < ParkedDirectories ||
                oldestParked_.load(std::memory_order_relaxed) < frontGeneration_.load(std::memory_order_relaxed));
    }
    // With the lock: whether there is more work waiting than the threads
    // awake take up (a subdirectory, or a share of some files, each), so
    // that one more is worth waking. A thread woken for nothing costs the
    // walk as much as the work it would have done.
    bool WorthWaking() const {
        if (sleeping_ == 0) return false;
        std::size_t waiting = HasDirectoryWork() ? directories_.size() : 0;
        for (const FileWork& work : files_) {
            const std::size_t next = work.next->load(std::memory_order_relaxed);
            if (next < work.files->count) waiting += (work.files->count - next + FileShare - 1) / FileShare;
        }
        return waiting > threads_.size() - sleeping_;
    }
    // With the lock: the front subdirectory may be read ahead; where as many
    // wait as may, one of a listing higher up gives way (in evicted).
    bool MayReadFront(std::shared_ptr<DirectoryRead>& evicted);
    void NoteFront() {
        frontGeneration_.store(directories_.empty() ? 0 : directories_.front().batch->generation, std::memory_order_relaxed);
    }
    void NoteOldest() {
        std::uint64_t oldest = UINT64_MAX;
        for (const ParkedRead& read : parkedReads_) oldest = std::min(oldest, read.generation);
        oldestParked_.store(oldest, std::memory_order_relaxed);
    }
    // Returns with the lock held and work waiting.
    void AwaitWork(std::unique_lock<std::mutex>& lock);
    void ReadDirectory(const Task& task);

    Pace pace_;  // the walk's only
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<FileWork> files_;                         // files to read, before subdirectories
    std::deque<Task> directories_;                       // the nearest in front
    std::atomic<std::size_t> fileBatches_{0};            // the sizes of files_
    std::atomic<std::size_t> directoriesQueued_{0};      // and of directories_
    std::atomic<std::size_t> parked_{0};                 // files read ahead for subdirectories
    std::atomic<std::size_t> parkedDirectories_{0};      // and the subdirectories
    // Where subdirectories were read ahead, some perhaps taken since.
    struct ParkedRead {
        std::weak_ptr<ReadAheadBatch> batch;
        std::uint64_t generation;
        std::size_t index;
    };
    std::vector<ParkedRead> parkedReads_;
    std::atomic<std::uint64_t> oldestParked_{UINT64_MAX};  // the least generation among them
    std::atomic<std::uint64_t> frontGeneration_{0};        // of the front subdirectory's batch
    std::uint64_t generations_ = 0;                        // batches handed out
    unsigned sleeping_ = 0;                              // threads waiting on ready_
    std::vector<std::thread> threads_;
    std::atomic<std::size_t> batches_{0};  // batches holding a descriptor
    bool started_ = false;
    bool unusable_ = false;
};

Pool& Helpers = *new Pool;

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

// The count regular files of a batch of entries (none for 0), with a copy
// of the batch.
void FilesOf(const char* entries, std::size_t size, std::size_t count, FilesAhead& files) {
    files.entries = std::make_unique_for_overwrite<char[]>(size);
    std::memcpy(files.entries.get(), entries, size);
    files.files = std::make_unique<FileAhead[]>(count);
    std::size_t index = 0;
    ForEachEntry(files.entries.get(), size, [&](unsigned char type, const char* name) {
        if (type == DT_REG && files.count < count) {
            files.files[files.count].name = name;
            files.files[files.count++].index = index;
        }
        ++index;
    });
}

std::size_t CountFiles(const char* entries, std::size_t size) {
    std::size_t count = 0;
    ForEachEntry(entries, size, [&](unsigned char type, const char*) { count += type == DT_REG ? 1 : 0; });
    return count;
}

// No file of files is read ahead any more.
void PassAll(FilesAhead& files) {
    for (std::size_t i = 0; i < files.count; ++i) files.files[i].state.store(Passed, std::memory_order_relaxed);
}

// Takes a file read ahead if it is ready, once only: a file the walk opens
// again it reads again.
bool Take(FileAhead& ahead, NamedFile& file) {
    if (ahead.state.exchange(Passed, std::memory_order_acquire) != Ready) return false;
    file = std::move(ahead.file);
    return true;
}

// Gives the walk's batch the files its subdirectory was read ahead with that
// are ready, where the two hold the same entry: each is ready then. The rest,
// a file being read too, are read again for the batch: a walk that waited
// for each would only follow the thread reading them.
void TakePrepared(FilesAhead& files, FilesAhead& prepared) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < files.count && at < prepared.count; ++i) {
        FileAhead& file = files.files[i];
        while (at < prepared.count && prepared.files[at].index < file.index) ++at;
        if (at == prepared.count) break;
        FileAhead& ahead = prepared.files[at];
        if (ahead.index != file.index || std::strcmp(ahead.name, file.name) != 0) continue;
        if (Take(ahead, file.file)) file.state.store(Ready, std::memory_order_relaxed);
    }
    PassAll(prepared);
}

// Reads a file ahead, unless it has been begun or passed.
void ReadFile(int directory, dev_t device, FileAhead& file) {
    unsigned char state = Waiting;
    if (!file.state.compare_exchange_strong(state, Working, std::memory_order_acquire)) return;
    LookAtByName(directory, file.name, device, file.file);
    state = Working;
    file.state.compare_exchange_strong(state, Ready, std::memory_order_release);
}

// Reads files that the walk has neither reached nor taken, one at a time
// beside the other threads, until none is left.
void ReadFiles(const FileWork& work) {
    for (std::size_t n = 0; n < FileShare; ++n) {
        const std::size_t i = work.next->fetch_add(1, std::memory_order_relaxed);
        if (i >= work.files->count) return;
        FileAhead& file = work.files->files[i];
        if (work.reached == nullptr || file.index >= work.reached->load(std::memory_order_relaxed)) {
            ReadFile(work.fd, work.device, file);
        }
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

// Begins the listing of a subdirectory as the walk would (posix_search.cpp):
// the result waits in the batch for the walk. Where its files are read by
// name, reads them next, while the walk may already have taken the listing.
void Pool::ReadDirectory(const Task& task) {
    ReadAheadBatch& batch = *task.batch;
    DirectoryAhead& ahead = batch.directories[task.index];
    if (ahead.index < batch.reached.load(std::memory_order_relaxed)) return;
    unsigned char state = Waiting;
    if (!ahead.state.compare_exchange_strong(state, Working, std::memory_order_acquire)) return;
    // The walk never enters a mount point, nor does its read-ahead.
    ahead.mountPoint = IsMountPoint(batch.fd.Get(), ahead.name, batch.device, ahead.device);
    auto read = std::make_shared<DirectoryRead>();
    if (!ahead.mountPoint) {
        read->listing.Reset(OpenListedDirectory(batch.fd.Get(), ahead.name, batch.device, true));
    }
    static thread_local std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(ListingRead);
    ssize_t got = read->listing.Valid() ? ::getdents64(read->listing.Get(), buffer.get(), ListingRead) : -1;
    if (got > 0) read->shared.Reset(::openat(read->listing.Get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (read->shared.Valid()) {
        // Mostly the first read took in the whole directory: where there is
        // room for more, one more read finds its end.
        read->size = static_cast<std::size_t>(got);
        if (read->size <= ListingRead / 2) {
            got = ::getdents64(read->listing.Get(), buffer.get() + read->size, ListingRead - read->size);
            if (got >= 0) read->size += static_cast<std::size_t>(got);
            read->complete = got == 0;
        }
        if (batch.byName && ::fstat(read->listing.Get(), &read->info) == 0) {
            read->own = ListSambaStreams(read->listing.Get(), nullptr);
            read->ownListed = true;
        }
        FilesOf(buffer.get(), read->size, batch.byName ? CountFiles(buffer.get(), read->size) : 0, read->files);
        ahead.read = read;
        Park(*read);
    } else {
        read.reset();
    }
    const dev_t device = ahead.device;
    state = Working;
    if (!ahead.state.compare_exchange_strong(state, Ready, std::memory_order_release)) {
        // The walk came first and reads it itself.
        if (read != nullptr) Unpark(*read);
        ahead.read.reset();
        return;
    }
    if (read == nullptr) return;
    // From here on the walk may take what was read: only read itself is used.
    // Its files are shared out like a batch's.
    FileWork work{read, read->shared.Get(), device, &read->files, &read->nextFile, nullptr};
    {
        std::lock_guard lock(mutex_);
        parkedReads_.push_back(ParkedRead{task.batch, batch.generation, task.index});
        NoteOldest();
        if (!work.Exhausted()) {
            files_.push_back(work);
            fileBatches_.store(files_.size(), std::memory_order_relaxed);
            if (WorthWaking()) ready_.notify_one();
        }
    }
    ReadFiles(work);
}

void Pool::AwaitWork(std::unique_lock<std::mutex>& lock) {
    lock.lock();
    // A batch whose files have all been handed out has nothing left to do.
    std::erase_if(files_, [](const FileWork& work) { return work.Exhausted(); });
    fileBatches_.store(files_.size(), std::memory_order_relaxed);
    if (HasWork()) return;
    ++sleeping_;
    ready_.wait(lock, [this] { return HasWork(); });
    --sleeping_;
}

bool Pool::MayReadFront(std::shared_ptr<DirectoryRead>& evicted) {
    if (parkedDirectories_.load(std::memory_order_relaxed) < ParkedDirectories) return true;
    const std::uint64_t front = directories_.front().batch->generation;
    // The farthest from the walk: the highest of the listings, its last entry.
    std::shared_ptr<ReadAheadBatch> batch;
    std::size_t chosen = parkedReads_.size();
    for (std::size_t i = 0; i < parkedReads_.size();) {
        std::shared_ptr<ReadAheadBatch> owner = parkedReads_[i].batch.lock();
        if (owner == nullptr || owner->directories[parkedReads_[i].index].state.load() != Ready) {
            parkedReads_[i] = parkedReads_.back();  // gone or taken
            parkedReads_.pop_back();
            if (chosen == parkedReads_.size()) chosen = i;
            continue;
        }
        const ParkedRead& read = parkedReads_[i];
        if (read.generation < front &&
            (batch == nullptr || read.generation < parkedReads_[chosen].generation ||
             (read.generation == parkedReads_[chosen].generation && read.index > parkedReads_[chosen].index))) {
            batch = std::move(owner);
            chosen = i;
        }
        ++i;
    }
    if (batch != nullptr) {
        DirectoryAhead& ahead = batch->directories[parkedReads_[chosen].index];
        unsigned char state = Ready;
        if (ahead.state.compare_exchange_strong(state, Working, std::memory_order_acquire)) {
            evicted = std::move(ahead.read);
            Unpark(*evicted);
            PassAll(evicted->files);
            state = Working;
            ahead.state.compare_exchange_strong(state, Ready, std::memory_order_release);
        }
        parkedReads_[chosen] = parkedReads_.back();
        parkedReads_.pop_back();
    }
    NoteOldest();
    return batch != nullptr;
}

void Pool::Work() {
    for (;;) {
        FileWork files;
        Task task;
        std::shared_ptr<DirectoryRead> evicted;  // closed after the lock
        {
            std::unique_lock lock(mutex_, std::defer_lock);
            AwaitWork(lock);
            if (!directories_.empty() && parked_.load(std::memory_order_relaxed) < ParkedBound && MayReadFront(evicted)) {
                task = std::move(directories_.front());
                directories_.pop_front();
                directoriesQueued_.store(directories_.size(), std::memory_order_relaxed);
                NoteFront();
            } else if (!files_.empty()) {
                files = files_.front();
            } else {
                continue;
            }
            // The walk wakes one thread; each wakes the next while work is left.
            if (WorthWaking()) ready_.notify_one();
        }
        if (files.files == nullptr) {
            evicted.reset();
            ReadDirectory(task);
            continue;
        }
        ReadFiles(files);
    }
}

std::shared_ptr<ReadAheadBatch> Pool::Submit(int directory, dev_t device, const char* entries, std::size_t size,
                                             bool descending, std::shared_ptr<DirectoryRead> prepared) {
    const bool byName = ReadsByName(device);
    std::size_t entryCount = 0, fileCount = 0, directoryCount = 0;
    ForEachEntry(entries, size, [&](unsigned char type, const char* name) {
        ++entryCount;
        fileCount += type == DT_REG ? 1 : 0;
        directoryCount += descending && type == DT_DIR && !IsDotName(name) ? 1 : 0;
    });
    pace_.Walked(entryCount);
    if (!byName) fileCount = 0;
    // With one subdirectory at most and a few files the walk is at the
    // subdirectory as soon as a thread could be: handing them out costs more
    // than it saves.
    if ((directoryCount <= 1 && fileCount < FewFiles) || !pace_.On()) return nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!Start() || threads_.empty()) return nullptr;
    }
    // Only the walk hands out batches; threads only end them.
    if (batches_.load(std::memory_order_relaxed) >= BatchBound) return nullptr;
    auto batch = std::make_shared<ReadAheadBatch>();
    batch->device = device;
    batch->byName = byName;
    // A descriptor of its own, not a copy of the walk's: threads that share
    // one open file share its count of uses, which every call updates. The
    // thread that read a subdirectory ahead may still use the one it read
    // with.
    if (prepared != nullptr) {
        batch->fd.Reset(::fcntl(prepared->shared.Get(), F_DUPFD_CLOEXEC, 0));
    } else {
        batch->fd.Reset(::openat(directory, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!batch->fd.Valid()) return nullptr;
    batches_.fetch_add(1, std::memory_order_relaxed);
    bool filesWaiting = false;
    if (fileCount > 0) {
        FilesOf(entries, size, fileCount, batch->files);
        if (prepared != nullptr) TakePrepared(batch->files, prepared->files);
        filesWaiting = std::any_of(batch->files.files.get(), batch->files.files.get() + fileCount, [](const FileAhead& file) {
            return file.state.load(std::memory_order_relaxed) == Waiting;
        });
    }
    if (directoryCount > 0) {
        batch->directories = std::make_unique<DirectoryAhead[]>(directoryCount);
        const char* names = batch->files.entries != nullptr ? batch->files.entries.get() : nullptr;
        if (names == nullptr) {
            batch->files.entries = std::make_unique_for_overwrite<char[]>(size);
            std::memcpy(batch->files.entries.get(), entries, size);
            names = batch->files.entries.get();
        }
        std::size_t index = 0;
        ForEachEntry(names, size, [&](unsigned char type, const char* name) {
            if (type == DT_DIR && !IsDotName(name)) {
                batch->directories[batch->directoryCount].name = name;
                batch->directories[batch->directoryCount++].index = index;
            }
            ++index;
        });
    }
    std::lock_guard lock(mutex_);
    batch->generation = ++generations_;
    if (filesWaiting) {
        files_.push_front(FileWork{batch, batch->fd.Get(), device, &batch->files, &batch->nextFile, &batch->reached});
        fileBatches_.store(files_.size(), std::memory_order_relaxed);
    }
    if (directoryCount > 0) {
        // The walk goes into the first of them next: it goes in front.
        for (std::size_t i = directoryCount; i-- > 0;) directories_.push_front(Task{batch, i});
        while (directories_.size() > QueueBound) directories_.pop_back();
        directoriesQueued_.store(directories_.size(), std::memory_order_relaxed);
        NoteFront();
    }
    if (WorthWaking()) ready_.notify_one();
    return batch;
}

}  // namespace

ReadAheadBatch::~ReadAheadBatch() {
    for (std::size_t i = 0; i < directoryCount; ++i) {
        if (directories[i].read != nullptr) Helpers.Unpark(*directories[i].read);
    }
    if (fd.Valid()) Helpers.BatchDone();
}

std::shared_ptr<ReadAheadBatch> ReadAhead(int directory, dev_t device, const char* entries, std::size_t size,
                                          bool descending, std::shared_ptr<DirectoryRead> prepared) {
    return Helpers.Submit(directory, device, entries, size, descending, std::move(prepared));
}

bool TakeAhead(ReadAheadBatch&, FileAhead& ahead, NamedFile& file) { return Take(ahead, file); }

std::shared_ptr<DirectoryRead> TakeAhead(DirectoryAhead& ahead) {
    const unsigned char state = ahead.state.exchange(Passed, std::memory_order_acquire);
    if ((state != Ready && state != Held) || ahead.read == nullptr) return nullptr;
    Helpers.Unpark(*ahead.read);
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
