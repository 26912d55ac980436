// Helpers of the posix backend's tests: a temporary tree on a file system
// that keeps user extended attributes, Windows paths of its files, and
// readers of the backend's stream lists and backup streams.
#pragma once

#include "platform/platform.h"
#include "platform/posix/posix_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace posix_test {

// A directory made for one test and removed with everything in it after it.
class TempTree {
public:
    TempTree();
    // The same under the first of these directories that keeps user
    // extended attributes; invalid when none does.
    explicit TempTree(const std::vector<std::string>& bases);
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    bool Valid() const { return !root_.empty(); }
    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

    void MakeDirectory(const std::string& relative) const;
    void WriteFile(const std::string& relative, const std::string& data) const;
    void SetAttribute(const std::string& relative, const std::string& name, const std::string& value) const;
    // A Samba-style stream: user.DosStream.NAME:$DATA = data and a NUL.
    void AddSambaStream(const std::string& relative, const std::string& name, const std::string& data) const;

private:
    std::string root_;
};

// Removes a tree of any depth (by descriptors, never by full path).
void RemoveTree(const std::string& path);

// \\?\Z:\... of an absolute Linux path; its names through the name mapping.
std::u16string LongPath(const std::string& linuxPath);
// Z:\... of the same, as 8-bit text.
std::string DrivePath(const std::string& linuxPath);

std::string Narrow(const std::u16string& wide);

struct Stream {
    std::u16string name;
    std::int64_t size;
    bool operator==(const Stream&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Stream& stream);

// The stream list of an open handle, checked for its layout (8-byte
// aligned entries inside the bytes written).
std::vector<Stream> QueryStreams(os::HANDLE handle);
// Opens a path for reading with backup semantics and lists its streams.
std::vector<Stream> StreamsOf(const std::u16string& path);

struct Record {
    os::DWORD id;
    std::u16string name;
    std::string data;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& record);

// The whole backup stream of a directory, read the way the directory lister
// reads it (header, name, then data in pieces of chunk bytes); the context
// is released by the abort read at the end. flags are added to the open's.
std::vector<Record> BackupRecords(const std::u16string& directory, bool security, os::DWORD chunk = 61440,
                                  os::DWORD flags = 0);

// The Windows code a failed stream query leaves and the NT status it
// returns; ERROR_SUCCESS and the status when the query succeeds.
std::pair<os::DWORD, os::NTSTATUS> QueryFailure(const std::u16string& path);
// The Windows code the first read of a directory's backup stream fails
// with; ERROR_SUCCESS when it succeeds. A store may be imposed on the handle.
os::DWORD BackupFailure(const std::u16string& directory, std::optional<os::posix::StreamStore> store = {});

// Lets the backend drop its cached directory descriptors (before an unmount).
void ReleaseCachedDirectories();

// A search of a directory's entries through the backend, closed when it ends.
struct Search {
    os::HANDLE handle = os::INVALID_HANDLE_VALUE;
    os::WIN32_FIND_DATAW data{};
    explicit Search(const std::u16string& directory);
    ~Search();
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    bool Next();
    // Reads on until the entry name is the one found last.
    bool Find(const std::u16string& name);
};

// Runs a shell command with its output discarded: its exit status.
int Shell(const std::string& command);

// Writes data to a file, failing the test where it cannot.
void Write(const std::string& path, const std::string& data);

// An NTFS volume that mkntfs makes in a temporary directory, mounted through
// ntfs-3g's windows interface at `windows` for a suite to fill; `xattr` is
// the mount point for the other interface. Needs root, /dev/fuse, mkntfs and
// ntfs-3g.
struct NtfsVolume {
    std::string base, volume, windows, xattr;
    // Empty when the volume is made and mounted, otherwise why it is not.
    std::string Make(const std::string& prefix, long long bytes);
    // Unmounts both mount points and removes the directory.
    void Remove();
};

}  // namespace posix_test
