// Named streams on a real NTFS volume: an mkntfs image mounted with ntfs-3g,
// once with streams_interface=windows and once with its default
// (streams_interface=xattr); NTFS keeps a file's streams in name order.
// Needs root, /dev/fuse, mkntfs and ntfs-3g;
// skipped otherwise.
#include "posix_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace {

using posix_test::BackupRecords;
using posix_test::LongPath;
using posix_test::Record;
using posix_test::Shell;
using posix_test::Stream;
using posix_test::StreamsOf;
using posix_test::Write;

// n CJK characters, three UTF-8 bytes each.
std::string Cjk(std::size_t n, const char* character = "\xE4\xB8\x80") {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += character;
    return text;
}

// A file name of 255 characters (765 bytes) and a stream name of 100 (300
// bytes): "name:stream" is longer than FUSE's 1024 bytes.
const std::string LongFile = Cjk(255, "\xE4\xB8\x81");
const std::string LongStream = Cjk(100, "\xE4\xB8\x82");

std::string Pattern(std::size_t size) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return data;
}

template <typename T>
T Field(const std::vector<char>& bytes, std::size_t at) {
    T value{};
    if (at + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

// Sets the encrypted attribute (0x4000) in the $STANDARD_INFORMATION of MFT
// record `record` of an unmounted image, as Windows keeps it for an encrypted
// file (ntfs-3g offers no way to set it). The change leaves the last two
// bytes of each sector, which the update sequence covers, alone.
bool MarkEncrypted(const std::string& image, std::uint64_t record) {
    std::fstream volume(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> boot(512);
    if (!volume.read(boot.data(), 512)) return false;
    const std::uint64_t cluster = std::uint64_t{Field<std::uint16_t>(boot, 0x0B)} * Field<std::uint8_t>(boot, 0x0D);
    const auto perRecord = Field<std::int8_t>(boot, 0x40);
    const std::uint64_t recordSize = perRecord > 0 ? perRecord * cluster : std::uint64_t{1} << -perRecord;
    const std::uint64_t at = Field<std::uint64_t>(boot, 0x30) * cluster + record * recordSize;
    std::vector<char> bytes(recordSize);
    volume.seekg(static_cast<std::streamoff>(at));
    if (!volume.read(bytes.data(), static_cast<std::streamsize>(recordSize)) || std::string(bytes.data(), 4) != "FILE") return false;
    for (std::size_t attribute = Field<std::uint16_t>(bytes, 0x14); attribute + 8 <= recordSize;) {
        const auto type = Field<std::uint32_t>(bytes, attribute);
        const auto length = Field<std::uint32_t>(bytes, attribute + 4);
        if (type == 0xFFFFFFFFu || length == 0) return false;
        if (type == 0x10) {  // $STANDARD_INFORMATION, always resident
            const std::size_t flags = attribute + Field<std::uint16_t>(bytes, attribute + 0x14) + 0x20;
            const std::uint32_t value = Field<std::uint32_t>(bytes, flags) | os::FILE_ATTRIBUTE_ENCRYPTED;
            std::memcpy(bytes.data() + flags, &value, 4);
            volume.seekp(static_cast<std::streamoff>(at));
            return static_cast<bool>(volume.write(bytes.data(), static_cast<std::streamsize>(recordSize)));
        }
        attribute += length;
    }
    return false;
}

class PosixNtfs : public testing::Test {
protected:
    static void SetUpTestSuite() {
        skip_ = volume_.Make("dido-ntfs", 32 << 20);
        if (!skip_.empty()) return;
        base_ = volume_.base;
        windows_ = volume_.windows;
        xattr_ = volume_.xattr;
        const std::string& image = volume_.volume;
        // The volume's content, written through the windows interface.
        Write(windows_ + "/f", "hello");
        Write(windows_ + "/f:small", "abc");
        Write(windows_ + "/f:big", Pattern(100000));
        ::mkdir((windows_ + "/d").c_str(), 0755);
        Write(windows_ + "/d:note", "dir data");
        Write(windows_ + "/d:bulk", Pattern(70000));
        ::mkdir((windows_ + "/d/e").c_str(), 0755);
        Write(windows_ + "/d/e:x", "1");
        Write(windows_ + "/:top", "r");
        ::symlink("f", (windows_ + "/to-f").c_str());
        ::symlink("d", (windows_ + "/to-d").c_str());
        // A link's own stream; a dangling link.
        Write(windows_ + "/to-d:own", "link's");
        ::symlink("nowhere", (windows_ + "/dangling").c_str());
        // Past the limits: 300 names of 249 bytes make a list over 64 KiB;
        // a name of 84 CJK characters is 252 bytes, 257 with "user.".
        const std::string limits = windows_ + "/limits";
        ::mkdir(limits.c_str(), 0755);
        Write(limits + "/many", "m");
        ::mkdir((limits + "/manydir").c_str(), 0755);
        for (int i = 0; i < 300; ++i) {
            char number[8];
            std::snprintf(number, sizeof number, "%03d", i);
            Write(limits + "/many:" + number + Cjk(82), "z");
            Write(limits + "/manydir:" + number + Cjk(82), "z");
        }
        Write(limits + "/exact", "e");
        Write(limits + "/exact:64k", Pattern(65536));
        Write(limits + "/cjk", "c");
        Write(limits + "/cjk:" + Cjk(84), "84");
        Write(limits + "/" + LongFile, "l");
        Write(windows_ + "/secret", "s");
        struct stat secret {};
        ::stat((windows_ + "/secret").c_str(), &secret);  // its inode number is its MFT record
        Shell("umount " + windows_);
        if (!MarkEncrypted(image, secret.st_ino)) {
            skip_ = "cannot mark a file of the image as encrypted";
            return;
        }
        // A stream that ntfs-3g cannot create under so long a name, written
        // to the unmounted volume.
        Write(base_ + "/data", "ll");
        if (Shell("ntfscp -f -q -N " + LongStream + " " + image + " " + base_ + "/data /limits/" + LongFile) != 0) {
            skip_ = "ntfscp could not write a stream";
            return;
        }
        // The same volume twice, once per interface, both mounted for the
        // whole suite.
        Shell("cp " + image + " " + base_ + "/copy.img");
        if (Shell("ntfs-3g -o streams_interface=windows " + image + " " + windows_) != 0 ||
            Shell("ntfs-3g " + base_ + "/copy.img " + xattr_) != 0) {
            skip_ = "ntfs-3g could not mount the image";
        }
    }

    static void TearDownTestSuite() { volume_.Remove(); }

    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static posix_test::NtfsVolume volume_;
    static std::string skip_, base_, windows_, xattr_;
};

posix_test::NtfsVolume PosixNtfs::volume_;
std::string PosixNtfs::skip_, PosixNtfs::base_, PosixNtfs::windows_, PosixNtfs::xattr_;

TEST_F(PosixNtfs, WindowsInterfaceGivesExactSizes) {
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/f")),
              (std::vector<Stream>{{u"::$DATA", 5}, {u":big:$DATA", 100000}, {u":small:$DATA", 3}}));
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/d") + u"\\"),
              (std::vector<Stream>{{u":bulk:$DATA", 70000}, {u":note:$DATA", 8}}));
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/d/e") + u"\\"), (std::vector<Stream>{{u":x:$DATA", 1}}));
    // The volume's root keeps its streams as ":NAME" inside it.
    EXPECT_EQ(StreamsOf(LongPath(windows_) + u"\\"), (std::vector<Stream>{{u":top:$DATA", 1}}));
    // Through a link, the streams of its target.
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/to-f")),
              (std::vector<Stream>{{u"::$DATA", 5}, {u":big:$DATA", 100000}, {u":small:$DATA", 3}}));
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/to-d") + u"\\"),
              (std::vector<Stream>{{u":bulk:$DATA", 70000}, {u":note:$DATA", 8}}));
}

