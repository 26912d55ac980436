// Directory search over readdir().
//
// A pattern ending in "\*" lists the directory, "." and ".." included, in the
// order readdir() gives; any other pattern looks up that one name. The
// attributes come from the entry's type, with one fstatat() only where the
// file system does not tell the type or the entry is a symbolic link: a link
// is FILE_ATTRIBUTE_REPARSE_POINT, together with FILE_ATTRIBUTE_DIRECTORY
// when it points to a directory. A directory that is the root of a mount, or
// on another device than the directory it is listed in, is a mount point:
// FILE_ATTRIBUTE_REPARSE_POINT too. There are no short names, and sizes and
// times are not filled in.
//
// The entry a search returned last is remembered with its directory's
// descriptor and its Linux name: the path the caller builds from it (the
// pattern's directory and the entry's name) is opened from there, without
// parsing the path again. Searches keep their directory open while they are
// among the last few opened; an older one closes it and keeps its place, and
// reopens where it was when it is asked for its next entry, so that a walk
// holds a few descriptors however deep it goes.
//
// A directory that can be read but not entered gives ERROR_ACCESS_DENIED
// when its listing starts; a read that fails midway gives the code of its
// error.
//
// cFileName holds 259 units. A Linux name never needs more (its units are no
// more than its bytes, at most 255); a file system that gives a longer one
// has it cut to 258 units followed by a lone high surrogate, which no Linux
// name converts to, so that opening the entry fails with ERROR_INVALID_NAME
// instead of reaching another object.
#include "posix_backend.h"

#include "../image/image_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x2000
#endif

namespace os {

namespace posix {

namespace {

constexpr std::size_t NameCapacity = 259;  // units of cFileName before its zero
constexpr char16_t CutMark = 0xD800;
// Listings that keep their directory open at one time.
constexpr std::size_t OpenListingBudget = 16;
// What one read of a directory takes in.
constexpr std::size_t ListingBuffer = 32768;

// Where a listing's directory is: a directory reached by a path (the root of
// a chain), or an entry of the directory above, as the caller names it and
// as Linux does. A chain costs its names once, however deep it goes.
struct Place {
    std::shared_ptr<const Place> parent;
    std::u16string text;      // the root's whole prefix, or the entry's name and "\"
    std::string name;         // the entry's Linux name (empty for the root)
    LinuxPath path;           // the root's Linux path (empty below it)
    std::size_t length = 0;   // units of the whole prefix
};

// The whole prefix of the place last asked for: the pattern less its "*".
struct {
    std::shared_ptr<const Place> owner;
    std::u16string text;
} Prefix;

const std::u16string& PrefixOf(const std::shared_ptr<const Place>& place) {
    if (Prefix.owner == place) return Prefix.text;
    // Mostly the place is above the last one: its prefix is the start of that.
    for (const Place* below = Prefix.owner.get(); below != nullptr; below = below->parent.get()) {
        if (below == place.get()) {
            Prefix.text.resize(place->length);
            Prefix.owner = place;
            return Prefix.text;
        }
    }
    std::vector<const Place*> chain;
    for (const Place* at = place.get(); at != nullptr; at = at->parent.get()) chain.push_back(at);
    Prefix.text.clear();
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) Prefix.text += (*at)->text;
    Prefix.owner = place;
    return Prefix.text;
}

// The Linux path of the place last reopened. Listings mostly reopen on the
// way back up: the path of the place above is the start of the last one.
struct {
    std::shared_ptr<const Place> owner;
    LinuxPath path;
} Reopened;

const LinuxPath& PathOf(const std::shared_ptr<const Place>& place) {
    if (Reopened.owner == place) return Reopened.path;
    std::size_t up = 0;
    for (const Place* below = Reopened.owner.get(); below != nullptr; below = below->parent.get(), ++up) {
        if (below == place.get()) {
            for (; up > 0; --up) Reopened.path.Pop();
            Reopened.owner = place;
            return Reopened.path;
        }
    }
    std::vector<const Place*> chain;
    const Place* root = place.get();
    for (; root->parent != nullptr; root = root->parent.get()) chain.push_back(root);
    Reopened.path = root->path;
    for (auto at = chain.rbegin(); at != chain.rend(); ++at) Reopened.path.Append((*at)->name);
    Reopened.owner = place;
    return Reopened.path;
}

struct SearchObject;

// The listings whose directory is open, the oldest first.
std::vector<SearchObject*> OpenListings;

// Whether the walk goes into subdirectories: only then is there anything to
// read ahead.
bool Descending = false;

struct SearchObject final : Object {
    SearchObject() : Object(Kind::Search) {}
    ~SearchObject() override;

