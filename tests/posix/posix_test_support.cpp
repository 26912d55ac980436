/*
 * Gives the tests files to work on and reads back what the backend makes of them. TempTree and
 * NtfsVolume provide the directories, LongPath turns their Linux paths into the form that the
 * opening calls take, and QueryStreams and BackupRecords parse the returned bytes into values a
 * test can compare. The readers report trouble with ADD_FAILURE or EXPECT, since gtest's ASSERT
 * macros need a void function. A backup context is released while its handle is still open.
 */
#include "posix_test_support.h"

#include "platform/utf8_codepage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>

#ifndef DIDO_TEST_BUILD_DIR
#define DIDO_TEST_BUILD_DIR "."
#endif

namespace posix_test {

namespace {

// Removes everything inside the directory open as fd.
void EmptyDirectory(int fd) {
    // closedir also closes the descriptor that fdopendir took over, so the listing gets a
    // duplicate; fd is still needed below and stays the caller's to close.
    DIR* listing = ::fdopendir(::dup(fd));
    if (listing == nullptr) return;
    // Names are gathered before anything is removed, because readdir need not give a consistent
    // listing of a directory that changes under it.
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        const bool directory = ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        entries.emplace_back(name, directory);
    }
    ::closedir(listing);
    for (const auto& [name, directory] : entries) {
        if (directory) {
            // Opening relative to fd keeps each path to one name, so a tree deeper than PATH_MAX
            // can be removed. AT_REMOVEDIR takes only an empty directory, hence the recursion
            // first.
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                EmptyDirectory(child);
                ::close(child);
            }
        }
        ::unlinkat(fd, name.c_str(), directory ? AT_REMOVEDIR : 0);
    }
}

}  // namespace

TempTree::TempTree() : TempTree({"/tmp", "/var/tmp", DIDO_TEST_BUILD_DIR}) {}

TempTree::TempTree(const std::vector<std::string>& bases) {
    for (const std::string& base : bases) {
        std::string pattern = base + "/dido-posix-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) continue;
        // A one-byte trial attribute shows whether this file system keeps user attributes; it is
        // taken off again so that the root starts without it.
        if (::setxattr(pattern.c_str(), "user.dido-probe", "1", 1, 0) == 0) {
            ::removexattr(pattern.c_str(), "user.dido-probe");
            root_ = pattern;
            return;
        }
        ::rmdir(pattern.c_str());
    }
}

TempTree::~TempTree() {
    if (!root_.empty()) RemoveTree(root_);
}

// Makes the last component only, so parents come first. A failed ASSERT returns from this helper,
// not from the test that called it.
void TempTree::MakeDirectory(const std::string& relative) const {
    ASSERT_EQ(::mkdir(Path(relative).c_str(), 0755), 0) << relative << ": " << std::strerror(errno);
}

void TempTree::WriteFile(const std::string& relative, const std::string& data) const {
    std::ofstream out(Path(relative), std::ios::binary);
    out << data;
    ASSERT_TRUE(out.good()) << relative;
}

void TempTree::SetAttribute(const std::string& relative, const std::string& name, const std::string& value) const {
    ASSERT_EQ(::lsetxattr(Path(relative).c_str(), name.c_str(), value.data(), value.size(), 0), 0)
        << relative << " " << name << ": " << std::strerror(errno);
}

void TempTree::AddSambaStream(const std::string& relative, const std::string& name, const std::string& data) const {
    // Name tag with data abc gives a value of four bytes. The NUL is built by count, because
    // appending a "\0" literal would add nothing.
    SetAttribute(relative, "user.DosStream." + name + ":$DATA", data + std::string(1, '\0'));
}

void RemoveTree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        EmptyDirectory(fd);
        ::close(fd);
    }
    ::rmdir(path.c_str());
}

std::u16string LongPath(const std::string& linuxPath) {
    std::u16string wide = u"\\\\?\\Z:";
    // Starts behind the leading slash. For /tmp/a the rounds take tmp (i = 1, end = 4) and a (i =
    // 5, end = 6); then i = 7 ends the loop.
    std::size_t i = 1;
    while (i <= linuxPath.size()) {
        std::size_t end = linuxPath.find('/', i);
        if (end == std::string::npos) end = linuxPath.size();
        wide += u'\\';
        os::posix::NameToWindows(std::string_view(linuxPath).substr(i, end - i), wide);
        i = end + 1;
    }
    // Only an empty path skips the loop and leaves the prefix at six units; the path / gets its
    // backslash inside the loop.
    if (wide.size() == 6) wide += u'\\';
    return wide;
}

std::string DrivePath(const std::string& linuxPath) { return Narrow(LongPath(linuxPath).substr(4)); }