TEST_F(PosixNtfs, ALinkOpenedAsItselfListsItsOwnStreams) {
    auto own = [](const std::string& path) {
        return BackupRecords(LongPath(path) + u"\\", false, 61440, os::FILE_FLAG_OPEN_REPARSE_POINT);
    };
    // The windows interface shows a link's own streams; the xattr interface
    // shows none on a link.
    EXPECT_EQ(own(windows_ + "/to-d"), (std::vector<Record>{{os::BACKUP_ALTERNATE_DATA, u":own:$DATA", "link's"}}));
    EXPECT_EQ(own(xattr_ + "/to-d"), std::vector<Record>{});
    for (const std::string& mount : {windows_, xattr_}) EXPECT_EQ(own(mount + "/dangling"), std::vector<Record>{});
    // Followed, the target's streams.
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/to-d") + u"\\"),
              (std::vector<Stream>{{u":bulk:$DATA", 70000}, {u":note:$DATA", 8}}));
}

TEST_F(PosixNtfs, WindowsInterfaceBackupStream) {
    const std::vector<Record> records = BackupRecords(LongPath(windows_ + "/d") + u"\\", true);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].id, os::BACKUP_SECURITY_DATA);
    EXPECT_EQ(records[0].name, u"");
    EXPECT_GE(records[0].data.size(), 20u);  // a self-relative security descriptor
    EXPECT_EQ(records[1], (Record{os::BACKUP_ALTERNATE_DATA, u":bulk:$DATA", Pattern(70000)}));
    EXPECT_EQ(records[2], (Record{os::BACKUP_ALTERNATE_DATA, u":note:$DATA", "dir data"}));
    // Without security asked for, no security record; the root's own stream.
    EXPECT_EQ(BackupRecords(LongPath(windows_) + u"\\", false),
              (std::vector<Record>{{os::BACKUP_ALTERNATE_DATA, u":top:$DATA", "r"}}));
}

