/* The floor of the side-by-side benchmark: the least work that lists every
 * Samba-style stream (user.DosStream.NAME:$DATA) of a tree with its size.
 * For every directory and file: list its attributes and ask the size of each
 * stream attribute, printing one line per stream (size, path, name, CR LF)
 * through a large buffer.
 *
 *   floor open DIR     open each entry (O_RDONLY, non-blocking), flistxattr,
 *                      fgetxattr for the sizes, close
 *   floor path DIR     no open: fchdir into each directory, then llistxattr
 *                      and lgetxattr on the entry's name
 *
 * Prints "FILES DIRECTORIES STREAMS BYTES" on standard error at the end. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char prefix[] = "user.DosStream.";
static const char suffix[] = ":$DATA";

static int with_open;
static long files, directories, streams;
static long long bytes;
static char *path;
static size_t path_capacity;
static char list[65536];

static void path_set(size_t at, const char *name) {
    size_t length = strlen(name);
    if (at + length + 2 > path_capacity) {
        path_capacity = (at + length + 2) * 2;
        path = realloc(path, path_capacity);
        if (path == NULL) exit(1);
    }
    memcpy(path + at, name, length + 1);
}

/* Lists the streams of one object: by its descriptor, or by its name in the
 * current directory. */
static void list_streams(int fd, const char *name, size_t path_end) {
    ssize_t length = fd >= 0 ? flistxattr(fd, list, sizeof list) : llistxattr(name, list, sizeof list);
    if (length < 0) {
        fprintf(stderr, "floor: listxattr %s: %s\n", path, strerror(errno));
        return;
    }
    for (ssize_t i = 0; i < length;) {
        const char *attribute = list + i;
        size_t size = strlen(attribute);
        i += (ssize_t)size + 1;
        if (size <= sizeof prefix + sizeof suffix - 2 || strncmp(attribute, prefix, sizeof prefix - 1) != 0 ||
            strcmp(attribute + size - (sizeof suffix - 1), suffix) != 0) {
            continue;
        }
        ssize_t value = fd >= 0 ? fgetxattr(fd, attribute, NULL, 0) : lgetxattr(name, attribute, NULL, 0);
        if (value < 0) continue;
        long long stream_size = value > 0 ? value - 1 : 0;
        printf("%10lld  %.*s:%.*s\r\n", stream_size, (int)path_end, path, (int)(size - sizeof prefix - sizeof suffix + 2),
               attribute + sizeof prefix - 1);
        ++streams;
        bytes += stream_size;
    }
}

static void list_entry(int directory, const char *name, size_t path_end) {
    if (!with_open) {
        list_streams(-1, name, path_end);
        return;
    }
    int fd = openat(directory, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "floor: open %s: %s\n", path, strerror(errno));
        return;
    }
    list_streams(fd, name, path_end);
    close(fd);
}

/* Walks the directory open as fd, whose path ends at path_end. */
static void walk(int fd, size_t path_end) {
    DIR *directory = fdopendir(fd);
    if (directory == NULL) {
        close(fd);
        return;
    }
    if (!with_open && fchdir(fd) < 0) return;
    struct dirent *entry;
    while ((entry = readdir(directory)) != NULL) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat info;
            if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) < 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        path[path_end] = '/';
        path_set(path_end + 1, name);
        size_t end = path_end + 1 + strlen(name);
        if (type == DT_DIR) {
            ++directories;
            path[end] = '/';
            list_entry(fd, name, end + 1);
            path[end] = 0;
            int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (child >= 0) walk(child, end);
            if (!with_open && fchdir(fd) < 0) break;
        } else if (type == DT_REG) {
            ++files;
            list_entry(fd, name, end);
        }
    }
    closedir(directory);
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[1], "open") != 0 && strcmp(argv[1], "path") != 0)) {
        fprintf(stderr, "usage: floor open|path DIR\n");
        return 2;
    }
    with_open = argv[1][0] == 'o';
    static char out[1 << 20];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    path_set(0, argv[2]);
    int top = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        perror(argv[2]);
        return 1;
    }
    walk(top, strlen(argv[2]));
    if (fflush(stdout) != 0) return 1;
    fprintf(stderr, "%ld %ld %ld %lld\n", files, directories, streams, bytes);
    return 0;
}
