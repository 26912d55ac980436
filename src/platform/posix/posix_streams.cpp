// Named streams: where Linux keeps them, the stream list of an open object
// (NtQueryInformationFile, FileStreamInformation), the backup stream of a
// directory (BackupRead) and the encryption status (FileEncryptionStatusW).
//
// A file's list is its main stream "::$DATA" with the file's size, then one
// ":NAME:$DATA" per named stream; a directory has only its named streams.
// The stores:
//  - an NTFS volume mounted by ntfs-3g, known by its answer to the extended
//    attribute system.ntfs_attrib (asked once per device):
//     - streams_interface=windows: the attribute ntfs.streams.list holds the
//       names, separated by NUL bytes; the stream NAME of "dir/name" is the
//       file "dir/name:NAME", of the volume's root directory ":NAME" inside
//       it. Exact for every size.
//     - streams_interface=xattr (ntfs-3g's default): every user.NAME
//       attribute is the stream NAME. Through FUSE a size query answers at
//       most 65536 and a longer value cannot be read: its size is unknown.
//  - the kernel's own NTFS drivers (known by statfs's f_type) keep named
//    streams but show none: every stream query there fails with
//    ERROR_NOT_SUPPORTED, so that no entry reads as having none.
//  - elsewhere Samba's store: the attribute user.DosStream.NAME:$DATA holds
//    the data of stream NAME followed by one NUL byte.
// Listing costs one attribute list and one size query per stream; no
// stream data is read. A stream name is decoded as it stands, without the
// stand-ins of file names (posix_names.cpp). Whatever keeps a stream from
// being listed exactly (a list or, through FUSE, a value over the kernel's
// 64 KiB, a name over its 255 bytes or FUSE's 1024) fails the query of its
// object with a Windows code, never drops the stream.
#include "posix_backend.h"

#include "../image/image_backend.h"
#include "../stream_formats.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_set>

// The numbers are the same on every architecture.
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
#ifndef SYS_listxattrat
#define SYS_listxattrat 465
#endif

