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
//       most 65536 and a longer value cannot be read.
//  - elsewhere Samba's store: the attribute user.DosStream.NAME:$DATA holds
//    the data of stream NAME followed by one NUL byte.
// Listing costs one attribute list and one size query per stream; no
// stream data is read. Stream names go through the same mapping as file
// names (posix_names.cpp).
#include "posix_backend.h"

#include "../stream_formats.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace os {

namespace posix {

namespace {

constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008u);
constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = static_cast<NTSTATUS>(0xC0000185u);

// The kernel's bound on an attribute value and on an attribute list.
constexpr std::size_t AttributeMax = 65536;

constexpr std::string_view SambaPrefix = "user.DosStream.";
constexpr std::string_view SambaSuffix = ":$DATA";
constexpr std::string_view UserPrefix = "user.";

// Reusable space for one attribute list or value.
char AttributeBuffer[AttributeMax];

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

// The names (bytes) of an object's named streams. False with the last error
// set when the store cannot be read.
bool ListStreamNames(const FileObject& file, std::vector<std::string>& names) {
    names.clear();
    if (!file.fd.Valid()) return true;
    if (file.store == StreamStore::NtfsWindows) {
        const ssize_t length = ::fgetxattr(file.fd.Get(), "ntfs.streams.list", AttributeBuffer, AttributeMax);
        if (length < 0) {
            if (errno == ENODATA) return true;
            FailFromErrno();
            return false;
        }
        ForEachListed(std::string_view(AttributeBuffer, static_cast<std::size_t>(length)),
                      [&](std::string_view name) { names.emplace_back(name); });
        return true;
    }
    const ssize_t length = ::flistxattr(file.fd.Get(), AttributeBuffer, AttributeMax);
    if (length < 0) {
        if (errno == ENOTSUP) return true;
        FailFromErrno();
        return false;
    }
    ForEachListed(std::string_view(AttributeBuffer, static_cast<std::size_t>(length)), [&](std::string_view attribute) {
        if (file.store == StreamStore::Samba) {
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

// The attribute that holds a stream (xattr stores).
std::string AttributeOf(const FileObject& file, const std::string& name) {
    if (file.store == StreamStore::Samba) return std::string(SambaPrefix) + name + std::string(SambaSuffix);
    return std::string(UserPrefix) + name;
}

// Where a stream is a file of its own (ntfs-3g, streams_interface=windows):
// the directory descriptor and the name in it.
int StreamDirectory(const FileObject& file) { return file.volumeRoot ? file.fd.Get() : file.parent.Get(); }

std::string StreamFileName(const FileObject& file, const std::string& name) {
    return (file.volumeRoot ? std::string() : file.name) + ":" + name;
}

// The size of one stream, by one query; false when it cannot be had.
bool StreamSize(const FileObject& file, const std::string& name, std::int64_t& size) {
    if (file.store == StreamStore::NtfsWindows) {
        struct stat info {};
        if (::fstatat(StreamDirectory(file), StreamFileName(file, name).c_str(), &info, 0) < 0) return false;
        size = info.st_size;
        return true;
    }
    const ssize_t length = ::fgetxattr(file.fd.Get(), AttributeOf(file, name).c_str(), nullptr, 0);
    if (length < 0) return false;
    size = file.store == StreamStore::Samba ? std::max<ssize_t>(length - 1, 0) : length;
    return true;
}

std::u16string BackupName(const std::string& name) {
    std::u16string wide = u":";
    NameToWindows(name, wide);
    wide += u":$DATA";
    return wide;
}

// The backup stream of a directory: its security descriptor when asked for
// and ntfs-3g keeps one, then each named stream with its data. The data of a
// stream kept in an attribute is read once, whole (an attribute holds at
// most 64 KiB); the data of a stream kept as a file is read in the caller's
// read sizes.
class DirectoryBackup final : public format::BackupStreamWriter {
public:
    DirectoryBackup(const FileObject& directory, bool security) : directory_(directory), security_(security) {}

    bool Start() { return ListStreamNames(directory_, names_); }

protected:
    bool NextRecord(format::BackupRecord& record) override {
        value_.clear();
        valuePos_ = 0;
        stream_.Reset();
        if (security_) {
            security_ = false;
            if (directory_.store != StreamStore::Samba) {
                const ssize_t length = ::fgetxattr(directory_.fd.Get(), "system.ntfs_acl", AttributeBuffer, AttributeMax);
                if (length > 0) {
                    value_.assign(AttributeBuffer, AttributeBuffer + length);
                    record = format::BackupRecord{BACKUP_SECURITY_DATA, 0, u"", length};
                    return true;
                }
            }
        }
        while (next_ < names_.size()) {
            const std::string& name = names_[next_++];
            std::int64_t size = 0;
            if (OpenStream(name, size)) {
                record = format::BackupRecord{BACKUP_ALTERNATE_DATA, 0, BackupName(name), size};
                return true;
            }
        }
        return false;
    }

    bool ReadData(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) override {
        read = 0;
        if (!stream_.Valid()) {
            // Data held in memory; none at all where FUSE cannot pass a long value.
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
    // Makes a stream's data ready to read; false when the stream is gone.
    bool OpenStream(const std::string& name, std::int64_t& size) {
        if (directory_.store == StreamStore::NtfsWindows) {
            stream_.Reset(::openat(StreamDirectory(directory_), StreamFileName(directory_, name).c_str(),
                                   O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            struct stat info {};
            if (!stream_.Valid() || ::fstat(stream_.Get(), &info) < 0) return false;
            size = info.st_size;
            return true;
        }
        const std::string attribute = AttributeOf(directory_, name);
        const ssize_t length = ::fgetxattr(directory_.fd.Get(), attribute.c_str(), AttributeBuffer, AttributeMax);
        if (length >= 0) {
            const auto data = static_cast<std::size_t>(directory_.store == StreamStore::Samba && length > 0 ? length - 1 : length);
            value_.assign(AttributeBuffer, AttributeBuffer + data);
            size = static_cast<std::int64_t>(data);
            return true;
        }
        // A value FUSE cannot pass: its capped size, without data.
        return errno == E2BIG && StreamSize(directory_, name, size);
    }

    const FileObject& directory_;
    bool security_;
    std::vector<std::string> names_;
    std::size_t next_ = 0;
    std::vector<std::uint8_t> value_;
    std::size_t valuePos_ = 0;
    UniqueFd stream_;
};

}  // namespace

StreamStore StoreOf(int fd, dev_t device) {
    static std::vector<std::pair<dev_t, StreamStore>> known;
    for (const auto& [dev, store] : known) {
        if (dev == device) return store;
    }
    StreamStore store = StreamStore::Samba;
    char attributes[4];
    if (::fgetxattr(fd, "system.ntfs_attrib", attributes, sizeof attributes) >= 0) {
        const bool windows = ::fgetxattr(fd, "ntfs.streams.list", nullptr, 0) >= 0 || errno == ENODATA;
        store = windows ? StreamStore::NtfsWindows : StreamStore::NtfsXattr;
    }
    known.emplace_back(device, store);
    return store;
}

NTSTATUS SYSAPI NtQueryInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock, void* FileInformation,
                                       std::uint32_t Length, std::uint32_t FileInformationClass) {
    FileObject* file = AsFile(FileHandle);
    if (file == nullptr) return STATUS_INVALID_HANDLE;
    if (FileInformationClass != FileStreamInformation || IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
    std::vector<format::StreamInfo> streams;
    if (file->type == FileObject::Type::Regular) {
        streams.push_back(format::StreamInfo{u"::$DATA", file->info.st_size, std::int64_t{file->info.st_blocks} * 512});
    } else if (file->type == FileObject::Type::Special) {
        streams.push_back(format::StreamInfo{u"::$DATA", 0, 0});
    }
    std::vector<std::string> names;
    if (!ListStreamNames(*file, names)) {
        IoStatusBlock->Status = STATUS_IO_DEVICE_ERROR;
        IoStatusBlock->Information = 0;
        return STATUS_IO_DEVICE_ERROR;
    }
    for (const std::string& name : names) {
        std::int64_t size = 0;
        if (StreamSize(*file, name, size)) streams.push_back(format::StreamInfo{BackupName(name), size, size});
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
    const std::size_t parentCount = path.Count() == 0 ? 0 : path.Count() - 1;
    const int directory = OpenDirectory(path, parentCount);
    if (directory < 0) {
        SetLastError(PathErrorFromErrno(errno));
        return 0;
    }
    // The object may be closed to the user: its attribute is read by name,
    // through the directory's descriptor.
    std::string name = "/proc/self/fd/" + std::to_string(directory);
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
        // Only a directory's backup stream is served here.
        if (file->type != FileObject::Type::Directory) {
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
