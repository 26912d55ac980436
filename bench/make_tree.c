/* Makes the trees the side-by-side benchmark walks, with named streams in
 * Samba's xattr store (user.DosStream.NAME:$DATA, the data and one NUL).
 *
 *   make_tree wide DIR FILES   FILES files of 4 bytes, 20 to a directory, the
 *                              directories 100 to a parent below DIR; every
 *                              fifth file has a stream Zone.Identifier, every
 *                              fifth directory a stream tag.
 *   make_tree deep DIR DEPTH   a chain of DEPTH directories named d below DIR,
 *                              each holding a file f with a stream note.
 *
 * Everything is made relative to an open directory, so a chain may go far
 * past PATH_MAX. Prints "FILES DIRECTORIES STREAMS" on standard output. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char zone[] = "[ZoneTransfer]\r\nZoneId=3\r\n";
static const char tag[] = "tagged";
static const char note[] = "a note";

static long files, directories, streams;

static void die(const char *what, const char *name) {
    fprintf(stderr, "make_tree: %s %s: %s\n", what, name, strerror(errno));
    exit(1);
}

static int make_directory(int parent, const char *name) {
    if (mkdirat(parent, name, 0755) < 0 && errno != EEXIST) die("mkdir", name);
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("open", name);
    ++directories;
    return fd;
}

/* A stream: the value holds its data and one NUL, as Samba stores it. */
static void add_stream(int fd, const char *name, const char *data) {
    char attribute[256];
    snprintf(attribute, sizeof attribute, "user.DosStream.%s:$DATA", name);
    if (fsetxattr(fd, attribute, data, strlen(data) + 1, 0) < 0) die("setxattr", attribute);
    ++streams;
}

static void make_file(int parent, const char *name, const char *stream, const char *data) {
    int fd = openat(parent, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) die("create", name);
    if (write(fd, "data", 4) != 4) die("write", name);
    if (stream != NULL) add_stream(fd, stream, data);
    close(fd);
    ++files;
}

static void make_wide(int top, long count) {
    const long per_directory = 20, per_parent = 100;
    long leaves = (count + per_directory - 1) / per_directory;
    long made = 0;
    for (long p = 0; p * per_parent < leaves; ++p) {
        char name[32];
        snprintf(name, sizeof name, "p%ld", p);
        int parent = make_directory(top, name);
        for (long d = p * per_parent; d < (p + 1) * per_parent && d < leaves; ++d) {
            snprintf(name, sizeof name, "d%ld", d);
            int leaf = make_directory(parent, name);
            if (d % 5 == 0) add_stream(leaf, "tag", tag);
            for (long f = 0; f < per_directory && made < count; ++f, ++made) {
                snprintf(name, sizeof name, "file-%ld.txt", made);
                make_file(leaf, name, made % 5 == 0 ? "Zone.Identifier" : NULL, zone);
            }
            close(leaf);
        }
        close(parent);
    }
}

static void make_deep(int top, long depth) {
    int level = dup(top);
    for (long i = 0; i < depth; ++i) {
        int next = make_directory(level, "d");
        close(level);
        level = next;
        make_file(level, "f", "note", note);
    }
    close(level);
}

int main(int argc, char **argv) {
    if (argc != 4 || (strcmp(argv[1], "wide") != 0 && strcmp(argv[1], "deep") != 0)) {
        fprintf(stderr, "usage: make_tree wide DIR FILES | make_tree deep DIR DEPTH\n");
        return 2;
    }
    if (mkdir(argv[2], 0755) < 0 && errno != EEXIST) die("mkdir", argv[2]);
    int top = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) die("open", argv[2]);
    long count = strtol(argv[3], NULL, 10);
    if (argv[1][0] == 'w') make_wide(top, count);
    else make_deep(top, count);
    printf("%ld %ld %ld\n", files, directories, streams);
    return 0;
}