namespace os {

namespace posix {

namespace {

constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);

// The kernel's bounds on an attribute's name (XATTR_NAME_MAX) and on an
// attribute list or value (XATTR_LIST_MAX, XATTR_SIZE_MAX).
constexpr std::size_t AttributeNameMax = 255;
constexpr std::size_t AttributeMax = 65536;
// A list or value is first read into this much room; most fit.
constexpr std::size_t FirstRead = 1024;
// Reads of a list that keeps growing between the size query and the read.
constexpr int ReadAttempts = 4;

constexpr std::string_view SambaPrefix = "user.DosStream.";
constexpr std::string_view SambaSuffix = ":$DATA";
constexpr std::string_view UserPrefix = "user.";

// Reads what read(buffer, size) delivers (an attribute list or value) into
// out: first into a small buffer, then, when that is too small, into as much
// as a size query asks for. A buffer too small gives ERANGE, or EIO from
// ntfs-3g for some of its attributes (system.ntfs_acl): the size query tells
// which. False with errno set when it cannot be read; E2BIG when it is
// larger than the kernel passes.
template <typename Read>
bool ReadGrowing(Read read, std::string& out) {
    std::size_t size = FirstRead;
    for (int attempt = 0; attempt < ReadAttempts; ++attempt) {
        out.resize(size);
        const ssize_t got = read(out.data(), size);
        if (got >= 0) {
            out.resize(static_cast<std::size_t>(got));
            return true;
        }
        const int error = errno;
        if (error != ERANGE && error != EIO) return false;
        const ssize_t needed = read(nullptr, 0);
        if (needed < 0 || (error == EIO && static_cast<std::size_t>(needed) <= size)) {
            errno = error;
            return false;
        }
        if (static_cast<std::size_t>(needed) > AttributeMax) {
            errno = E2BIG;
            return false;
        }
        size = std::min(std::max(static_cast<std::size_t>(needed), 2 * size), AttributeMax);
    }
    errno = ERANGE;  // it kept growing
    return false;
}

// The path that names what a descriptor refers to (O_PATH included).
std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Calls take with every non-empty name of a list of NUL-separated names.
template <typename Take>
void ForEachListed(std::string_view list, Take take) {
    for (std::size_t i = 0; i < list.size();) {
        std::size_t end = list.find('\0', i);
        if (end == std::string_view::npos) end = list.size();
        if (end > i) take(list.substr(i, end - i));
        i = end + 1;
    }
}

// Where the attributes of an object are read: by its descriptor, or by its
// name in a directory (listxattrat, getxattrat; flags AT_SYMLINK_NOFOLLOW
// or 0).
struct AttributeSource {
    int fd = -1;
    int directory = -1;
    const char* name = nullptr;
    int flags = AT_SYMLINK_NOFOLLOW;
};

// The argument block of getxattrat().
struct XattrArgs {
    std::uint64_t value;
    std::uint32_t size;
    std::uint32_t flags;
};

// The attribute list, and one attribute's value (its size with no buffer), as
// flistxattr() and fgetxattr() give them.
ssize_t ListAttributes(const AttributeSource& source, char* list, std::size_t size) {
    if (source.name == nullptr) return ::flistxattr(source.fd, list, size);
    return ::syscall(SYS_listxattrat, source.directory, source.name, source.flags, list, size);
}

ssize_t ReadAttribute(const AttributeSource& source, const char* attribute, char* value, std::size_t size) {
    if (source.name == nullptr) return ::fgetxattr(source.fd, attribute, value, size);
    XattrArgs arguments{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
    return ::syscall(SYS_getxattrat, source.directory, source.name, source.flags, attribute, &arguments, sizeof arguments);
}

// Lists the names (bytes) of the streams kept in an object's attributes
// (Samba's store, ntfs-3g's xattr interface); false with errno set.
bool ListAttributeNames(StreamStore store, const AttributeSource& source, std::vector<std::string>& names) {
    std::string list;
    if (!ReadGrowing([&](char* buffer, std::size_t size) { return ListAttributes(source, buffer, size); }, list)) {
        return errno == ENOTSUP;
    }
    ForEachListed(list, [&](std::string_view attribute) {
        if (store == StreamStore::Samba) {
            if (attribute.size() <= SambaPrefix.size() + SambaSuffix.size() || !attribute.starts_with(SambaPrefix) ||
                !attribute.ends_with(SambaSuffix)) {
                return;
            }
            attribute.remove_prefix(SambaPrefix.size());
            attribute.remove_suffix(SambaSuffix.size());
        } else {
            if (attribute.size() <= UserPrefix.size() || !attribute.starts_with(UserPrefix)) return;
            attribute.remove_prefix(UserPrefix.size());
        }
        names.emplace_back(attribute);
    });
    return true;
}

// The names (bytes) of an object's named streams as its store lists them.
// False with the last error set when the store cannot be read: a list larger
// than the kernel passes is ERROR_INSUFFICIENT_BUFFER.
bool ReadStreamNames(const FileObject& file, std::vector<std::string>& names) {
    names.clear();
    if (file.store == StreamStore::Unseen) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    }
    std::string list;
    if (file.type == FileObject::Type::Link) {
        // Only ntfs-3g's windows interface shows a link's own streams; Linux
        // keeps no user attribute on a link.
        if (file.store != StreamStore::NtfsWindows) return true;
        const std::string link = ProcPath(file.parent.Get()) + "/" + file.name;
        if (!ReadGrowing([&](char* buffer, std::size_t size) {
                return ::lgetxattr(link.c_str(), "ntfs.streams.list", buffer, size);
            }, list)) {
            if (errno == ENODATA) return true;
            FailFromErrno();
            return false;
        }
        ForEachListed(list, [&](std::string_view name) { names.emplace_back(name); });
        return true;
    }
    if (!file.fd.Valid()) return true;
    const int fd = file.fd.Get();
    if (file.store == StreamStore::NtfsWindows) {
        if (!ReadGrowing([fd](char* buffer, std::size_t size) { return ::fgetxattr(fd, "ntfs.streams.list", buffer, size); },
                         list)) {
            if (errno == ENODATA) return true;
            FailFromErrno();
            return false;
        }
        ForEachListed(list, [&](std::string_view name) { names.emplace_back(name); });
        return true;
    }
    if (ListAttributeNames(file.store, AttributeSource{fd}, names)) return true;
    FailFromErrno();
    return false;
}

// The same, each name once, where it first appears: ntfs-3g lists a stream
// whose data lies in several records (a long run list) once per record.
bool ListStreamNames(const FileObject& file, std::vector<std::string>& names) {
    if (!ReadStreamNames(file, names)) return false;
    if (names.size() < 2) return true;
    std::unordered_set<std::string> seen;
    std::vector<std::string> once;
    for (std::string& name : names) {
        if (seen.insert(name).second) once.push_back(std::move(name));
    }
    names = std::move(once);
    return true;
}

// The attribute that holds a stream (xattr stores).
std::string AttributeOf(StreamStore store, const std::string& name) {
    if (store == StreamStore::Samba) return std::string(SambaPrefix) + name + std::string(SambaSuffix);
    return std::string(UserPrefix) + name;
}

// Where a stream is a file of its own (ntfs-3g, streams_interface=windows):
// the directory descriptor and the name in it.
int StreamDirectory(const FileObject& file) { return file.volumeRoot ? file.fd.Get() : file.parent.Get(); }

std::string StreamFileName(const FileObject& file, const std::string& name) {
    return (file.volumeRoot ? std::string() : file.name) + ":" + name;
}

enum class Sized { Yes, Gone, Failed };

// The size of one stream kept in an attribute, by one query. Gone when it
// went away since the list was read; Failed with errno set when it is there
// but cannot be asked for: a name over the kernel's 255 bytes is
// ENAMETOOLONG, a value over 64 KiB through ntfs-3g's xattr interface E2BIG.
Sized AttributeStreamSize(StreamStore store, const AttributeSource& source, const std::string& name, std::int64_t& size) {
    errno = 0;
    const std::string attribute = AttributeOf(store, name);
    if (attribute.size() > AttributeNameMax) {
        errno = ENAMETOOLONG;
        return Sized::Failed;
    }
    const ssize_t length = ReadAttribute(source, attribute.c_str(), nullptr, 0);
    if (length >= 0) {
        size = store == StreamStore::Samba ? std::max<ssize_t>(length - 1, 0) : length;
        if (store != StreamStore::NtfsXattr || static_cast<std::size_t>(length) < AttributeMax) return Sized::Yes;
        // FUSE answers 65536 for every larger value too: only a value that
        // can be read whole is that size.
        std::string value;
        if (ReadGrowing([&](char* buffer, std::size_t bytes) { return ReadAttribute(source, attribute.c_str(), buffer, bytes); },
                        value)) {
            return Sized::Yes;
        }
    }
    return errno == ENODATA || errno == ENOENT ? Sized::Gone : Sized::Failed;
}

// The size of one listed stream, by one query; Failed with the last error
// set when it is there but cannot be asked for (see AttributeStreamSize; a
// name over FUSE's 1024 bytes for "name:stream" is ERROR_FILENAME_EXCED_RANGE).
Sized StreamSize(const FileObject& file, const std::string& name, std::int64_t& size) {
    Sized sized = Sized::Failed;
    if (file.store == StreamStore::NtfsWindows) {
        struct stat info {};
        errno = 0;
        if (::fstatat(StreamDirectory(file), StreamFileName(file, name).c_str(), &info, 0) == 0) {
            size = info.st_size;
            return Sized::Yes;
        }
        if (errno == ENODATA || errno == ENOENT) return Sized::Gone;
    } else {
        sized = AttributeStreamSize(file.store, AttributeSource{file.fd.Get()}, name, size);
    }
    if (sized == Sized::Failed) FailFromErrno();
    return sized;
}

// Sizes the streams named and keeps those that are still there; false with
// the last error set when one of them cannot be had.
template <typename Size>
bool SizeStreams(std::vector<std::string>& names, std::vector<NamedStream>& streams, Size size) {
    streams.clear();
    for (std::string& name : names) {
        std::int64_t bytes = 0;
        switch (size(name, bytes)) {
            case Sized::Yes: streams.push_back(NamedStream{std::move(name), bytes}); break;
            case Sized::Gone: break;
            case Sized::Failed: return false;
        }
    }
    return true;
}

// The named streams of an object with their sizes, as listed when it was
// opened or else read now; false with the last error set when one of them
// cannot be had.
bool ListStreams(const FileObject& file, std::vector<NamedStream>& streams) {
    if (file.listed) {
        streams = file.listed->streams;
        SetLastError(file.listed->error);
        return file.listed->error == ERROR_SUCCESS;
    }
    std::vector<std::string> names;
    if (!ListStreamNames(file, names)) return false;
    return SizeStreams(names, streams, [&](const std::string& name, std::int64_t& size) { return StreamSize(file, name, size); });
}

}  // namespace

bool ReadsAttributesByName() {
    // Only a call that works says so, since a sandbox's filter may answer
    // calls it does not know with any code.
    static const bool known = ::syscall(SYS_listxattrat, AT_FDCWD, "/", 0, nullptr, 0) >= 0;
    return known;
}

StreamList ListSambaStreams(int fd, const char* name, bool follow) {
    const AttributeSource source =
        name != nullptr ? AttributeSource{-1, fd, name, follow ? 0 : AT_SYMLINK_NOFOLLOW} : AttributeSource{fd};
    StreamList list;
    std::vector<std::string> names;
    if (!ListAttributeNames(StreamStore::Samba, source, names) ||
        !SizeStreams(names, list.streams, [&](const std::string& stream, std::int64_t& size) {
            return AttributeStreamSize(StreamStore::Samba, source, stream, size);
        })) {
        list.error = ErrorFromErrno(errno);
        list.streams.clear();
    }
    return list;
}

namespace {

std::u16string BackupName(const std::string& name) {
    std::u16string wide = u":";
    StreamNameToWindows(name, wide);
    wide += u":$DATA";
    return wide;
}

// The backup stream of a directory: its security descriptor when asked for
// and ntfs-3g keeps one, then each named stream with its data. The streams
// and their sizes are taken at the start, so that a store that cannot be
// read fails the first read. The data of a stream kept in an attribute is
// read once, whole (an attribute holds at most 64 KiB); the data of a stream
// kept as a file is read in the caller's read sizes. A stream whose data
// cannot be read when its turn comes keeps its record and listed size, and
// the first read of its data fails with the code of why.
class DirectoryBackup final : public format::BackupStreamWriter {
public:
    DirectoryBackup(const FileObject& directory, bool security) : directory_(directory), security_(security) {}