TEST_F(PosixNtfs, XattrInterfaceKnowsNoSizeAbove64KiB) {
    // FUSE answers a size query above 64 KiB with 65536, and passes no such
    // value: the size is unknown, the query fails.
    EXPECT_EQ(posix_test::QueryFailure(LongPath(xattr_ + "/f")),
              (std::pair{os::ERROR_INSUFFICIENT_BUFFER, os::posix::NtStatusFromWin32(os::ERROR_INSUFFICIENT_BUFFER)}));
    EXPECT_EQ(posix_test::BackupFailure(LongPath(xattr_ + "/d") + u"\\"), os::ERROR_INSUFFICIENT_BUFFER);
    // A value of exactly 64 KiB passes whole.
    EXPECT_EQ(StreamsOf(LongPath(xattr_ + "/limits/exact")), (std::vector<Stream>{{u"::$DATA", 1}, {u":64k:$DATA", 65536}}));
    EXPECT_EQ(StreamsOf(LongPath(xattr_) + u"\\"), (std::vector<Stream>{{u":top:$DATA", 1}}));
    const std::vector<Record> records = BackupRecords(LongPath(xattr_ + "/d/e") + u"\\", true);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, os::BACKUP_SECURITY_DATA);
    EXPECT_EQ(records[1], (Record{os::BACKUP_ALTERNATE_DATA, u":x:$DATA", "1"}));
}

TEST_F(PosixNtfs, PastTheLimitsOfTheKernelAndFuseTheQueryFails) {
    using posix_test::BackupFailure;
    using posix_test::QueryFailure;
    const auto failed = [](os::DWORD code) { return std::pair{code, os::posix::NtStatusFromWin32(code)}; };
    const os::DWORD tooLarge = os::ERROR_INSUFFICIENT_BUFFER, tooLong = os::ERROR_FILENAME_EXCED_RANGE;
    for (const std::string& mount : {windows_, xattr_}) {
        const std::string limits = mount + "/limits/";
        EXPECT_EQ(QueryFailure(LongPath(limits + "many")), failed(tooLarge)) << mount;
        EXPECT_EQ(BackupFailure(LongPath(limits + "manydir") + u"\\"), tooLarge) << mount;
        // "name:stream" is past FUSE's lookup, "user.name" past the kernel's 255 bytes.
        EXPECT_EQ(QueryFailure(LongPath(limits + LongFile)), failed(tooLong)) << mount;
    }
    // 257 bytes as an attribute name; a file name of its own on the windows interface.
    std::u16string cjk = u":";
    os::posix::StreamNameToWindows(Cjk(84), cjk);
    EXPECT_EQ(StreamsOf(LongPath(windows_ + "/limits/cjk")), (std::vector<Stream>{{u"::$DATA", 1}, {cjk + u":$DATA", 2}}));
    EXPECT_EQ(QueryFailure(LongPath(xattr_ + "/limits/cjk")), failed(tooLong));
}

TEST_F(PosixNtfs, SearchAndEncryptionStatusOnTheVolume) {
    os::WIN32_FIND_DATAW data{};
    os::HANDLE search = os::FindFirstFileW((LongPath(windows_) + u"\\*").c_str(), &data);
    ASSERT_NE(search, os::INVALID_HANDLE_VALUE);
    std::map<std::u16string, os::DWORD> found;
    do {
        found[data.cFileName] = data.dwFileAttributes;
    } while (os::FindNextFileW(search, &data));
    os::FindClose(search);
    const os::DWORD dir = os::FILE_ATTRIBUTE_DIRECTORY, link = os::FILE_ATTRIBUTE_REPARSE_POINT;
    EXPECT_EQ(found, (std::map<std::u16string, os::DWORD>{{u".", dir},
                                                         {u"..", dir},
                                                         {u"d", dir},
                                                         {u"dangling", link},
                                                         {u"f", os::FILE_ATTRIBUTE_ARCHIVE},
                                                         {u"limits", dir},
                                                         {u"secret", os::FILE_ATTRIBUTE_ARCHIVE},
                                                         {u"to-d", link | dir},
                                                         {u"to-f", link}}));

    auto* status = reinterpret_cast<os::FileEncryptionStatusW_fn>(
        os::GetProcAddress(os::LoadLibraryA("AdvAPI32.dll"), "FileEncryptionStatusW"));
    os::DWORD value = 7;
    EXPECT_TRUE(status(LongPath(windows_ + "/f").c_str(), &value));
    EXPECT_EQ(value, os::FILE_ENCRYPTABLE);
    value = 7;
    EXPECT_TRUE(status(LongPath(windows_ + "/secret").c_str(), &value));
    EXPECT_EQ(value, os::FILE_IS_ENCRYPTED);
}

}  // namespace