std::string Narrow(const std::u16string& wide) {
    const int size = os::utf8::FromWide(wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    std::string text(static_cast<std::size_t>(size), '\0');
    os::utf8::FromWide(wide.data(), static_cast<int>(wide.size()), text.data(), size);
    return text;
}

std::ostream& operator<<(std::ostream& out, const Stream& stream) {
    return out << "{" << Narrow(stream.name) << ", " << stream.size << "}";
}

std::ostream& operator<<(std::ostream& out, const Record& record) {
    return out << "{" << record.id << ", " << Narrow(record.name) << ", " << record.data.size() << " bytes}";
}

std::vector<Stream> QueryStreams(os::HANDLE handle) {
    std::vector<Stream> streams;
    auto* query = reinterpret_cast<os::NtQueryInformationFile_fn>(
        os::GetProcAddress(os::LoadLibraryA("ntdll.dll"), "NtQueryInformationFile"));
    if (query == nullptr) {
        ADD_FAILURE() << "NtQueryInformationFile is not bound";
        return streams;
    }
    std::vector<std::uint8_t> buffer(16384);
    os::IO_STATUS_BLOCK status{};
    os::NTSTATUS result;
    // The overflow status means the list did not fit: one of 40000 bytes is read on the third try,
    // with 49152. Pointer and size are taken anew each round, as resize may move the buffer.
    while ((result = query(handle, &status, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                           os::FileStreamInformation)) == os::STATUS_BUFFER_OVERFLOW) {
        buffer.resize(buffer.size() + 16384);
    }
    EXPECT_EQ(result, os::STATUS_SUCCESS);
    if (result != os::STATUS_SUCCESS) return streams;
    std::size_t at = 0;
    // Information counts the bytes written, so zero means no entry to parse. An entry has the
    // offset to the next at 0, the name's length in bytes at 4, the size at 8 and the name at 24.
    // With ::$DATA it takes 24 + 14 = 38 bytes, so an aligned successor starts at 40 or later.
    while (status.Information > 0) {
        EXPECT_EQ(at % 8, 0u);
        std::uint32_t next, nameBytes;
        std::int64_t size;
        std::memcpy(&next, buffer.data() + at, 4);
        std::memcpy(&nameBytes, buffer.data() + at + 4, 4);
        std::memcpy(&size, buffer.data() + at + 8, 8);
        EXPECT_LE(at + 24 + nameBytes, status.Information);
        std::u16string name(nameBytes / 2, u'\0');
        std::memcpy(name.data(), buffer.data() + at + 24, nameBytes);
        streams.push_back(Stream{name, size});
        if (next == 0) break;
        at += next;
    }
    return streams;
}

std::vector<Stream> StreamsOf(const std::u16string& path) {
    os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                        nullptr, os::OPEN_EXISTING,
                                        os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == os::INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << Narrow(path) << ": error " << os::GetLastError();
        return {};
    }
    std::vector<Stream> streams = QueryStreams(handle);
    os::CloseHandle(handle);
    return streams;
}

std::vector<Record> BackupRecords(const std::u16string& directory, bool security, os::DWORD chunk, os::DWORD flags) {
    std::vector<Record> records;
    os::HANDLE handle = os::CreateFileW(directory.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE,
                                        nullptr, os::OPEN_EXISTING,
                                        os::FILE_FLAG_BACKUP_SEMANTICS | os::FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
    if (handle == os::INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << Narrow(directory) << ": error " << os::GetLastError();
        return records;
    }
    void* context = nullptr;
    // The floor of 66000 leaves room for names and for the 61440 bytes given to the closing call,
    // even when chunk is only a few bytes.
    std::vector<std::uint8_t> buffer(std::max<os::DWORD>(chunk, 66000));
    for (;;) {
        os::DWORD read = 0;
        std::uint8_t header[20];
        // Success with zero bytes is the end of the stream. Otherwise the header has the id at 0,
        // the data size at 8 and the name's length in bytes at 16.
        if (!os::BackupRead(handle, header, 20, &read, 0, security, &context) || read == 0) break;
        EXPECT_EQ(read, 20u);
        Record record{};
        std::int64_t size;
        std::uint32_t nameBytes;
        std::memcpy(&record.id, header, 4);
        std::memcpy(&size, header + 8, 8);
        std::memcpy(&nameBytes, header + 16, 4);
        if (nameBytes > 0) {
            EXPECT_TRUE(os::BackupRead(handle, buffer.data(), nameBytes, &read, 0, security, &context));
            EXPECT_EQ(read, nameBytes);
            record.name.assign(reinterpret_cast<const char16_t*>(buffer.data()), read / 2);
        }
        while (size > 0) {
            // A size of 100000 with the default chunk asks for 61440, then 38560. After a short
            // read the rest is asked for again; a failed or empty read ends the record early.
            const os::DWORD want = static_cast<os::DWORD>(std::min<std::int64_t>(size, chunk));
            if (!os::BackupRead(handle, buffer.data(), want, &read, 0, security, &context) || read == 0) break;
            EXPECT_LE(read, want);
            record.data.append(reinterpret_cast<const char*>(buffer.data()), read);
            size -= read;
        }
        records.push_back(record);
    }
    os::DWORD read = 0;
    // The abort flag makes this call release the context instead of reading, so it is made after a
    // failed read too.
    EXPECT_TRUE(os::BackupRead(handle, buffer.data(), 61440, &read, 1, security, &context));
    EXPECT_EQ(context, nullptr);
    os::CloseHandle(handle);
    return records;
}

// The Windows code a failed stream query leaves, and the NT status it
// returns for it; ERROR_SUCCESS when the query succeeded.
std::pair<os::DWORD, os::NTSTATUS> QueryFailure(const std::u16string& path) {
    os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                        os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == os::INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << Narrow(path);
        return {};
    }
    auto* query = reinterpret_cast<os::NtQueryInformationFile_fn>(
        os::GetProcAddress(os::LoadLibraryA("ntdll.dll"), "NtQueryInformationFile"));
    // There is no growing loop here, and an overflow status is negative and would count as a
    // failure, so the one query gets a mebibyte of room.
    std::vector<std::uint8_t> buffer(1 << 20);
    os::IO_STATUS_BLOCK status{};
    // Clears what an earlier call left, so that it is not taken for this query's code.
    os::SetLastError(os::ERROR_SUCCESS);
    const os::NTSTATUS result =
        query(handle, &status, buffer.data(), static_cast<std::uint32_t>(buffer.size()), os::FileStreamInformation);
    // Read before CloseHandle, which could replace the code.
    const os::DWORD error = result < 0 ? os::GetLastError() : os::ERROR_SUCCESS;
    os::CloseHandle(handle);
    return {error, result};
}