    bool Start() { return ListStreams(directory_, streams_); }

protected:
    bool NextRecord(format::BackupRecord& record) override {
        value_.clear();
        valuePos_ = 0;
        stream_.Reset();
        if (security_) {
            security_ = false;
            const int fd = directory_.fd.Get();
            if (directory_.store != StreamStore::Samba &&
                ReadGrowing([fd](char* buffer, std::size_t size) { return ::fgetxattr(fd, "system.ntfs_acl", buffer, size); },
                            value_) &&
                !value_.empty()) {
                record = format::BackupRecord{BACKUP_SECURITY_DATA, 0, u"", static_cast<std::int64_t>(value_.size())};
                return true;
            }
            value_.clear();
        }
        if (next_ == streams_.size()) return false;
        const NamedStream& stream = streams_[next_++];
        OpenStream(stream.name);
        record = format::BackupRecord{BACKUP_ALTERNATE_DATA, 0, BackupName(stream.name), stream.size};
        return true;
    }

    bool ReadData(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) override {
        read = 0;
        if (unreadable_ != 0) {
            FailFromErrno(unreadable_);
            return false;
        }
        if (!stream_.Valid()) {
            read = static_cast<std::uint32_t>(std::min<std::size_t>(size, value_.size() - valuePos_));
            std::memcpy(buffer, value_.data() + valuePos_, read);
            valuePos_ += read;
            return true;
        }
        for (;;) {
            const ssize_t got = ::read(stream_.Get(), buffer, size);
            if (got >= 0) {
                read = static_cast<std::uint32_t>(got);
                return true;
            }
            if (errno != EINTR) {
                FailFromErrno();
                return false;
            }
        }
    }

private:
    // Makes a stream's data ready to read, as far as it can be read.
    void OpenStream(const std::string& name) {
        StreamData data = OpenStreamData(directory_, name);
        unreadable_ = data.error;
        stream_ = std::move(data.fd);
        value_ = std::move(data.value);
    }