    bool listing = false;                  // false for the lookup of one name
    std::shared_ptr<const Place> place;
    UniqueFd fd;                           // invalid while the listing is closed
    dev_t device = 0;                      // the directory's device
    ino_t inode = 0;                       // and its inode: a reopen finds the same
    std::uint64_t position = 0;            // where the next read goes on
    std::unique_ptr<char[]> buffer;        // entries read and not yet returned
    std::size_t filled = 0, next = 0;
    std::shared_ptr<ReadAheadBatch> readAhead;  // the buffer's entries read ahead
    std::shared_ptr<DirectoryRead> prepared;  // its first buffer, read ahead
    bool complete = false;                 // the buffer holds the last entries
    std::size_t returned = 0;              // entries of the buffer returned
    std::size_t filesTaken = 0;            // files and subdirectories of
    std::size_t directoriesTaken = 0;      // readAhead the walk came to
};

// The last entry a search returned.
struct {
    SearchObject* search = nullptr;
    std::u16string wideName;  // cFileName as filled
    std::string name;         // the Linux name
    bool directory = false;
    bool link = false;        // a symbolic link
    bool entered = false;     // a directory that is no link and no mount point
    bool changed = false;     // not the directory listed any more, and said so
    dev_t device = 0;         // the entry's device, for a directory
    FileAhead* ahead = nullptr;  // where a file was read ahead
    DirectoryAhead* directoryAhead = nullptr;  // where a subdirectory was
} Last;

void Detach(SearchObject& search) {
    OpenListings.erase(std::find(OpenListings.begin(), OpenListings.end(), &search));
    search.fd.Reset();
    search.buffer.reset();
    search.readAhead.reset();
    search.filled = search.next = 0;
    search.complete = false;  // what is left is read again
}

SearchObject::~SearchObject() {
    if (Last.search == this) Last.search = nullptr;
    if (fd.Valid()) Detach(*this);
}

SearchObject* AsSearch(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    Object* object = static_cast<Object*>(handle);
    return object->kind == Object::Kind::Search ? static_cast<SearchObject*>(object) : nullptr;
}

// Closes the directories of the oldest listings beyond the budget; each goes
// on where it stopped.
void KeepWithinBudget() {
    while (OpenListings.size() >= OpenListingBudget) Detach(*OpenListings.front());
}

// Takes an open directory descriptor as the search's listing.
void Attach(SearchObject& search, UniqueFd fd) {
    KeepWithinBudget();
    search.fd = std::move(fd);
    search.buffer = std::make_unique_for_overwrite<char[]>(ListingBuffer);
    OpenListings.push_back(&search);
}

// Reopens a closed listing where it stopped: its path must lead to the same
// directory, or the listing ends with ERROR_DIRECTORY.
bool Reopen(SearchObject& search) {
    const LinuxPath& path = PathOf(search.place);
    const int directory = OpenDirectory(path, path.Count());
    if (directory < 0) {
        FailFromErrno();
        return false;
    }
    UniqueFd fd(OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) < 0) {
        FailFromErrno();
        return false;
    }
    if (info.st_dev != search.device || info.st_ino != search.inode) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (::lseek(fd.Get(), static_cast<off_t>(search.position), SEEK_SET) < 0) {
        FailFromErrno();
        return false;
    }
    Attach(search, std::move(fd));
    return true;
}

}  // namespace

DWORD EntryAttributes(int directory, const char* name, unsigned char type) {
    if (type == DT_DIR) return FILE_ATTRIBUTE_DIRECTORY;
    if (type != DT_LNK && type != DT_UNKNOWN) return FILE_ATTRIBUTE_ARCHIVE;
    struct stat info {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) < 0) return FILE_ATTRIBUTE_ARCHIVE;
        if (!S_ISLNK(info.st_mode)) return AttributesOf(info.st_mode);
    }
    DWORD attributes = FILE_ATTRIBUTE_REPARSE_POINT;
    if (::fstatat(directory, name, &info, 0) == 0 && S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    return attributes;
}

