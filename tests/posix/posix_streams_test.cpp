// Directory search, opening, and the streams of Samba's store on a local
// file system: stream lists, backup streams, special files, links.
#include "posix_test_support.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

using posix_test::BackupFailure;
using posix_test::BackupRecords;
using posix_test::LongPath;
using posix_test::QueryFailure;
using posix_test::Record;
using posix_test::Stream;
using posix_test::StreamsOf;
using posix_test::TempTree;

// Exercises a Windows-style file API on Linux by building small trees of files, links and user
// extended attributes, then comparing what the os:: calls report with what was put there. Tests
// write through tree_ with Linux paths and mostly read back through LongPath, with StreamsOf and
// BackupRecords turning raw buffers into comparable values. Failures are checked as a failed call
// followed at once by os::GetLastError, since a later call may replace the code. The fixture skips
// where user attributes cannot be kept; the tmpfs test brings its own tree, and the store table
// needs none.
class PosixStreams : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp keeps the test body from running, so the tests below may use tree_
        // without checking it again.
        if (!tree_.Valid()) GTEST_SKIP() << "no temporary directory with user extended attributes";
    }
    // googletest builds a new fixture for each test, so names such as "d" and "f" can be used
    // again without meeting another test's files.
    TempTree tree_;
};

// The streams after the first, sorted: attribute lists keep no fixed order.
std::vector<Stream> Named(std::vector<Stream> streams, std::size_t from) {
    // Guards the iterator arithmetic below: begin() + from must not pass end(). A list of exactly
    // from entries goes on and gives an empty result.
    if (streams.size() < from) return {};
    std::vector<Stream> named(streams.begin() + static_cast<std::ptrdiff_t>(from), streams.end());
    // Comparing names alone gives a fixed order, because one file cannot hold two attributes of
    // the same name.
    std::sort(named.begin(), named.end(), [](const Stream& a, const Stream& b) { return a.name < b.name; });
    return named;
}

// Sizes are those of the data without the NUL that ends the stored value, so "abc" lists as 3 and
// "empty" as 0. An asterisk in a stream name stays as it is, and so does U+F021, which keeps the
// two names apart.
TEST_F(PosixStreams, FileListsMainStreamThenSambaStreams) {
    tree_.WriteFile("f", "0123456789");
    tree_.AddSambaStream("f", "one", "abc");
    tree_.AddSambaStream("f", "empty", "");
    tree_.AddSambaStream("f", "odd*name?", "xy");
    tree_.AddSambaStream("f", "mac\xEF\x80\xA1" "star", "m");  // U+F021, as Samba's Mac support stores "*"
    // The byte FF can never occur in UTF-8. It must come out as the lone surrogate DCFF (DC00 +
    // FF), so that the name is still listed and its byte can be told from it.
    tree_.AddSambaStream("f", "bad\xFF", "b");
    tree_.SetAttribute("f", "user.DosStream.nosuffix", "abc");  // not a stream: no :$DATA
    tree_.SetAttribute("f", "user.DosStream.:$DATA", std::string(1, '\0'));  // no name
    tree_.SetAttribute("f", "user.other", "abc");
    const std::vector<Stream> streams = StreamsOf(LongPath(tree_.Path("f")));
    ASSERT_FALSE(streams.empty());
    // The main stream is checked before sorting: it has to be the first entry, and only the
    // attribute streams after it may come in any order.
    EXPECT_EQ(streams[0], (Stream{u"::$DATA", 10}));
    EXPECT_EQ(Named(streams, 1), (std::vector<Stream>{
                                     {u":bad\xDCFF:$DATA", 1},
                                     {u":empty:$DATA", 0},
                                     {u":mac\uF021star:$DATA", 1},
                                     {u":odd*name?:$DATA", 2},
                                     {u":one:$DATA", 3},
                                 }));
}