    const FileObject& directory_;
    bool security_;
    std::vector<NamedStream> streams_;
    std::size_t next_ = 0;
    std::string value_;
    std::size_t valuePos_ = 0;
    int unreadable_ = 0;  // errno of the stream whose data cannot be read
    UniqueFd stream_;
};

}  // namespace

StreamData OpenStreamData(const FileObject& object, const std::string& name) {
    StreamData data;
    if (object.store == StreamStore::NtfsWindows) {
        // A slash would make "name:stream" a path to elsewhere.
        if (name.find('/') != std::string::npos) {
            data.error = EINVAL;
            return data;
        }
        data.fd.Reset(::openat(StreamDirectory(object), StreamFileName(object, name).c_str(),
                               O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!data.fd.Valid()) data.error = errno;
        return data;
    }
    // The kernel's own NTFS drivers keep named streams but show none.
    if (object.store == StreamStore::Unseen) {
        data.error = ENOTSUP;
        return data;
    }
    // Linux keeps no user attribute on a link, nor a stream on a special
    // file: neither is opened with a descriptor.
    if (!object.fd.Valid()) {
        data.error = ENODATA;
        return data;
    }
    const int fd = object.fd.Get();
    const std::string attribute = AttributeOf(object.store, name);
    if (!ReadGrowing([&](char* buffer, std::size_t size) { return ::fgetxattr(fd, attribute.c_str(), buffer, size); },
                     data.value)) {
        data.error = errno;
        data.value.clear();
    } else if (object.store == StreamStore::Samba && !data.value.empty()) {
        data.value.pop_back();  // the NUL Samba adds
    }
    return data;
}

StreamStore StoreFor(std::uint64_t fileSystemType, bool ntfsAttributes, bool streamList) {
    // The kernel's own NTFS drivers (ntfs3, and the older read-only ntfs)
    // answer system.ntfs_attrib as ntfs-3g does, but offer no named stream.
    constexpr std::uint64_t Ntfs3Magic = 0x7366746e;
    constexpr std::uint64_t NtfsMagic = 0x5346544e;
    if (fileSystemType == Ntfs3Magic || fileSystemType == NtfsMagic) return StreamStore::Unseen;
    if (!ntfsAttributes) return StreamStore::Samba;
    return streamList ? StreamStore::NtfsWindows : StreamStore::NtfsXattr;
}

StreamStore StoreOf(int fd, dev_t device) {
    static std::vector<std::pair<dev_t, StreamStore>> known;
    for (const auto& [dev, store] : known) {
        if (dev == device) return store;
    }
    const std::string object = ProcPath(fd);
    struct statfs system {};
    char attributes[4];
    const bool ntfsAttributes = ::getxattr(object.c_str(), "system.ntfs_attrib", attributes, sizeof attributes) >= 0;
    const bool streamList =
        ntfsAttributes && (::getxattr(object.c_str(), "ntfs.streams.list", nullptr, 0) >= 0 || errno == ENODATA);
    const StreamStore store =
        StoreFor(::fstatfs(fd, &system) == 0 ? static_cast<std::uint64_t>(system.f_type) : 0, ntfsAttributes, streamList);
    known.emplace_back(device, store);
    return store;
}

bool OpenLink(FileObject& file, int directory, const std::string& name) {
    file.type = FileObject::Type::Link;
    // A link lies on its directory's file system.
    file.store = StoreOf(directory, file.info.st_dev);
    file.parent.Reset(::fcntl(directory, F_DUPFD_CLOEXEC, 0));
    if (!file.parent.Valid()) {
        FailFromErrno();
        return false;
    }
    file.name = name;
    return true;
}

NTSTATUS SYSAPI NtQueryInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock, void* FileInformation,
                                       std::uint32_t Length, std::uint32_t FileInformationClass) {
    if (FileInformationClass != FileStreamInformation || IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
    if (image::Owns(FileHandle)) return image::QueryStreams(FileHandle, IoStatusBlock, FileInformation, Length);
    FileObject* file = AsFile(FileHandle);
    if (file == nullptr) return STATUS_INVALID_HANDLE;
    // A stream that cannot be listed fails the whole query with the code of
    // its failure. A file read by name has its list already.
    if (!file->listed && !file->queried) {
        StreamList list;
        if (!ListStreams(*file, list.streams)) list.error = GetLastError();
        file->queried = std::move(list);
    }
    const StreamList& named = file->listed ? *file->listed : *file->queried;
    if (named.error != ERROR_SUCCESS) {
        IoStatusBlock->Status = NtStatusFromWin32(named.error);
        IoStatusBlock->Information = 0;
        return IoStatusBlock->Status;
    }
    std::vector<format::StreamInfo> streams;
    streams.reserve(1 + named.streams.size());
    if (file->type == FileObject::Type::Regular) {
        streams.push_back(format::StreamInfo{u"::$DATA", file->info.st_size, std::int64_t{file->info.st_blocks} * 512});
    } else if (file->type == FileObject::Type::Special) {
        streams.push_back(format::StreamInfo{u"::$DATA", 0, 0});
    }
    for (const NamedStream& stream : named.streams) {
        streams.push_back(format::StreamInfo{BackupName(stream.name), stream.size, stream.size});
    }
    return format::WriteStreamInformation(streams, FileInformation, Length, IoStatusBlock);
}

BOOL SYSAPI FileEncryptionStatus(const char16_t* lpFileName, DWORD* lpStatus) {
    LinuxPath path;
    const DWORD error = ParsePath(lpFileName != nullptr ? std::u16string_view(lpFileName) : std::u16string_view(), path);
    if (error != ERROR_SUCCESS || lpStatus == nullptr) {
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (BOOL inImage; image::FileEncryptionStatus(path, *lpStatus, inImage)) return inImage;
    const std::size_t parentCount = path.Count() == 0 ? 0 : path.Count() - 1;
    const int directory = OpenDirectory(path, parentCount);
    if (directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return 0;
    }
    // The object may be closed to the user: its attribute is read by name,
    // through the directory's descriptor.
    std::string name = ProcPath(directory);
    if (path.Count() > 0) {
        name += '/';
        name += ComponentString(path, path.Count() - 1);
    }
    std::uint32_t attributes = 0;
    *lpStatus = FILE_ENCRYPTABLE;
    if (::getxattr(name.c_str(), "system.ntfs_attrib", &attributes, sizeof attributes) == sizeof attributes &&
        (attributes & FILE_ATTRIBUTE_ENCRYPTED) != 0) {
        *lpStatus = FILE_IS_ENCRYPTED;
    }
    return 1;
}

}  // namespace posix

using namespace posix;

BOOL BackupRead(HANDLE hFile, std::uint8_t* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead, BOOL bAbort,
                BOOL bProcessSecurity, void** lpContext) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    if (lpContext == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (image::Owns(hFile)) {
        return image::BackupRead(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, bAbort, bProcessSecurity, lpContext);
    }
    auto* backup = static_cast<DirectoryBackup*>(*lpContext);
    if (bAbort) {
        delete backup;
        *lpContext = nullptr;
        return 1;
    }
    if (backup == nullptr) {
        const FileObject* file = AsFile(hFile);
        if (file == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        // Only the backup stream of a directory or a link opened as itself is served here.
        if (file->type != FileObject::Type::Directory && file->type != FileObject::Type::Link) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
        }
        auto created = std::make_unique<DirectoryBackup>(*file, bProcessSecurity != 0);
        if (!created->Start()) return 0;
        backup = created.release();
        *lpContext = backup;
    }
    DWORD read = 0;
    const BOOL result = backup->Read(lpBuffer, nNumberOfBytesToRead, &read);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = read;
    return result;
}

}  // namespace os
