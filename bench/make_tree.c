/* Makes the trees the side-by-side benchmark walks, with named streams in
 * Samba's xattr store (user.DosStream.NAME:$DATA, the data and one NUL).
 *
 *   make_tree wide DIR FILES   FILES files of 4 bytes, 20 to a directory, the
 *                              directories 100 to a parent below DIR; every
 *                              fifth file has a stream Zone.Identifier, every
 *                              fifth directory a stream tag.
 *   make_tree deep DIR DEPTH   a chain of DEPTH directories named d below DIR,
 *                              each holding a file f with a stream note.
 *   make_tree random DIR FILES SEED
 *                              FILES/20 directories nesting to random depths
 *                              (up to 19 levels) with uneven fan-out, the files
 *                              spread unevenly among them (most in a few, none
 *                              in many); streams as in wide. SEED picks the tree.
 *   make_tree huge DIR FILES   one directory of FILES files (streams as in wide)
 *                              with 4 subdirectories of 20 files each.
 *   make_tree chain DIR DEPTH  a chain of DEPTH directories, each with 5 files
 *                              and its next level in the middle of them.
 *   make_tree mixed DIR FILES SEED
 *                              directories of 2,000 files among some twenty
 *                              times as many empty ones, in an order SEED picks.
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

/* A small generator of its own, so a seed gives the same tree everywhere. */
static unsigned long long state = 1;
static unsigned long next_random(void) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (unsigned long)(state >> 33);
}
static double uniform(void) { return (next_random() & 0xFFFFFF) / (double)0x1000000; }

static void make_file_at(int parent, const char *name, long number) {
    make_file(parent, name, number % 5 == 0 ? "Zone.Identifier" : NULL, zone);
}

static void make_random(int top, long count) {
    const long total = count / 20 > 1 ? count / 20 : 1, max_depth = 19;
    char (*paths)[256] = calloc((size_t)total, sizeof *paths);
    int *depth = calloc((size_t)total, sizeof *depth);
    long *share = calloc((size_t)total, sizeof *share);
    if (paths == NULL || depth == NULL || share == NULL) exit(1);
    /* Directory 0 is DIR itself; each next one goes below one made before:
     * half the time one of the last few (long branches), else any. */
    for (long d = 1; d < total; ++d) {
        long parent;
        do {
            parent = (next_random() & 1) ? d - 1 - (long)(next_random() % (d < 8 ? d : 8))
                                         : (long)(next_random() % (unsigned long)d);
        } while (depth[parent] >= max_depth);
        depth[d] = depth[parent] + 1;
        snprintf(paths[d], sizeof paths[d], "%s%sd%ld", paths[parent], parent == 0 ? "" : "/", d);
        int fd = make_directory(top, paths[d]);
        if (d % 5 == 0) add_stream(fd, "tag", tag);
        close(fd);
    }
    /* Files by a skewed draw: a few directories hold most of them. */
    for (long f = 0; f < count; ++f) {
        double u = uniform();
        ++share[(long)(u * u * u * (double)total) % total];
    }
    long made = 0;
    for (long d = 0; d < total; ++d) {
        int fd = d == 0 ? dup(top) : openat(top, paths[d], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) die("open", paths[d]);
        for (long f = 0; f < share[d]; ++f, ++made) {
            char name[32];
            snprintf(name, sizeof name, "file-%ld.txt", made);
            make_file_at(fd, name, made);
        }
        close(fd);
    }
    free(paths);
    free(depth);
    free(share);
}

static void make_huge(int top, long count) {
    char name[32];
    long made = 0;
    for (long f = 0; f < count; ++f, ++made) {
        snprintf(name, sizeof name, "file-%ld.txt", made);
        make_file_at(top, name, made);
        if (f % (count / 4 + 1) == count / 8) {
            snprintf(name, sizeof name, "sub%ld", f);
            int sub = make_directory(top, name);
            add_stream(sub, "tag", tag);
            for (long g = 0; g < 20; ++g, ++made) {
                snprintf(name, sizeof name, "file-%ld.txt", made);
                make_file_at(sub, name, made);
            }
            close(sub);
        }
    }
}

static void make_chain(int top, long depth) {
    int level = dup(top);
    long made = 0;
    for (long i = 0; i < depth; ++i) {
        char name[32];
        for (long f = 0; f < 2; ++f, ++made) {
            snprintf(name, sizeof name, "f%ld", made);
            make_file_at(level, name, made);
        }
        int next = make_directory(level, "d");
        for (long f = 0; f < 3; ++f, ++made) {
            snprintf(name, sizeof name, "f%ld", made);
            make_file_at(level, name, made);
        }
        close(level);
        level = next;
    }
    close(level);
}

static void make_mixed(int top, long count) {
    const long per_large = 2000;
    long large = (count + per_large - 1) / per_large, empty = large * 20, made = 0;
    const long total = large + empty;
    for (long d = 0; d < total; ++d) {
        char name[32];
        snprintf(name, sizeof name, "m%ld", d);
        int fd = make_directory(top, name);
        /* Each directory is large with the chance of those left to make. */
        if (made < count && next_random() % (unsigned long)(total - d) < (unsigned long)large) {
            --large;
            for (long f = 0; f < per_large && made < count; ++f, ++made) {
                snprintf(name, sizeof name, "file-%ld.txt", made);
                make_file_at(fd, name, made);
            }
        } else {
            --empty;
        }
        close(fd);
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
    static const char *const shapes[] = {"wide", "deep", "random", "huge", "chain", "mixed"};
    int shape = -1;
    for (int i = 0; argc >= 4 && i < 6; ++i) {
        if (strcmp(argv[1], shapes[i]) == 0) shape = i;
    }
    if (shape < 0 || argc != ((shape == 2 || shape == 5) ? 5 : 4)) {
        fprintf(stderr, "usage: make_tree wide|huge DIR FILES | make_tree deep|chain DIR DEPTH |\n"
                        "       make_tree random|mixed DIR FILES SEED\n");
        return 2;
    }
    if (argc == 5) state = strtoull(argv[4], NULL, 10) * 2 + 1;
    if (mkdir(argv[2], 0755) < 0 && errno != EEXIST) die("mkdir", argv[2]);
    int top = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) die("open", argv[2]);
    long count = strtol(argv[3], NULL, 10);
    switch (shape) {
        case 0: make_wide(top, count); break;
        case 1: make_deep(top, count); break;
        case 2: make_random(top, count); break;
        case 3: make_huge(top, count); break;
        case 4: make_chain(top, count); break;
        default: make_mixed(top, count); break;
    }
    printf("%ld %ld %ld\n", files, directories, streams);
    return 0;
}
