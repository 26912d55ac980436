// Inside the image backend: the volumes open, their directories in the
// order a search gives them, and the library's objects they own.
#pragma once

#include "image_backend.h"
#include "ntfs_records.h"

#include <tsk/libtsk.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace os::image {

// The Windows code for the failure of a library call (read only after a
// call that failed: the library keeps stale errors after calls that succeed).
DWORD LibraryError();

// The type of an attribute: the library keeps the number found in the record
// in an enum field, which may hold any value, so it is read as a number.
inline std::uint32_t TypeOf(const TSK_FS_ATTR* attr) {
    std::uint32_t type;
    static_assert(sizeof type == sizeof attr->type);
    std::memcpy(&type, &attr->type, sizeof type);
    return type;
}

struct FileCloser {
    void operator()(TSK_FS_FILE* file) const { tsk_fs_file_close(file); }
};
using LibraryFile = std::unique_ptr<TSK_FS_FILE, FileCloser>;

// One entry of a directory as a search on Windows gives it.
struct Entry {
    std::string name;        // the volume's name in UTF-8
    std::u16string wide;     // the name as the search gives it
    std::u16string key;      // upper-cased by the volume's table, for the order
    TSK_INUM_T inum = 0;
    std::uint32_t sequence = 0;
    bool directory = false;
    DWORD attributes = 0;
};

struct Directory {
    TSK_INUM_T inum = 0;
    std::vector<Entry> entries;  // in the order of the volume's index
    // Into entries, by the Linux form of the name that a path names it by;
    // Ambiguous where two entries have that form.
    std::unordered_map<std::string_view, std::size_t> byName;
    static constexpr std::size_t Ambiguous = static_cast<std::size_t>(-1);
    // The error a search ends with after the entries: ERROR_NO_MORE_FILES,
    // or the code of why the index could not be read whole.
    DWORD end = ERROR_NO_MORE_FILES;
};

class Image;

// One file system: a volume image, or a partition of a disk image.
class Volume {
public:
    Volume(std::shared_ptr<Image> image, TSK_FS_INFO* fs, std::string prefix, std::size_t consumed);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // The path bytes and the number of components that lead to this volume's root.
    const std::string& Prefix() const { return prefix_; }
    std::size_t Consumed() const { return consumed_; }
    TSK_FS_INFO* FileSystem() const { return fs_; }
    bool IsNtfs() const;
    const char16_t* FileSystemName() const { return name_.c_str(); }

    // The object that the components [Consumed(), count) of path name. False
    // with the error code set.
    bool Resolve(const posix::LinuxPath& path, std::size_t count, Entry& found);
    // A directory's entries, read once while they are in use.
    std::shared_ptr<const Directory> Read(TSK_INUM_T inum);
    // Whether the directory that Resolve found last is also one that its path
    // runs through: a damaged index that names an ancestor.
    bool ResolvedRepeatsAncestor() const;

    // The MFT record of an inode, fixups applied; false when it cannot be had.
    bool ReadRecord(TSK_INUM_T inum, std::vector<std::uint8_t>& record);
    // The clusters of the volume and those free by its bitmap.
    bool Space(std::uint64_t& total, std::uint64_t& free);
    // Where the security descriptor with this id is kept: in $Secure:$SDS, at
    // an offset, of a length (0 when there is none).
    struct Descriptor {
        const TSK_FS_ATTR* attr = nullptr;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
    };
    Descriptor SecurityDescriptor(std::uint32_t id);

private:
    void LoadUpcase();
    std::u16string Upper(const std::u16string& name) const;
    std::shared_ptr<const Directory> Load(TSK_INUM_T inum);
    std::shared_ptr<const Directory> LoadIndex(TSK_INUM_T inum);
    bool CheckEntry(const ntfs::IndexEntry& indexed, std::uint64_t parent, Entry& entry);

    std::shared_ptr<Image> image_;
    TSK_FS_INFO* fs_;
    std::string prefix_;
    std::size_t consumed_;
    std::u16string name_;
    std::vector<char16_t> upcase_;
    // Directories held by searches stay known; the last few stay loaded.
    std::unordered_map<TSK_INUM_T, std::weak_ptr<const Directory>> known_;
    std::vector<std::shared_ptr<const Directory>> recent_;
    // The directory path last resolved: its bytes and the entry of each level.
    std::string chainBytes_;
    std::vector<std::pair<std::uint32_t, Entry>> chain_;
    LibraryFile mft_;
    std::uint32_t recordSize_ = 0;
    bool spaceKnown_ = false;
    std::uint64_t totalClusters_ = 0, freeClusters_ = 0;
    bool securityKnown_ = false;
    LibraryFile secure_;
    const TSK_FS_ATTR* descriptors_ = nullptr;
    std::unordered_map<std::uint32_t, Descriptor> security_;
};

// The open volume that a path runs into, with trailing separator or further
// components; null when there is none.
Volume* VolumeOf(const posix::LinuxPath& path);

}  // namespace os::image
