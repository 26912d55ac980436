// Reading named streams' data through the seam (CreateStreamFileW, ReadFile)
// and hashing it, each store against the same data read another way: the
// attribute's value by getfattr, the stream file of ntfs-3g's windows
// interface, and the attribute in a copy of the volume by The Sleuth Kit's
// icat; sha256sum hashes those.
#include "posix_test_support.h"
#include "streams/stream_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

using posix_test::LongPath;
using posix_test::Shell;
using posix_test::Write;
using posix_test::TempTree;

std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The first word sha256sum prints for what the bash command writes.
std::string Sha256sum(const std::string& command) {
    FILE* pipe = ::popen(("bash -o pipefail -c " + Quoted(command + " | sha256sum")).c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    char digest[65] = {};
    const std::size_t got = std::fread(digest, 1, 64, pipe);
    const int status = ::pclose(pipe);
    return got == 64 && status == 0 ? std::string(digest, 64) : "command failed: " + command;
}

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 997) & 0xFF);
    return data;
}

StreamContents Read(const std::string& linuxPath, const std::u16string& stream, bool directory = false,
                    std::int64_t size = 0) {
    StreamReader reader;
    return reader.Read(LongPath(linuxPath).c_str(), stream, directory, size);
}

// The hash of a stream, or the code of why it could not be read.
std::string HashOf(const std::string& linuxPath, const std::u16string& stream, bool directory = false) {
    const StreamContents contents = Read(linuxPath, stream, directory);
    if (contents.readError != 0) return "error " + std::to_string(contents.readError);
    return contents.sha256.empty() ? contents.noHash : contents.sha256;
}

TEST(PosixStreamData, SambaStoreGivesEachStreamsDataWithoutItsNul) {
    TempTree tree;
    if (!tree.Valid()) GTEST_SKIP() << "no directory here keeps user extended attributes";
    tree.WriteFile("f", "main");
    tree.AddSambaStream("f", "small", "abc");
    tree.AddSambaStream("f", "empty", "");
    tree.AddSambaStream("f", "binary", std::string("\0\xFF\0zone\r\n", 9));
    tree.AddSambaStream("f", "pattern", Pattern(3000));
    tree.AddSambaStream("f", "\xC3\xA9t\xC3\xA9", "accented");
    tree.MakeDirectory("d");
    tree.AddSambaStream("d", "note", "directory's");
    ASSERT_EQ(::symlink("f", tree.Path("to-f").c_str()), 0);
    const struct {
        std::string object;
        std::string stream;
        std::u16string name;
        bool directory;
    } cases[] = {
        {"f", "small", u":small:$DATA", false},
        {"f", "empty", u":empty:$DATA", false},
        {"f", "binary", u":binary:$DATA", false},
        {"f", "pattern", u":pattern:$DATA", false},
        {"f", "\xC3\xA9t\xC3\xA9", u":\u00E9t\u00E9:$DATA", false},
        {"d", "note", u":note:$DATA", true},
        // A link to a file is followed, as the file's listing follows it.
        {"to-f", "small", u":small:$DATA", false},
    };
    for (const auto& c : cases) {
        const std::string expected = Sha256sum("getfattr --absolute-names --only-values -n " + Quoted("user.DosStream." + c.stream + ":$DATA") +
                                               " " + Quoted(tree.Path(c.object)) + " | head -c -1");
        EXPECT_EQ(HashOf(tree.Path(c.object), c.name, c.directory), expected) << c.object << ":" << c.stream;
    }
    const StreamContents pattern = Read(tree.Path("f"), u":pattern:$DATA");
    EXPECT_EQ(pattern.bytesRead, 3000u);
}

