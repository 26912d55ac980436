// listing_fs MOUNTPOINT [FUSE OPTIONS...]: a FUSE file system without inode
// numbers of its own, as many are: its listings give every entry the inode
// FUSE_UNKNOWN_INO, while each object's own inode is FUSE's node id. It
// holds a chain of Depth directories "d", each with an empty file "f".
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

constexpr int Depth = 24;

// The level of a directory path ("/", "/d", "/d/d", ...), or -1.
int Level(std::string_view path) {
    if (path == "/") return 0;
    int level = 0;
    while (path.starts_with("/d")) {
        path.remove_prefix(2);
        ++level;
    }
    return path.empty() && level <= Depth ? level : -1;
}

int GetAttributes(const char* path, struct stat* info, fuse_file_info*) {
    std::memset(info, 0, sizeof *info);
    const std::string_view name(path);
    if (Level(name) >= 0) {
        info->st_mode = S_IFDIR | 0755;
        info->st_nlink = 2;
        return 0;
    }
    const std::size_t slash = name.rfind('/');
    if (name.substr(slash) == "/f" && Level(slash == 0 ? "/" : name.substr(0, slash)) >= 0) {
        info->st_mode = S_IFREG | 0644;
        info->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int ReadDirectory(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    const int level = Level(path);
    if (level < 0) return -ENOENT;
    fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
    if (level < Depth) fill(buffer, "d", nullptr, 0, fuse_fill_dir_flags{});
    fill(buffer, "f", nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fuse_operations operations{};
    operations.getattr = GetAttributes;
    operations.readdir = ReadDirectory;
    return fuse_main(argc, argv, &operations, nullptr);
}