// The Windows code the first read of a directory's backup stream fails
// with; ERROR_SUCCESS when it succeeds. A store may be imposed on the handle.
os::DWORD BackupFailure(const std::u16string& directory, std::optional<os::posix::StreamStore> store) {
    os::HANDLE handle = os::CreateFileW(directory.c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                        os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == os::INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot open " << Narrow(directory);
        return 0;
    }
    if (store) os::posix::AsFile(handle)->store = *store;
    void* context = nullptr;
    std::uint8_t header[20];
    os::DWORD read = 0;
    const bool done = os::BackupRead(handle, header, 20, &read, 0, 0, &context) != 0;
    const os::DWORD error = done ? os::ERROR_SUCCESS : os::GetLastError();
    os::BackupRead(handle, header, 20, &read, 1, 0, &context);
    os::CloseHandle(handle);
    return error;
}

// Called for its effect on the backend's cache, so the result is dropped. A descriptor still open
// on a mounted volume would make umount fail as busy.
void ReleaseCachedDirectories() { os::posix::OpenDirectory(os::posix::LinuxPath{}, 0); }

Search::Search(const std::u16string& directory) { handle = os::FindFirstFileW((directory + u"\\*").c_str(), &data); }

Search::~Search() {
    if (handle != os::INVALID_HANDLE_VALUE) os::FindClose(handle);
}

bool Search::Next() { return os::FindNextFileW(handle, &data) != 0; }

bool Search::Find(const std::u16string& name) {
    if (handle == os::INVALID_HANDLE_VALUE) return false;
    // Checks the current entry before moving on and does not rewind, so names sought one after
    // another must come in listing order.
    do {
        if (data.cFileName == name) return true;
    } while (Next());
    return false;
}

// Returns the wait status of std::system, so on Linux exit code 1 comes back as 256; compare it
// with 0. The redirection covers only the last command of a list, hence the braces in
// NtfsVolume::Make.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

void Write(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    ASSERT_TRUE(out.good()) << path;
}

std::string NtfsVolume::Make(const std::string& prefix, long long bytes) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) return "needs root and /dev/fuse to mount an NTFS image";
    if (Shell("{ command -v mkntfs && command -v ntfs-3g; }") != 0) return "needs mkntfs and ntfs-3g (package ntfs-3g)";
    // base is set only once the directory exists, so Remove does nothing after the returns up to
    // here and cleans up after the later one.
    std::string made = "/tmp/" + prefix + "-XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) return "cannot make a temporary directory";
    base = made;
    volume = base + "/volume.img";
    windows = base + "/windows";
    xattr = base + "/xattr";
    ::mkdir(windows.c_str(), 0755);
    ::mkdir(xattr.c_str(), 0755);
    std::ofstream(volume).close();
    if (::truncate(volume.c_str(), bytes) != 0 || Shell("mkntfs -F -Q -q " + volume) != 0 ||
        Shell("ntfs-3g -o streams_interface=windows " + volume + " " + windows) != 0) {
        return "mkntfs or ntfs-3g failed";
    }
    return {};
}

void NtfsVolume::Remove() {
    if (base.empty()) return;
    ReleaseCachedDirectories();
    for (const std::string& mount : {windows, xattr}) {
        // A directory that is not mounted is passed over, and a busy one is detached lazily. This
        // comes before RemoveTree, which would otherwise descend into the mounted volume and
        // delete its files.
        if (Shell("mountpoint -q " + mount) == 0 && Shell("umount " + mount) != 0) Shell("umount -l " + mount);
    }
    RemoveTree(base);
}

}  // namespace posix_test