TEST(PosixStreamData, WhatHasNoSuchStreamFailsWithItsCode) {
    TempTree tree;
    if (!tree.Valid()) GTEST_SKIP() << "no directory here keeps user extended attributes";
    tree.WriteFile("f", "main");
    tree.AddSambaStream("f", "gone", "soon");
    ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("f", tree.Path("to-f").c_str()), 0);
    // Listed, then gone before its data is read.
    ASSERT_EQ(::removexattr(tree.Path("f").c_str(), "user.DosStream.gone:$DATA"), 0);
    const struct {
        std::string object;
        std::u16string name;
        bool directory;
        os::DWORD code;
    } cases[] = {
        {"f", u":gone:$DATA", false, os::ERROR_FILE_NOT_FOUND},
        {"missing", u":gone:$DATA", false, os::ERROR_FILE_NOT_FOUND},
        // Never opened, so never blocks: a FIFO keeps no streams.
        {"fifo", u":x:$DATA", false, os::ERROR_FILE_NOT_FOUND},
        // A link opened as itself has no streams in an attribute store.
        {"to-f", u":gone:$DATA", true, os::ERROR_FILE_NOT_FOUND},
        {"f", u"gone", false, os::ERROR_INVALID_NAME},
        {"f", u"::$DATA", false, os::ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Read(tree.Path(c.object), c.name, c.directory).readError, c.code) << c.object << " " << posix_test::Narrow(c.name);
    }
}

// As the walk reads them: each entry just after its search returned it,
// opened as the listing saw it, also where its streams are listed by name.
TEST(PosixStreamData, TheWalksEntriesAreReadAsTheirListingSawThem) {
    TempTree tree;
    if (!tree.Valid()) GTEST_SKIP() << "no directory here keeps user extended attributes";
    tree.MakeDirectory("walked");
    tree.WriteFile("walked/f", "main");
    tree.AddSambaStream("walked/f", "s", "abc");
    tree.WriteFile("walked/g", "main");
    tree.AddSambaStream("walked/g", "s", "abc");
    tree.MakeDirectory("walked/d");
    tree.AddSambaStream("walked/d", "s", "abc");
    tree.WriteFile("elsewhere", "main");
    tree.AddSambaStream("elsewhere", "s", "not the tree's");
    const std::string abc = Sha256sum("printf abc");
    const std::u16string directory = LongPath(tree.Path("walked"));
    os::WIN32_FIND_DATAW found{};
    const os::HANDLE search = os::FindFirstFileW((directory + u"\\*").c_str(), &found);
    ASSERT_NE(search, os::INVALID_HANDLE_VALUE);
    std::vector<std::string> seen;
    do {
        const std::u16string name(found.cFileName);
        if (name == u"." || name == u"..") continue;
        const std::u16string path = directory + u"\\" + name;
        const bool isDirectory = (found.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (name == u"g") {
            // Made a link to a file outside the tree since it was listed:
            // never followed.
            ASSERT_EQ(::unlink(tree.Path("walked/g").c_str()), 0);
            ASSERT_EQ(::symlink(tree.Path("elsewhere").c_str(), tree.Path("walked/g").c_str()), 0);
        }
        StreamReader reader;
        const StreamContents contents = reader.Read(path.c_str(), u":s:$DATA", isDirectory, 3);
        seen.push_back(posix_test::Narrow(name) + " " +
                       (contents.readError != 0 ? "error " + std::to_string(contents.readError)
                                                : (contents.sha256 == abc ? "abc" : contents.sha256)));
    } while (os::FindNextFileW(search, &found) != 0);
    os::FindClose(search);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"d abc", "f abc", "g error 2"}));
}

// An NTFS volume through ntfs-3g, with both interfaces, and a copy of it
// read as an image. Needs root, /dev/fuse, mkntfs, ntfs-3g and, for the
// image, icat and istat (sleuthkit).
class NtfsStreamData : public testing::Test {
protected:
    static void SetUpTestSuite() {
        skip_ = volume_.Make("dido-ntfs-data", 48 << 20);
        if (!skip_.empty()) return;
        base_ = volume_.base;
        windows_ = volume_.windows;
        xattr_ = volume_.xattr;
        image_ = base_ + "/image.img";
        const std::string& volume = volume_.volume;
        Write(windows_ + "/f", "main");
        Write(windows_ + "/f:small", "abc");
        // Several of the reader's blocks, and not a whole number of them.
        Write(windows_ + "/f:big", Pattern((3 << 20) + 5));
        Write(windows_ + "/f:64k", Pattern(65536));
        // A sparse stream: 5 MiB of which only the last bytes are written.
        Shell("truncate -s 5M " + windows_ + "/f:sparse");
        Shell("printf end >> " + windows_ + "/f:sparse");
        ::mkdir((windows_ + "/d").c_str(), 0755);
        Write(windows_ + "/d:note", "directory's");
        Write(windows_ + "/:top", "root's");
        ::symlink("d", (windows_ + "/to-d").c_str());
        Write(windows_ + "/to-d:own", "link's");
        Shell("umount " + windows_);
        if (Shell("cp " + volume + " " + image_) != 0 ||
            Shell("ntfs-3g -o streams_interface=windows " + volume + " " + windows_) != 0 ||
            Shell("cp " + image_ + " " + base_ + "/copy.img") != 0 || Shell("ntfs-3g " + base_ + "/copy.img " + xattr_) != 0) {
            skip_ = "ntfs-3g could not mount the image";
        }
    }

