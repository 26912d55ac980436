// Files: opening for reading and writing, reading, writing, information, and
// closing handles.
//
// An object opened for reading is looked at before it is opened: a special
// file (FIFO, socket, device) is never opened, so that a walk neither blocks
// nor touches a device; its handle has no descriptor and reports an empty
// main stream. A regular file that a walk found on a device whose streams are
// in Samba's store is not opened at all where the kernel reads attributes by
// a name relative to a directory (listxattrat, getxattrat; Linux 6.13): an
// access check gives the answer the open would, and its streams are read by
// its name, by the walk or ahead of it (posix_readahead.cpp). Everything else
// opens read-only, non-blocking and never as a controlling terminal; a symbolic link is followed to its target, as an
// open without FILE_FLAG_OPEN_REPARSE_POINT does on Windows, and with that
// flag the link itself is opened (posix_streams.cpp gives its streams). A
// directory opens only with FILE_FLAG_BACKUP_SEMANTICS.
#include "posix_backend.h"

#include "../image/image_backend.h"

#include <fcntl.h>
#include <unistd.h>

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>

namespace os {

namespace posix {

namespace {

bool IsSpecial(mode_t mode) { return !S_ISREG(mode) && !S_ISDIR(mode); }

HANDLE ToHandle(std::unique_ptr<FileObject> file) { return static_cast<Object*>(file.release()); }

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Where an object is: the descriptor of its directory and its name there
// ("." for the root, which has no parent).
struct Place {
    int directory = -1;
    std::string name;
};

// Devices whose streams are known to be in Samba's store.
std::vector<dev_t> SambaDevices;

bool IsSambaDevice(dev_t device) {
    return std::find(SambaDevices.begin(), SambaDevices.end(), device) != SambaDevices.end();
}

bool Locate(const LinuxPath& path, Place& place) {
    const bool root = path.Count() == 0;
    place.directory = OpenDirectory(path, root ? 0 : path.Count() - 1);
    place.name = root ? std::string(1, '.') : ComponentString(path, path.Count() - 1);
    if (place.directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return false;
    }
    return true;
}

// Where the streams of an object on an ntfs-3g volume with the windows
// interface are: the files "name:NAME" beside it, or ":NAME" inside the
// volume's root directory. The open followed a link, so the streams are
// those of the link's target, found where the kernel has the target.
bool LocateStreams(FileObject& file, int directory, std::string name, bool linuxRoot) {
    UniqueFd resolved;
    struct stat own {};
    if (!linuxRoot && ::fstatat(directory, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(own.st_mode)) {
        const std::string link = "/proc/self/fd/" + std::to_string(file.fd.Get());
        char target[PATH_MAX];
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        // Without the target's path the streams cannot be reached: none are listed.
        if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || target[0] != '/') return true;
        const std::string path(target, static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        name = path.substr(slash + 1);
        linuxRoot = name.empty();
        resolved.Reset(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!resolved.Valid()) return true;
        directory = resolved.Get();
    }
    struct stat parent {};
    file.volumeRoot = file.type == FileObject::Type::Directory &&
                      (linuxRoot || ::fstat(directory, &parent) < 0 || parent.st_dev != file.info.st_dev);
    if (file.volumeRoot) return true;
    file.parent = resolved.Valid() ? std::move(resolved) : UniqueFd(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!file.parent.Valid()) {
        FailFromErrno();
        return false;
    }
    file.name = std::move(name);
    return true;
}

// Completes a directory or regular file open for reading as file->fd: its
// store, and where its streams are.
HANDLE Opened(std::unique_ptr<FileObject> file, const Place& place, bool linuxRoot) {
    file->type = S_ISDIR(file->info.st_mode) ? FileObject::Type::Directory : FileObject::Type::Regular;
    file->store = StoreOf(file->fd.Get(), file->info.st_dev);
    if (file->store == StreamStore::Samba && !IsSambaDevice(file->info.st_dev)) SambaDevices.push_back(file->info.st_dev);
    if (file->store == StreamStore::NtfsWindows && !LocateStreams(*file, place.directory, place.name, linuxRoot)) {
        return INVALID_HANDLE_VALUE;
    }
    return ToHandle(std::move(file));
}

// Opens name in directory for reading; linuxRoot for the root directory,
// trailingSeparator when the path was written with a separator at its end;
// named when the object was looked at by name already; follow where a link
// is followed to its target (the link itself with
// FILE_FLAG_OPEN_REPARSE_POINT). The object is first opened as a path only,
// which has no effect on any kind of file, and looked at through that
// descriptor: what is opened for reading after it is that same object, so
// that a name given to a FIFO or a device since it was looked at is never
// opened.
HANDLE OpenForReading(const Place& place, bool linuxRoot, bool trailingSeparator, DWORD flags, NamedFile* named,
                      bool follow) {
    auto file = std::make_unique<FileObject>();
    UniqueFd object;
    if (named != nullptr && named->statError != 0) return Fail(ErrorFromErrno(named->statError));
    if (named != nullptr && named->readByName) {
        file->info = named->info;
    } else {
        object.Reset(OpenAt(place.directory, place.name.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
        if (!object.Valid() || ::fstat(object.Get(), &file->info) < 0) {
            FailFromErrno();
            return INVALID_HANDLE_VALUE;
        }
    }
    if (S_ISLNK(file->info.st_mode)) {
        if (!OpenLink(*file, place.directory, place.name)) return INVALID_HANDLE_VALUE;
        return ToHandle(std::move(file));
    }
    const bool directory = S_ISDIR(file->info.st_mode);
    if (directory && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (!directory && trailingSeparator) return Fail(ERROR_INVALID_NAME);
    if (IsSpecial(file->info.st_mode)) {
        file->type = FileObject::Type::Special;
        return ToHandle(std::move(file));
    }
    if (named != nullptr && named->readByName) {
        if (named->accessError != 0) return Fail(ErrorFromErrno(named->accessError));
        file->listed = std::move(named->list);
        return ToHandle(std::move(file));
    }
    // Opened again through the descriptor's own entry in /proc, which
    // names the object itself, not a path to it. (The path is absolute:
    // place.directory only says which descriptor to keep if some are given
    // back.)
    const int mode = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (directory ? O_DIRECTORY : 0);
    const std::string self = "/proc/self/fd/" + std::to_string(object.Get());
    file->fd.Reset(OpenAt(place.directory, self.c_str(), mode));
    if (!file->fd.Valid() || ::fstat(file->fd.Get(), &file->info) < 0) {
        FailFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    return Opened(std::move(file), place, linuxRoot);
}

// Opens a directory the walk found and goes into as the listing gave it
// (OpenListedDirectory); where it is not that directory any more, the open
// fails with ERROR_DIRECTORY, and where it is the open for the directory's
// own streams (first), that is the entry's one error line.
HANDLE OpenListed(const FoundPlace& found, bool first) {
    auto file = std::make_unique<FileObject>();
    file->fd.Reset(OpenListedDirectory(found.directory, found.name->c_str(), found.device, false));
    if (!file->fd.Valid() && (errno == EMFILE || errno == ENFILE)) {
        GiveBackSpareDescriptors(found.directory);
        file->fd.Reset(OpenListedDirectory(found.directory, found.name->c_str(), found.device, false));
    }
    if (!file->fd.Valid()) {
        const int error = errno;
        if (error == ENOTDIR && first) FoundEntryChanged();
        return Fail(ListedDirectoryError(error));
    }
    if (::fstat(file->fd.Get(), &file->info) < 0) {
        FailFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    return Opened(std::move(file), Place{found.directory, *found.name}, false);
}

// A subdirectory whose listing the read-ahead has begun, with its own
// streams listed: opened again from the listing's descriptor.
HANDLE OpenReadAhead(const DirectoryRead& read) {
    auto file = std::make_unique<FileObject>();
    file->fd.Reset(::fcntl(read.listing.Get(), F_DUPFD_CLOEXEC, 0));
    if (!file->fd.Valid()) return INVALID_HANDLE_VALUE;
    file->type = FileObject::Type::Directory;
    file->info = read.info;
    file->listed = read.own;
    return ToHandle(std::move(file));
}

// Opens the entry a search has just returned, where the search found it;
// with ownDescriptor always with a descriptor of its own, never from what
// was read ahead or by name.
HANDLE OpenFound(const FoundPlace& found, DWORD flags, bool ownDescriptor = false) {
    if (!ownDescriptor && found.directoryAhead != nullptr && (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) {
        const DirectoryRead* read = HoldAhead(*found.directoryAhead);
        if (read != nullptr && read->ownListed) {
            if (HANDLE opened = OpenReadAhead(*read); opened != INVALID_HANDLE_VALUE) return opened;
        }
    }
    if (found.entered && (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0) return OpenListed(found, !ownDescriptor);
    // Only a link the listing gave is followed, never one an entry became.
    const bool follow = found.link && (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0;
    const Place place{found.directory, *found.name};
    if (ownDescriptor || !found.file || (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 || !ReadsByName(found.device)) {
        return OpenForReading(place, false, found.trailingSeparator, flags, nullptr, follow);
    }
    NamedFile named;
    if (found.ahead == nullptr || !TakeAhead(*found.batch, *found.ahead, named)) {
        LookAtByName(found.directory, found.name->c_str(), found.device, named, follow);
    }
    return OpenForReading(place, false, found.trailingSeparator, flags, &named, follow);
}

HANDLE OpenForWriting(const LinuxPath& path, DWORD access, DWORD disposition, DWORD flags) {
    if (path.Count() == 0) return Fail(ERROR_ACCESS_DENIED);
    if (path.trailingSeparator) return Fail(ERROR_INVALID_NAME);
    int mode = ((access & GENERIC_READ) != 0 ? O_RDWR : O_WRONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    switch (disposition) {
        case CREATE_ALWAYS: mode |= O_CREAT | O_TRUNC; break;
        case OPEN_ALWAYS: mode |= O_CREAT; break;
        case OPEN_EXISTING: break;
        default: return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0) mode |= O_NOFOLLOW;
    Place place;
    if (!Locate(path, place)) return INVALID_HANDLE_VALUE;
    auto file = std::make_unique<FileObject>();
    file->fd.Reset(OpenAt(place.directory, place.name.c_str(), mode, 0666));
    if (!file->fd.Valid() || ::fstat(file->fd.Get(), &file->info) < 0) {
        FailFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    // Only regular files are written: never a FIFO or a device.
    if (!S_ISREG(file->info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    return ToHandle(std::move(file));
}

}  // namespace

std::unique_ptr<FileObject> OpenObject(std::u16string_view name, const LinuxPath& path, DWORD flags) {
    FoundPlace found;
    if (FoundEntryPlace(name, found)) return std::unique_ptr<FileObject>(AsFile(OpenFound(found, flags, true)));
    Place place;
    if (!Locate(path, place)) return nullptr;
    return std::unique_ptr<FileObject>(AsFile(OpenForReading(place, path.Count() == 0, path.trailingSeparator, flags,
                                                             nullptr, (flags & FILE_FLAG_OPEN_REPARSE_POINT) == 0)));
}

bool ReadsByName(dev_t device) { return IsSambaDevice(device) && ReadsAttributesByName(); }

void LookAtByName(int directory, const char* name, dev_t device, NamedFile& file, bool follow) {
    const int nofollow = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(directory, name, &file.info, nofollow) < 0) {
        file.statError = errno;
        return;
    }
    file.readByName = S_ISREG(file.info.st_mode) && file.info.st_dev == device;
    if (!file.readByName) return;
    if (::faccessat(directory, name, R_OK, AT_EACCESS | nofollow) < 0) {
        file.accessError = errno;
        return;
    }
    file.list = ListSambaStreams(directory, name, follow);
}

FileObject* AsFile(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    Object* object = static_cast<Object*>(handle);
    return object->kind == Object::Kind::File ? static_cast<FileObject*>(object) : nullptr;
}

DWORD AttributesOf(mode_t mode) {
    if (S_ISDIR(mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
    return FILE_ATTRIBUTE_ARCHIVE;
}

FILETIME FileTimeOf(const timespec& time) {
    // 100-nanosecond intervals since 1601-01-01.
    constexpr std::int64_t EpochDifference = 11644473600;
    const std::uint64_t ticks = static_cast<std::uint64_t>((time.tv_sec + EpochDifference) * 10000000 + time.tv_nsec / 100);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace posix

using namespace posix;

HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD, void*, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    const std::u16string_view name = lpFileName != nullptr ? std::u16string_view(lpFileName) : std::u16string_view();
    const bool reading = (dwDesiredAccess & GENERIC_WRITE) == 0;
    if (reading && dwCreationDisposition != OPEN_EXISTING) return Fail(ERROR_INVALID_PARAMETER);
    FoundPlace found;
    if (reading && FoundEntryPlace(name, found)) return OpenFound(found, dwFlagsAndAttributes);
    LinuxPath path;
    const DWORD error = ParsePath(name, path);
    if (error != ERROR_SUCCESS) return Fail(error);
    if (HANDLE inImage; image::CreateFile(path, dwDesiredAccess, dwFlagsAndAttributes, inImage)) return inImage;
    if (!reading) return OpenForWriting(path, dwDesiredAccess, dwCreationDisposition, dwFlagsAndAttributes);
    Place place;
    if (!Locate(path, place)) return INVALID_HANDLE_VALUE;
    return OpenForReading(place, path.Count() == 0, path.trailingSeparator, dwFlagsAndAttributes, nullptr,
                          (dwFlagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT) == 0);
}

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    const std::u16string name = NarrowToWide(lpFileName);
    return CreateFileW(name.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                       dwFlagsAndAttributes, hTemplateFile);
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (image::Owns(hFile)) return image::ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    if (StreamObject* stream = AsStream(hFile)) return ReadStream(*stream, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
    FileObject* file = AsFile(hFile);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (file->listed) {
        SetLastError(ERROR_INVALID_HANDLE);  // read by name: no descriptor to read from
        return 0;
    }
    if (!file->fd.Valid()) return 1;  // a special file: empty
    DWORD total = 0;
    if (!ReadAll(file->fd.Get(), static_cast<char*>(lpBuffer), nNumberOfBytesToRead, total)) return 0;
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
    return 1;
}

bool posix::ReadAll(int fd, char* data, DWORD size, DWORD& got) {
    got = 0;
    while (got < size) {
        const ssize_t read = ::read(fd, data + got, size - got);
        if (read < 0) {
            if (errno == EINTR) continue;
            FailFromErrno();
            return false;
        }
        if (read == 0) break;
        got += static_cast<DWORD>(read);
    }
    return true;
}

bool posix::WriteAll(int fd, const char* data, std::size_t size, std::size_t& written) {
    written = 0;
    while (written < size) {
        const ssize_t put = ::write(fd, data + written, size - written);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        written += static_cast<std::size_t>(put);
    }
    return true;
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten) {
    FileObject* file = AsFile(hFile);
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    if (file == nullptr || !file->fd.Valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::size_t written = 0;
    const bool done = WriteAll(file->fd.Get(), static_cast<const char*>(lpBuffer), nNumberOfBytesToWrite, written);
    if (!done) FailFromErrno();
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
    return done ? 1 : 0;
}

BOOL SetEndOfFile(HANDLE hFile) {
    FileObject* file = AsFile(hFile);
    if (file == nullptr || !file->fd.Valid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const off_t end = ::lseek(file->fd.Get(), 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(file->fd.Get(), end) < 0) {
        FailFromErrno();
        return 0;
    }
    return 1;
}

BOOL GetFileInformationByHandle(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* lpFileInformation) {
    FileObject* file = AsFile(hFile);
    if (file == nullptr || lpFileInformation == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    struct stat info = file->info;
    if (file->fd.Valid() && ::fstat(file->fd.Get(), &info) < 0) {
        FailFromErrno();
        return 0;
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const auto index = static_cast<std::uint64_t>(info.st_ino);
    *lpFileInformation = BY_HANDLE_FILE_INFORMATION{
        AttributesOf(info.st_mode),
        FileTimeOf(info.st_ctim),
        FileTimeOf(info.st_atim),
        FileTimeOf(info.st_mtim),
        static_cast<DWORD>(info.st_dev),
        static_cast<DWORD>(size >> 32),
        static_cast<DWORD>(size),
        static_cast<DWORD>(info.st_nlink),
        static_cast<DWORD>(index >> 32),
        static_cast<DWORD>(index),
    };
    return 1;
}

BOOL CloseHandle(HANDLE hObject) {
    if (image::Owns(hObject)) return image::Close(hObject);
    if (StreamObject* stream = AsStream(hObject)) {
        delete stream;
        return 1;
    }
    FileObject* file = AsFile(hObject);
    if (file == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete file;
    return 1;
}

}  // namespace os