namespace {

// The Windows form of a name in cFileName and in wide; false when it had to
// be cut.
bool FillName(std::string_view name, char16_t (&target)[260], std::u16string& wide) {
    wide.clear();
    NameToWindows(name, wide);
    bool whole = true;
    if (wide.size() > NameCapacity) {
        std::size_t keep = NameCapacity - 1;
        if (wide[keep - 1] >= 0xD800 && wide[keep - 1] <= 0xDBFF) --keep;  // not half a pair
        wide.resize(keep);
        wide += CutMark;
        whole = false;
    }
    std::memcpy(target, wide.data(), wide.size() * sizeof(char16_t));
    target[wide.size()] = 0;
    return whole;
}

void FillEntry(SearchObject& search, const char* name, unsigned char type, WIN32_FIND_DATAW& data) {
    const int directory = search.fd.Get();
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = EntryAttributes(directory, name, type);
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    Last.search = nullptr;
    Last.device = search.device;
    Last.ahead = nullptr;
    Last.directoryAhead = nullptr;
    if (ReadAheadBatch* batch = search.readAhead.get(); batch != nullptr) {
        const std::size_t index = search.returned - 1;
        if (search.filesTaken < batch->files.count && batch->files.files[search.filesTaken].index == index) {
            Last.ahead = &batch->files.files[search.filesTaken++];
        } else if (search.directoriesTaken < batch->directoryCount &&
                   batch->directories[search.directoriesTaken].index == index) {
            Last.directoryAhead = &batch->directories[search.directoriesTaken++];
        }
    }
    const bool dots = IsDotName(name);
    if (data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY && !dots) {
        const bool ready = Last.directoryAhead != nullptr && IsReady(*Last.directoryAhead);
        if (ready) Last.device = Last.directoryAhead->device;
        if (ready ? Last.directoryAhead->mountPoint : IsMountPoint(directory, name, search.device, Last.device)) {
            data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
    }
    if (!FillName(name, data.cFileName, Last.wideName) || dots) return;
    Last.search = &search;
    Last.name.assign(name);
    Last.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    Last.link = link;
    Last.entered = data.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY;
    Last.changed = false;
}

// The next entry of a listing; false at its end (ERROR_NO_MORE_FILES) or on
// a failure (its code).
bool NextEntry(SearchObject& search, WIN32_FIND_DATAW& data) {
    if (!search.fd.Valid() && !Reopen(search)) return false;
    if (search.next >= search.filled) {
        ssize_t got = 0;
        // The first batch, or the rest of the listing, where it was read ahead.
        std::shared_ptr<DirectoryRead> prepared = std::move(search.prepared);
        if (prepared == nullptr && search.readAhead != nullptr && search.readAhead->restAhead) {
            prepared = TakeAhead(search.readAhead->rest);
        }
        if (prepared != nullptr) {
            // With a descriptor positioned after it (the first one's is the
            // listing's already).
            got = static_cast<ssize_t>(prepared->size);
            std::memcpy(search.buffer.get(), prepared->batch->files.entries.get(), prepared->size);
            search.complete = prepared->complete;
            if (prepared->listing.Valid()) search.fd = std::move(prepared->listing);
        } else if (!search.complete) {
            do {
                got = ::getdents64(search.fd.Get(), search.buffer.get(), ListingBuffer);
            } while (got < 0 && errno == EINTR);
        }
        if (got <= 0) {
            SetLastError(got == 0 ? ERROR_NO_MORE_FILES : ErrorFromErrno(errno));
            return false;
        }
        search.filled = static_cast<std::size_t>(got);
        search.next = 0;
        search.returned = 0;
        search.filesTaken = search.directoriesTaken = 0;
        search.readAhead = ReadAhead(search.fd.Get(), search.device, search.buffer.get(), search.filled, Descending,
                                     !search.complete, std::move(prepared));
    }
    dirent64 entry;
    std::memcpy(&entry, search.buffer.get() + search.next, offsetof(dirent64, d_name));
    const char* name = search.buffer.get() + search.next + offsetof(dirent64, d_name);
    search.next += entry.d_reclen;
    search.position = static_cast<std::uint64_t>(entry.d_off);
    ++search.returned;
    if (search.readAhead != nullptr) search.readAhead->reached.store(search.returned, std::memory_order_relaxed);
    FillEntry(search, name, entry.d_type, data);
    return true;
}

// Starts the listing of a directory open as fd.
HANDLE StartListing(std::unique_ptr<SearchObject> search, UniqueFd fd, WIN32_FIND_DATAW& data) {
    search->listing = true;
    Attach(*search, std::move(fd));
    if (!NextEntry(*search, data)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<Object*>(search.release());
}

// The listing of a directory reached by its path.
HANDLE StartListing(std::u16string_view pattern, LinuxPath path, WIN32_FIND_DATAW& data) {
    const int directory = OpenDirectory(path, path.Count());
    if (directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    UniqueFd fd(OpenAt(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) < 0) {
        FailFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    auto place = std::make_shared<Place>();
    place->text = pattern.substr(0, pattern.size() - 1);
    place->length = place->text.size();
    place->path = std::move(path);
    auto search = std::make_unique<SearchObject>();
    search->place = std::move(place);
    search->device = info.st_dev;
    search->inode = info.st_ino;
    return StartListing(std::move(search), std::move(fd), data);
}

// The listing of the last entry found, a directory named as pattern: opened
// from the directory it was found in, as the listing gave it. An entry that
// had its error line when its own streams were opened is not listed.
HANDLE StartListingOfLast(std::u16string_view pattern, WIN32_FIND_DATAW& data) {
    if (Last.changed) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!Descending) {
        // The first step down: the subdirectories beside this one are read
        // ahead from now on.
        Descending = true;
        SearchObject& above = *Last.search;
        above.readAhead =
            ReadAhead(above.fd.Get(), above.device, above.buffer.get(), above.filled, true, !above.complete, nullptr);
        above.filesTaken = above.directoriesTaken = 0;
        if (ReadAheadBatch* batch = above.readAhead.get(); batch != nullptr) {
            batch->reached.store(above.returned, std::memory_order_relaxed);
            while (above.filesTaken < batch->files.count && batch->files.files[above.filesTaken].index < above.returned) {
                ++above.filesTaken;
            }
            while (above.directoriesTaken < batch->directoryCount &&
                   batch->directories[above.directoriesTaken].index < above.returned) {
                ++above.directoriesTaken;
            }
        }
    }
    // Begun by the read-ahead, or else here.
    std::shared_ptr<DirectoryRead> prepared = Last.directoryAhead != nullptr ? TakeAhead(*Last.directoryAhead) : nullptr;
    UniqueFd fd;
    if (prepared != nullptr) {
        fd = std::move(prepared->listing);
    } else {
        const int parent = Last.search->fd.Get();
        fd.Reset(OpenListedDirectory(parent, Last.name.c_str(), Last.search->device, true));
        if (!fd.Valid() && (errno == EMFILE || errno == ENFILE)) {
            GiveBackSpareDescriptors(parent);
            fd.Reset(OpenListedDirectory(parent, Last.name.c_str(), Last.search->device, true));
        }
        if (!fd.Valid()) {
            SetLastError(ListedDirectoryError(errno));
            return INVALID_HANDLE_VALUE;
        }
    }
    // A reopen must find this directory.
    struct stat info {};
    if (::fstat(fd.Get(), &info) < 0) {
        FailFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    auto place = std::make_shared<Place>();
    place->parent = Last.search->place;
    place->text = Last.wideName + u'\\';
    place->name = Last.name;
    place->length = pattern.size() - 1;
    Prefix.owner = place;
    Prefix.text.assign(pattern.substr(0, pattern.size() - 1));
    auto search = std::make_unique<SearchObject>();
    search->place = std::move(place);
    search->device = Last.device;
    search->inode = info.st_ino;
    search->prepared = std::move(prepared);
    return StartListing(std::move(search), std::move(fd), data);
}

// The lookup of one name: fills the attributes and returns the Linux name.
bool LookUp(const LinuxPath& path, DWORD& attributes, struct stat& info, std::string& name) {
    if (path.Count() == 0 || path.trailingSeparator) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const int directory = OpenDirectory(path, path.Count() - 1);
    if (directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return false;
    }
    name = ComponentString(path, path.Count() - 1);
    if (::fstatat(directory, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
        FailFromErrno();
        return false;
    }
    attributes = EntryAttributes(directory, name.c_str(), S_ISLNK(info.st_mode) ? DT_LNK : S_ISDIR(info.st_mode) ? DT_DIR : DT_REG);
    return true;
}

}  // namespace

int OpenListedDirectory(int parent, const char* name, dev_t device, bool enter) {
    UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct statx info {};
    if (!fd.Valid() || ::statx(fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE, &info) < 0) return -1;
    const bool mountRoot =
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    if (makedev(info.stx_dev_major, info.stx_dev_minor) != device || mountRoot) {
        errno = ENOTDIR;
        return -1;
    }
    // Entered: a look-up inside it needs the right to search it.
    if (enter && ::faccessat(fd.Get(), ".", X_OK, AT_EACCESS) < 0) return -1;
    return fd.Release();
}

DWORD ListedDirectoryError(int error) { return error == ENOTDIR ? ERROR_DIRECTORY : PathErrorFromErrno(error); }

bool IsMountPoint(int directory, const char* name, dev_t device, dev_t& entryDevice) {
    struct statx info {};
    if (::statx(directory, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &info) < 0) {
        entryDevice = device;
        return false;
    }
    entryDevice = makedev(info.stx_dev_major, info.stx_dev_minor);
    return entryDevice != device ||
           ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0);
}


void CloseIdleListings(int keep) {
    for (std::size_t i = OpenListings.size(); i-- > 0;) {
        if (OpenListings[i]->fd.Get() != keep) Detach(*OpenListings[i]);
    }
}

bool FoundEntryPlace(std::u16string_view path, FoundPlace& place) {
    if (Last.search == nullptr || !Last.search->fd.Valid()) return false;
    const std::u16string& name = Last.wideName;
    const std::size_t start = Last.search->place->length;
    if (path.size() < start + name.size() || path.substr(start, name.size()) != name) return false;
    const std::u16string_view rest = path.substr(start + name.size());
    if (!rest.empty() && rest != u"\\") return false;
    if (std::memcmp(path.data(), PrefixOf(Last.search->place).data(), start * sizeof(char16_t)) != 0) return false;
    place.directory = Last.search->fd.Get();
    place.name = &Last.name;
    place.trailingSeparator = !rest.empty();
    place.file = !Last.directory;
    place.link = Last.link;
    place.entered = Last.entered;
    place.device = Last.device;
    place.ahead = Last.ahead;
    place.batch = Last.search->readAhead.get();
    place.directoryAhead = Last.directoryAhead;
    return true;
}

void FoundEntryChanged() { Last.changed = true; }

}  // namespace posix

using namespace posix;

HANDLE FindFirstFileW(const char16_t* lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
    const std::u16string_view pattern = lpFileName != nullptr ? std::u16string_view(lpFileName) : std::u16string_view();
    FoundPlace place;
    if (Last.entered && pattern.ends_with(u"\\*") && FoundEntryPlace(pattern.substr(0, pattern.size() - 1), place)) {
        return StartListingOfLast(pattern, *lpFindFileData);
    }
    LinuxPath path;
    const DWORD error = ParsePath(pattern, path, true);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (HANDLE inImage; image::FindFirstFile(path, *lpFindFileData, inImage)) return inImage;
    if (path.wildcard) return StartListing(pattern, std::move(path), *lpFindFileData);
    DWORD attributes = 0;
    struct stat info {};
    std::string name;
    if (!LookUp(path, attributes, info, name)) return INVALID_HANDLE_VALUE;
    *lpFindFileData = WIN32_FIND_DATAW{};
    lpFindFileData->dwFileAttributes = attributes;
    std::u16string wide;
    FillName(name, lpFindFileData->cFileName, wide);
    return static_cast<Object*>(new SearchObject);
}

HANDLE FindFirstFileA(const char* lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
    LinuxPath path;
    const DWORD error = ParsePath(NarrowToWide(lpFileName), path);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    DWORD attributes = 0;
    struct stat info {};
    std::string name;
    if (!LookUp(path, attributes, info, name)) return INVALID_HANDLE_VALUE;
    *lpFindFileData = WIN32_FIND_DATAA{};
    lpFindFileData->dwFileAttributes = attributes;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    lpFindFileData->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    lpFindFileData->nFileSizeLow = static_cast<DWORD>(size);
    lpFindFileData->ftLastWriteTime = FileTimeOf(info.st_mtim);
    std::u16string wide;
    NameToWindows(name, wide);
    // The 8-bit name, cut at a character's end where it needs more than 259 bytes.
    for (std::size_t units = wide.size(); units > 0; --units) {
        const int length = WideCharToMultiByte(wide.data(), static_cast<int>(units), lpFindFileData->cFileName,
                                               sizeof lpFindFileData->cFileName - 1);
        if (length > 0) break;
    }
    return static_cast<Object*>(new SearchObject);
}

BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
    if (image::Owns(hFindFile)) return image::FindNextFile(hFindFile, *lpFindFileData);
    SearchObject* search = AsSearch(hFindFile);
    if (search == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!search->listing) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    return NextEntry(*search, *lpFindFileData) ? 1 : 0;
}

BOOL FindClose(HANDLE hFindFile) {
    if (image::Owns(hFindFile)) return image::Close(hFindFile);
    SearchObject* search = AsSearch(hFindFile);
    if (search == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete search;
    return 1;
}

}  // namespace os