    static void TearDownTestSuite() { volume_.Remove(); }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static posix_test::NtfsVolume volume_;
    static std::string skip_, base_, windows_, xattr_, image_;
};

posix_test::NtfsVolume NtfsStreamData::volume_;
std::string NtfsStreamData::skip_, NtfsStreamData::base_, NtfsStreamData::windows_, NtfsStreamData::xattr_,
    NtfsStreamData::image_;

TEST_F(NtfsStreamData, WindowsInterfaceReadsTheStreamFiles) {
    const struct {
        std::string object;  // relative to the mount
        std::string file;    // the stream's file there
        std::u16string name;
        bool directory;
    } cases[] = {
        {"f", "f:small", u":small:$DATA", false},
        {"f", "f:big", u":big:$DATA", false},
        {"f", "f:sparse", u":sparse:$DATA", false},
        {"d", "d:note", u":note:$DATA", true},
        {"", ":top", u":top:$DATA", true},
        // A directory link opened as itself: its own stream.
        {"to-d", "to-d:own", u":own:$DATA", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HashOf(windows_ + "/" + c.object, c.name, c.directory), Sha256sum("cat " + Quoted(windows_ + "/" + c.file)))
            << c.file;
    }
    EXPECT_EQ(Read(windows_ + "/f", u":big:$DATA").bytesRead, (3u << 20) + 5);
    EXPECT_EQ(Read(windows_ + "/f", u":none:$DATA").readError, os::ERROR_FILE_NOT_FOUND);
}

TEST_F(NtfsStreamData, XattrInterfaceReadsTheAttributes) {
    for (const std::string stream : {"small", "64k"}) {
        const std::u16string name = u":" + std::u16string(stream.begin(), stream.end()) + u":$DATA";
        EXPECT_EQ(HashOf(xattr_ + "/f", name),
                  Sha256sum("getfattr --absolute-names --only-values -n " + Quoted("user." + stream) + " " + xattr_ + "/f"))
            << stream;
    }
    EXPECT_EQ(HashOf(xattr_ + "/d", u":note:$DATA", true),
              Sha256sum("getfattr --absolute-names --only-values -n user.note " + xattr_ + "/d"));
}

TEST_F(NtfsStreamData, ImageReadsTheAttributesSparseRunsAsZeros) {
    if (Shell("{ command -v icat && command -v istat; }") != 0) GTEST_SKIP() << "needs icat and istat (package sleuthkit)";
    ASSERT_NE(os::SetCurrentDirectoryW(LongPath(image_).c_str()), 0) << os::GetLastError();
    const struct {
        std::string object;
        std::string stream;
        bool directory;
    } cases[] = {{"f", "small", false}, {"f", "big", false}, {"f", "sparse", false}, {"d", "note", true}};
    for (const auto& c : cases) {
        // The attribute's id from the record as istat shows it: "Type: $DATA (128-3)   Name: big".
        const std::string inode = "$(ifind -n " + c.object + " " + image_ + ")";
        const std::string attribute = "$(istat " + image_ + " " + inode + " | sed -n " +
                                      Quoted("s/.*\\$DATA (\\(128-[0-9]*\\)).*Name: " + c.stream + " .*/\\1/p") + ")";
        const std::u16string name = u":" + std::u16string(c.stream.begin(), c.stream.end()) + u":$DATA";
        EXPECT_EQ(HashOf(image_ + "/" + c.object, name, c.directory),
                  Sha256sum("icat " + image_ + " " + inode + "-" + attribute))
            << c.object << ":" << c.stream;
    }
    EXPECT_EQ(Read(image_ + "/f", u":none:$DATA").readError, os::ERROR_FILE_NOT_FOUND);
}

}  // namespace