// A directory has no unnamed data stream, so there is no ::$DATA entry to skip here, and one
// without attributes gives an empty list that is not an error. The trailing backslash marks the
// path as a directory's.
TEST_F(PosixStreams, DirectoryListsOnlyItsNamedStreams) {
    tree_.MakeDirectory("d");
    tree_.AddSambaStream("d", "info", "12345");
    EXPECT_EQ(StreamsOf(LongPath(tree_.Path("d")) + u"\\"), (std::vector<Stream>{{u":info:$DATA", 5}}));
    tree_.MakeDirectory("plain");
    EXPECT_EQ(StreamsOf(LongPath(tree_.Path("plain")) + u"\\"), std::vector<Stream>{});
}

TEST_F(PosixStreams, ListTooLargeForTheBufferOverflows) {
    tree_.WriteFile("many", "");
    // As many as one 4 KiB block of attributes holds.
    for (int i = 0; i < 40; ++i) tree_.AddSambaStream("many", "stream-with-a-long-name-" + std::to_string(i), "x");
    // Backup semantics is the flag that lets CreateFileW open directories as well; share mode 3 is
    // read and write sharing together.
    os::HANDLE handle = os::CreateFileW(LongPath(tree_.Path("many")).c_str(), os::GENERIC_READ, 3, nullptr,
                                        os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
    auto* query = reinterpret_cast<os::NtQueryInformationFile_fn>(
        os::GetProcAddress(os::LoadLibraryA("ntdll.dll"), "NtQueryInformationFile"));
    // An entry is a 24-byte header and a UTF-16 name. The shortest stream name here has 32
    // characters with its colon and :$DATA, so 40 entries need at least 40 * (24 + 64) = 3520
    // bytes, well over 1024.
    std::vector<std::uint8_t> small(1024);
    os::IO_STATUS_BLOCK status{};
    EXPECT_EQ(query(handle, &status, small.data(), 1024, os::FileStreamInformation), os::STATUS_BUFFER_OVERFLOW);
    // An overflow still hands over the entries that fit: Information counts the bytes filled in,
    // so it is neither zero nor more than the buffer.
    EXPECT_GT(status.Information, 0u);
    EXPECT_LE(status.Information, 1024u);
    // The same handle is asked again after the overflow and must give the whole list: 40 named
    // streams and the main one.
    const std::vector<Stream> streams = posix_test::QueryStreams(handle);
    EXPECT_EQ(streams.size(), 41u);
    os::CloseHandle(handle);
}

TEST_F(PosixStreams, AQueryAskedAgainWithALargerBufferGivesTheListItFound) {
    // The caller grows its buffer and asks again: the list is the one the
    // first query found, not the streams looked at once more (a file with
    // thousands of streams would cost a look at each for every try).
    tree_.WriteFile("several", "1234");
    for (const char* name : {"a", "b", "c"}) tree_.AddSambaStream("several", name, "xy");
    os::HANDLE handle = os::CreateFileW(LongPath(tree_.Path("several")).c_str(), os::GENERIC_READ, 3, nullptr,
                                        os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
    auto* query = reinterpret_cast<os::NtQueryInformationFile_fn>(
        os::GetProcAddress(os::LoadLibraryA("ntdll.dll"), "NtQueryInformationFile"));
    // Room for the first entry only: a 24-byte header and the 7 characters of ::$DATA take 24 + 14
    // = 38 bytes. The query therefore finds the list but has to report an overflow.
    std::vector<std::uint8_t> small(40);
    os::IO_STATUS_BLOCK status{};
    ASSERT_EQ(query(handle, &status, small.data(), 40, os::FileStreamInformation), os::STATUS_BUFFER_OVERFLOW);
    // The file changes between the two queries: a goes and d comes. A second look at the
    // attributes would show b, c and d, while the list kept with the handle still shows a, b and
    // c.
    ASSERT_EQ(::removexattr(tree_.Path("several").c_str(), "user.DosStream.a:$DATA"), 0);
    tree_.AddSambaStream("several", "d", "xyz");
    EXPECT_EQ(posix_test::QueryStreams(handle),
              (std::vector<Stream>{{u"::$DATA", 4}, {u":a:$DATA", 2}, {u":b:$DATA", 2}, {u":c:$DATA", 2}}));
    os::CloseHandle(handle);
}

// Tests both sides of Linux's 65536-byte limit on one attribute list. The 222 bytes of a name are
// 15 for "user.DosStream.", 200 for the name itself, 6 for ":$DATA" and 1 for the closing NUL.
TEST(PosixStreamsOnTmpfs, ListsUpToTheKernelsCapAndNoFurther) {
    // tmpfs keeps more attribute names than the kernel passes in one list.
    const TempTree tree({"/dev/shm"});
    if (!tree.Valid()) GTEST_SKIP() << "no tmpfs with user extended attributes at /dev/shm";
    // Each name takes 222 bytes of the list: 270 take 59940, 300 take 66600.
    auto name = [](int i) {
        char number[8];
        // Three digits with leading zeros make the order by name the same as the order by number,
        // so the expected list can be built by counting up while Named sorts the real one.
        std::snprintf(number, sizeof number, "%03d", i);
        return number + std::string(197, 'n');
    };
    auto fill = [&](const std::string& relative, int count) {
        // Sizes run through 0 to 4 and start over, so a size reported for the wrong stream shows
        // up as a difference.
        for (int i = 0; i < count; ++i) tree.AddSambaStream(relative, name(i), std::string(i % 5, 'd'));
    };
    tree.WriteFile("near", "");
    fill("near", 270);
    tree.WriteFile("over", "");
    fill("over", 300);
    tree.MakeDirectory("overdir");
    fill("overdir", 300);

    // The expected names go through the same conversion as the listed ones, starting from the
    // leading colon and ending with the suffix. They are compared with the list after its first
    // entry, the main stream.
    std::vector<Stream> expected;
    for (int i = 0; i < 270; ++i) {
        std::u16string wide = u":";
        os::posix::StreamNameToWindows(name(i), wide);
        wide.append(u":$DATA");
        expected.push_back(Stream{wide, i % 5});
    }
    EXPECT_EQ(Named(StreamsOf(LongPath(tree.Path("near"))), 1), expected);
    // Past the cap the query fails with a code, never with an empty list.
    EXPECT_EQ(QueryFailure(LongPath(tree.Path("over"))),
              (std::pair{os::ERROR_INSUFFICIENT_BUFFER, os::posix::NtStatusFromWin32(os::ERROR_INSUFFICIENT_BUFFER)}));
    // A directory is read through BackupRead instead of the stream query, and the same cap has to
    // surface there as the same code.
    EXPECT_EQ(BackupFailure(LongPath(tree.Path("overdir")) + u"\\"), os::ERROR_INSUFFICIENT_BUFFER);
}

// StoreFor decides from the file system's type and two probe results. The probes matter only for
// Fuse, where a stream list selects NtfsWindows, attributes alone NtfsXattr, and neither Samba.
// For Ntfs3 the type has to win even when both probes say yes, or streams that cannot be seen
// would be reported as absent.
TEST(PosixStreamStores, KernelNtfsDriversShowNoStreams) {
    constexpr std::uint64_t Fuse = 0x65735546, Ext4 = 0xEF53, Tmpfs = 0x01021994, Ntfs3 = 0x7366746e, Ntfs = 0x5346544e;
    using os::posix::StreamStore;
    struct Case {
        std::uint64_t type;
        bool ntfsAttributes, streamList;
        StreamStore store;
    };
    const Case cases[] = {
        {Fuse, true, true, StreamStore::NtfsWindows},
        {Fuse, true, false, StreamStore::NtfsXattr},
        {Fuse, false, false, StreamStore::Samba},
        {Ext4, false, false, StreamStore::Samba},
        {Tmpfs, false, false, StreamStore::Samba},
        // ntfs3 answers system.ntfs_attrib, and ntfs.streams.list with ENODATA.
        {Ntfs3, true, true, StreamStore::Unseen},
        {Ntfs3, true, false, StreamStore::Unseen},
        {Ntfs, false, false, StreamStore::Unseen},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(os::posix::StoreFor(c.type, c.ntfsAttributes, c.streamList), c.store) << std::hex << c.type;
    }
}

// An Unseen store must fail rather than answer with a short list, because a caller could not tell
// that from a file without streams. Even the file's main stream is not reported.
TEST_F(PosixStreams, AStoreThatShowsNoStreamsFailsEveryQuery) {
    tree_.WriteFile("f", "x");
    tree_.AddSambaStream("f", "s", "1");
    tree_.MakeDirectory("d");
    for (const std::u16string& path : {LongPath(tree_.Path("f")), LongPath(tree_.Path("d")) + u"\\"}) {
        os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                            os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(handle, os::INVALID_HANDLE_VALUE);
        // The store is overwritten on the open handle before its first query, so the failure can
        // be had on any file system although the file and its attribute are really there.
        os::posix::AsFile(handle)->store = os::posix::StreamStore::Unseen;
        auto* query = reinterpret_cast<os::NtQueryInformationFile_fn>(
            os::GetProcAddress(os::LoadLibraryA("ntdll.dll"), "NtQueryInformationFile"));
        std::uint8_t buffer[4096];
        os::IO_STATUS_BLOCK status{};
        EXPECT_EQ(query(handle, &status, buffer, sizeof buffer, os::FileStreamInformation),
                  os::posix::NtStatusFromWin32(os::ERROR_NOT_SUPPORTED));
        // The code is left in two places, as an NTSTATUS in the return value and as the last
        // error, and the two must agree.
        EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_SUPPORTED);
        os::CloseHandle(handle);
    }
    EXPECT_EQ(BackupFailure(LongPath(tree_.Path("d")) + u"\\", os::posix::StreamStore::Unseen), os::ERROR_NOT_SUPPORTED);
}

// Links are reported as themselves with the reparse attribute. The one to a directory also carries
// the directory bit, taken from its target; the dangling one has no target to ask and carries the
// reparse bit alone. An asterisk, which Windows forbids in file names, comes back as U+F021.
TEST_F(PosixStreams, SearchListsEveryEntryWithItsKind) {
    tree_.MakeDirectory("d");
    tree_.MakeDirectory("d/sub");
    tree_.WriteFile("d/file", "x");
    tree_.WriteFile("d/a*b", "x");
    ASSERT_EQ(::symlink("file", tree_.Path("d/to-file").c_str()), 0);
    ASSERT_EQ(::symlink("sub", tree_.Path("d/to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", tree_.Path("d/dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(tree_.Path("d/fifo").c_str(), 0644), 0);

    std::map<std::u16string, os::DWORD> found;
    os::WIN32_FIND_DATAW data{};
    os::HANDLE search = os::FindFirstFileW((LongPath(tree_.Path("d")) + u"\\*").c_str(), &data);
    ASSERT_NE(search, os::INVALID_HANDLE_VALUE);
    do {
        EXPECT_EQ(data.cAlternateFileName[0], 0);
        found[data.cFileName] = data.dwFileAttributes;
    } while (os::FindNextFileW(search, &data));
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_FILES);
    // Asking again after the end must fail again and not start the listing over.
    EXPECT_FALSE(os::FindNextFileW(search, &data));
    EXPECT_TRUE(os::FindClose(search));

    const os::DWORD dir = os::FILE_ATTRIBUTE_DIRECTORY, link = os::FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(found, (std::map<std::u16string, os::DWORD>{
                         {u".", dir},
                         {u"..", dir},
                         {u"sub", dir},
                         {u"file", os::FILE_ATTRIBUTE_ARCHIVE},
                         {u"a\uF021b", os::FILE_ATTRIBUTE_ARCHIVE},
                         {u"to-file", link},
                         {u"to-dir", link | dir},
                         {u"dangling", link},
                         {u"fifo", os::FILE_ATTRIBUTE_ARCHIVE},
                     }));
    // The name found opens the file it came from.
    EXPECT_EQ(StreamsOf(LongPath(tree_.Path("d")) + u"\\a\uF021b"), (std::vector<Stream>{{u"::$DATA", 1}}));
}

// A missing directory gives path not found, not file not found, so it cannot be taken for a
// directory without matching entries.
TEST_F(PosixStreams, SearchOfAMissingOrEmptyDirectory) {
    os::WIN32_FIND_DATAW data{};
    EXPECT_EQ(os::FindFirstFileW((LongPath(tree_.Path("missing")) + u"\\*").c_str(), &data), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_PATH_NOT_FOUND);
    tree_.MakeDirectory("empty");
    os::HANDLE search = os::FindFirstFileW((LongPath(tree_.Path("empty")) + u"\\*").c_str(), &data);
    ASSERT_NE(search, os::INVALID_HANDLE_VALUE);
    // Starts at 1 because FindFirstFileW has already delivered an entry; the loop adds just the
    // ones after it.
    int entries = 1;
    while (os::FindNextFileW(search, &data)) ++entries;
    EXPECT_EQ(entries, 2);  // . and ..
    os::FindClose(search);
}

// Looks a name up without a wildcard, through the narrow-character call and a plain Linux path.
// Here a missing name is file not found, unlike the path not found of a search inside a missing
// directory.
TEST_F(PosixStreams, LookUpOfOneName) {
    tree_.MakeDirectory("d");
    tree_.WriteFile("params", "/S\r\n");
    os::WIN32_FIND_DATAA data{};
    os::HANDLE found = os::FindFirstFileA(tree_.Path("params").c_str(), &data);
    ASSERT_NE(found, os::INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "params");
    EXPECT_EQ(data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(data.nFileSizeLow, 4u);
    // The lookup holds a single entry, so the next call has to end with the no-more-files code and
    // never gets to fill in the null data pointer.
    EXPECT_FALSE(os::FindNextFileW(found, nullptr));
    EXPECT_EQ(os::GetLastError(), os::ERROR_NO_MORE_FILES);
    os::FindClose(found);
    found = os::FindFirstFileA(tree_.Path("d").c_str(), &data);
    ASSERT_NE(found, os::INVALID_HANDLE_VALUE);
    EXPECT_NE(data.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY, 0u);
    os::FindClose(found);
    EXPECT_EQ(os::FindFirstFileA(tree_.Path("nothing").c_str(), &data), os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
}

// The text is 18 bytes and fits the 64-byte buffer, so one read returns it whole, with its
// carriage return kept. The end of the file is a read that succeeds with 0 bytes, not an error.
TEST_F(PosixStreams, ReadingAFileAndADirectoryNeedingBackupSemantics) {
    tree_.WriteFile("text", "line one\r\nline two");
    tree_.MakeDirectory("d");
    os::HANDLE file = os::CreateFileA(tree_.Path("text").c_str(), os::GENERIC_READ, 1, nullptr, os::OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
    char buffer[64] = {};
    os::DWORD read = 0;
    EXPECT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(std::string(buffer, read), "line one\r\nline two");
    EXPECT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
    os::CloseHandle(file);
    // Flags are 0, without backup semantics, and so a directory is refused with access denied, as
    // on Windows.
    EXPECT_EQ(os::CreateFileA(tree_.Path("d").c_str(), os::GENERIC_READ, 1, nullptr, os::OPEN_EXISTING, 0, nullptr),
              os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
}

TEST_F(PosixStreams, SpecialFilesAreNeverOpened) {
    ASSERT_EQ(::mkfifo(tree_.Path("fifo").c_str(), 0644), 0);
    const std::string socketPath = tree_.Path("socket");
    // Binding alone creates the socket file; no one needs to listen on it or connect to it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // strcpy does not check the length, so the path must be shorter than sun_path to leave room
    // for its NUL.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    for (const char* name : {"fifo", "socket"}) {
        os::HANDLE handle = os::CreateFileW(LongPath(tree_.Path(name)).c_str(), os::GENERIC_READ, 3, nullptr,
                                            os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(handle, os::INVALID_HANDLE_VALUE) << name;
        // Nobody has the FIFO open for reading: a writer that will not wait is refused.
        if (std::string(name) == "fifo") {
            // Cleared first so that the ENXIO checked below can only come from this open. If the
            // handle had opened the FIFO for reading, the writer would be let in and get a
            // descriptor.
            errno = 0;
            EXPECT_EQ(::open(tree_.Path(name).c_str(), O_WRONLY | O_NONBLOCK), -1);
            EXPECT_EQ(errno, ENXIO);
        }
        EXPECT_EQ(posix_test::QueryStreams(handle), (std::vector<Stream>{{u"::$DATA", 0}})) << name;
        char buffer[16];
        // Starts at 1 so that the 0 checked below must have been written by ReadFile.
        os::DWORD read = 1;
        EXPECT_TRUE(os::ReadFile(handle, buffer, sizeof buffer, &read));
        EXPECT_EQ(read, 0u);
        os::CloseHandle(handle);
    }
    ::close(listener);
}

TEST_F(PosixStreams, LinksAreFollowedToTheirTargets) {
    tree_.WriteFile("target", "abcd");
    tree_.AddSambaStream("target", "s", "xyz");
    tree_.MakeDirectory("dir");
    tree_.AddSambaStream("dir", "t", "1");
    ASSERT_EQ(::symlink("target", tree_.Path("link").c_str()), 0);
    ASSERT_EQ(::symlink("dir", tree_.Path("dirlink").c_str()), 0);
    ASSERT_EQ(::symlink("loop2", tree_.Path("loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", tree_.Path("loop2").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", tree_.Path("dangling").c_str()), 0);
    EXPECT_EQ(StreamsOf(LongPath(tree_.Path("link"))), (std::vector<Stream>{{u"::$DATA", 4}, {u":s:$DATA", 3}}));
    EXPECT_EQ(StreamsOf(LongPath(tree_.Path("dirlink")) + u"\\"), (std::vector<Stream>{{u":t:$DATA", 1}}));
    // loop1 and loop2 point at each other, so following them never ends and gives its own code;
    // the dangling link resolves to a name that does not exist.
    const std::pair<const char*, os::DWORD> failing[] = {{"loop1", os::ERROR_CANT_RESOLVE_FILENAME},
                                                         {"dangling", os::ERROR_FILE_NOT_FOUND}};
    for (const auto& [name, code] : failing) {
        EXPECT_EQ(os::CreateFileW(LongPath(tree_.Path(name)).c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                  os::FILE_FLAG_BACKUP_SEMANTICS, nullptr),
                  os::INVALID_HANDLE_VALUE);
        EXPECT_EQ(os::GetLastError(), code) << name;
    }
    // Opened as themselves, links are no error and hold no streams: Linux
    // keeps no user attribute on a link. Their targets' streams stay theirs.
    for (const char* name : {"dirlink", "link", "loop1", "dangling"}) {
        EXPECT_EQ(BackupRecords(LongPath(tree_.Path(name)) + u"\\", true, 61440, os::FILE_FLAG_OPEN_REPARSE_POINT),
                  std::vector<Record>{})
            << name;
    }
    // The same flag changes nothing for a real directory, whose stream is still read with its
    // data.
    EXPECT_EQ(BackupRecords(LongPath(tree_.Path("dir")) + u"\\", false, 61440, os::FILE_FLAG_OPEN_REPARSE_POINT),
              (std::vector<Record>{{os::BACKUP_ALTERNATE_DATA, u":t:$DATA", "1"}}));
}

TEST_F(PosixStreams, AccessDeniedForAnotherUser) {
    tree_.WriteFile("secret", "x");
    ASSERT_EQ(::chmod(tree_.Path("secret").c_str(), 0600), 0);
    const std::u16string path = LongPath(tree_.Path("secret"));
    // Returns the error code, or 0 if the file opened, so that a child process can pass it on as
    // its exit status. That holds only 8 bits, which is enough for access denied (5).
    auto attempt = [&path] {
        os::HANDLE handle = os::CreateFileW(path.c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                            os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        return handle == os::INVALID_HANDLE_VALUE ? static_cast<int>(os::GetLastError()) : 0;
    };
    if (::geteuid() != 0) {
        // The owner may read a file of mode 0600, so an ordinary user has to take away the owner's
        // own permission to be refused.
        ASSERT_EQ(::chmod(tree_.Path("secret").c_str(), 0), 0);
        EXPECT_EQ(attempt(), 5);
        return;
    }
    // Root reads everything: the attempt runs as nobody.
    ASSERT_EQ(::chmod(tree_.Root().c_str(), 0755), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. Exit code 99 keeps a failed change apart from the expected 5.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
        ::_exit(attempt());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST_F(PosixStreams, BackupStreamOfADirectoryInTheCallersReadSizes) {
    tree_.MakeDirectory("d");
    tree_.AddSambaStream("d", "note", "hello, world");
    tree_.AddSambaStream("d", "empty", "");
    tree_.SetAttribute("d", "user.unrelated", "zzz");
    // The size of the reads must not change the records. With 61440 bytes a record comes in large
    // pieces; with 5, its 20-byte header alone takes four reads, and with 1, twenty.
    for (os::DWORD chunk : {61440u, 5u, 1u}) {
        std::vector<Record> records = BackupRecords(LongPath(tree_.Path("d")) + u"\\", true, chunk);
        std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.name < b.name; });
        // No security record: only ntfs-3g keeps a Windows security descriptor.
        EXPECT_EQ(records, (std::vector<Record>{{os::BACKUP_ALTERNATE_DATA, u":empty:$DATA", ""},
                                                {os::BACKUP_ALTERNATE_DATA, u":note:$DATA", "hello, world"}}))
            << chunk;
    }
    tree_.MakeDirectory("plain");
    EXPECT_EQ(BackupRecords(LongPath(tree_.Path("plain")) + u"\\", true), std::vector<Record>{});
}

// Takes the list first, then removes the attributes behind it. A stream that has vanished must end
// the read with an error, since a normal end would look like a complete backup.
TEST_F(PosixStreams, AStreamGoneBeforeItsDataIsReadFailsTheReadWithItsCode) {
    tree_.MakeDirectory("d");
    tree_.AddSambaStream("d", "one", "first");
    tree_.AddSambaStream("d", "two", "second");
    os::HANDLE directory = os::CreateFileW((LongPath(tree_.Path("d")) + u"\\").c_str(), os::GENERIC_READ, 3, nullptr,
                                           os::OPEN_EXISTING, os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(directory, os::INVALID_HANDLE_VALUE);
    // BackupRead keeps its position in this context between calls. It must start as null and be
    // passed unchanged to the later calls on the directory.
    void* context = nullptr;
    std::uint8_t buffer[64];
    os::DWORD read = 0;
    // The first record's header: the list is taken and the first stream read.
    ASSERT_TRUE(os::BackupRead(directory, buffer, 20, &read, 0, 0, &context));
    ASSERT_EQ(read, 20u);
    for (const char* name : {"user.DosStream.one:$DATA", "user.DosStream.two:$DATA"}) {
        ASSERT_EQ(::removexattr(tree_.Path("d").c_str(), name), 0);
    }
    // The first stream comes whole; the second gives its header and name,
    // then its data cannot be had.
    std::size_t total = 20;
    bool failed = false;
    // One byte at a time, so total shows exactly where the failure comes. The bound of 100 leaves
    // room for the 65 successful reads expected and stops a stream that never ends.
    for (int reads = 0; reads < 100 && !failed; ++reads) {
        if (!os::BackupRead(directory, buffer, 1, &read, 0, 0, &context)) {
            failed = true;
            EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
        } else {
            ASSERT_EQ(read, 1u) << "the backup stream ended without a failure";
            total += read;
        }
    }
    EXPECT_TRUE(failed);
    // For each stream a 20-byte header and a 10-character name of 20 bytes, plus the 5 bytes of
    // "first": 20 + 20 + 5 + 20 + 20 = 85. None of the second stream's data is counted.
    EXPECT_EQ(total, 20 + std::u16string(u":one:$DATA").size() * 2 + 5 + 20 + std::u16string(u":two:$DATA").size() * 2);
    // The 1 is the abort argument: this call reads nothing and releases the context, and it comes
    // before the directory's handle is closed.
    os::BackupRead(directory, nullptr, 0, &read, 1, 0, &context);
    os::CloseHandle(directory);
}

TEST_F(PosixStreams, BackupReadServesDirectoriesOnly) {
    tree_.WriteFile("f", "x");
    os::HANDLE file = os::CreateFileW(LongPath(tree_.Path("f")).c_str(), os::GENERIC_READ, 3, nullptr, os::OPEN_EXISTING,
                                      os::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
    void* context = nullptr;
    std::uint8_t buffer[20];
    os::DWORD read = 0;
    EXPECT_FALSE(os::BackupRead(file, buffer, 20, &read, 0, 0, &context));
    EXPECT_EQ(os::GetLastError(), os::ERROR_NOT_SUPPORTED);
    // A refused first call must leave the context null, so there is nothing to release with an
    // abort call.
    EXPECT_EQ(context, nullptr);
    os::CloseHandle(file);
}

TEST_F(PosixStreams, NotEncryptedOutsideNtfs) {
    tree_.WriteFile("f", "x");
    auto* status = reinterpret_cast<os::FileEncryptionStatusW_fn>(
        os::GetProcAddress(os::LoadLibraryA("AdvAPI32.dll"), "FileEncryptionStatusW"));
    ASSERT_NE(status, nullptr);
    // Starts with a value other than the expected one, so the check below fails if the call
    // succeeds without setting it.
    os::DWORD value = 7;
    EXPECT_TRUE(status(LongPath(tree_.Path("f")).c_str(), &value));
    EXPECT_EQ(value, os::FILE_ENCRYPTABLE);
}

TEST_F(PosixStreams, WritingCreatesOnlyRegularFiles) {
    const std::string dump = tree_.Path("export.dat");
    os::HANDLE file = os::CreateFileA(dump.c_str(), os::GENERIC_WRITE, 0, nullptr, os::CREATE_ALWAYS,
                                      os::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
    os::DWORD written = 0;
    EXPECT_TRUE(os::WriteFile(file, "abcdef", 6, &written));
    EXPECT_EQ(written, 6u);
    os::BY_HANDLE_FILE_INFORMATION info{};
    // The facts a caller can check on the open handle before trusting it: a single name, the size
    // just written, and neither a directory nor a link.
    EXPECT_TRUE(os::GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.nFileSizeLow, 6u);
    EXPECT_EQ(info.dwFileAttributes & (os::FILE_ATTRIBUTE_DIRECTORY | os::FILE_ATTRIBUTE_REPARSE_POINT), 0u);
    os::CloseHandle(file);
    // OPEN_ALWAYS keeps the content; SetEndOfFile cuts it where the file stands.
    file = os::CreateFileA(dump.c_str(), os::GENERIC_WRITE, 0, nullptr, os::OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
    // Writing starts at the beginning, so the content is "XYcdef" until SetEndOfFile cuts it after
    // the second byte. A size of 6 below would mean that the cut did not happen.
    EXPECT_TRUE(os::WriteFile(file, "XY", 2, &written));
    EXPECT_TRUE(os::SetEndOfFile(file));
    os::CloseHandle(file);
    struct stat info2 {};
    ASSERT_EQ(::stat(dump.c_str(), &info2), 0);
    EXPECT_EQ(info2.st_size, 2);

    // A link is not followed, a FIFO is not written.
    ASSERT_EQ(::symlink("export.dat", tree_.Path("link.dat").c_str()), 0);
    // The link's target exists, so following it would succeed and CREATE_ALWAYS would empty
    // export.dat. The link has to be refused with the code also used for link loops.
    EXPECT_EQ(os::CreateFileA(tree_.Path("link.dat").c_str(), os::GENERIC_WRITE, 0, nullptr, os::CREATE_ALWAYS,
                              os::FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
              os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_CANT_RESOLVE_FILENAME);
    ASSERT_EQ(::mkfifo(tree_.Path("fifo.dat").c_str(), 0644), 0);
    // Linux lets a FIFO be opened for reading and writing at once without waiting, so the refusal
    // has to come from a check of the file's type.
    EXPECT_EQ(os::CreateFileA(tree_.Path("fifo.dat").c_str(), os::GENERIC_READ | os::GENERIC_WRITE, 0, nullptr,
                              os::OPEN_ALWAYS, 0, nullptr),
              os::INVALID_HANDLE_VALUE);
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
}

}  // namespace
