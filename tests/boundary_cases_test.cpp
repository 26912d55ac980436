// Whole runs at the edges where a one-line fault would otherwise pass: the
// boundaries of the buffers and reads the program keeps, the error codes that
// are not "access denied", and names the system leaves unterminated.
#include "scan_test.h"

#include <cstring>

namespace {

using expect::AllBytesLines;
using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Padded;
using expect::Total;
using expect::Warning;
using os::format::AppendRawBlock;
using os::format::RawBlock;
using os::format::WriteRawExport;

using Bytes = std::vector<std::uint8_t>;

const std::string Head = Banner() + Heading("C:\\data\\");

std::string Line(std::int64_t size, const std::string& rest) { return Padded(std::to_string(size)) + "  " + rest; }

class BoundaryTest : public ScanTest {
protected:
    mem::Node& Encrypted(const std::string& name, Bytes exported) {
        mem::Node& file = data.File(name);
        file.openError = os::ERROR_ACCESS_DENIED;
        file.encrypted = true;
        file.raw.emplace().bytes = std::move(exported);
        return file;
    }
};

// --- Encrypted entries that fail with another code than 5 -----------------------

TEST_F(BoundaryTest, EncryptedEntriesThatFailForAnotherReasonKeepTheirErrorLine) {
    // Only "access denied" hands a file to the raw export, or passes an
    // encrypted directory in silence; a file held open by another process
    // is an error like any other.
    Encrypted("busy.txt", WriteRawExport({{u":x:$DATA", 3}}, 16)).openError = os::ERROR_SHARING_VIOLATION;
    mem::Node& directory = data.Dir("busy");
    directory.encrypted = true;
    directory.openError = os::ERROR_SHARING_VIOLATION;
    EXPECT_EQ(Report(), Head + Lines({"Error 32 opening C:\\data\\busy.txt", "Error 32 opening C:\\data\\busy\\"}) + Warning +
                            Total("0", 0));
}

// --- The walker's names ---------------------------------------------------------

TEST_F(BoundaryTest, AFileNamedDotDotWithoutAShortNameKeepsItsOwnPath) {
    // No short name to open it by: its path still names the file, never the
    // directory it stands in.
    data.Add("..", os::FILE_ATTRIBUTE_ARCHIVE).Stream("x", 5);
    data.Stream("own", 1);
    EXPECT_EQ(Report({"/D"}), Head + Lines({"Checking \\\\?\\C:\\data\\", Line(1, "C:\\data\\:own"),
                                            "Checking \\\\?\\C:\\data\\..", "Error 3 opening C:\\data\\.."}) +
                                  Warning + Total("1", 1));
}

TEST_F(BoundaryTest, AFoundNameThatFillsItsWholeFieldEndsWithinIt) {
    // The system leaves a 260-unit name without its zero unit: the walker
    // takes the first 259 units and never reads on into the short name.
    mem::Node& file = data.File(std::string(260, 'n')).Stream("x", 1);
    file.shortName = u"NNNNNN~1";
    const std::string cut(259, 'n');
    EXPECT_EQ(Report(), Head + Lines({"Error 2 opening C:\\data\\" + cut}) + Warning + Total("0", 0));
}

// --- Stream lists and backup streams --------------------------------------------

TEST_F(BoundaryTest, StreamListsFarPastTheFirstBuffersAreListedWhole) {
    // About 110 KB of list: the query grows its buffer past 49152 and 65536
    // bytes until the whole list fits.
    mem::Node& file = data.File("f");
    std::string lines;
    for (int i = 0; i < 200; ++i) {
        const std::string name = std::to_string(i) + std::string(250, 'x');
        file.Stream(name, i);
        lines += Lines({Line(i, "C:\\data\\f:" + name)});
    }
    EXPECT_EQ(Report(), Head + lines + Total("19900", 200));
    EXPECT_GT(volume.queryBufferSizes.back(), 65536u);
}

TEST_F(BoundaryTest, AHeaderReadShortAtTheEndOfTheBackupStreamIsCountedWhole) {
    // The stream ends 12 bytes into a record header: the stream listed
    // before it stands, the broken stream gives the directory's error line,
    // and /A counts the 12 bytes with the rest.
    Bytes bytes;
    const std::u16string name = mem::StreamName(u"a");
    bytes.resize(20 + name.size() * 2 + 5 + 12, 0);
    const std::uint32_t id = os::BACKUP_ALTERNATE_DATA;
    const std::int64_t size = 5;
    const std::uint32_t nameBytes = static_cast<std::uint32_t>(name.size() * 2);
    std::memcpy(bytes.data(), &id, 4);
    std::memcpy(bytes.data() + 8, &size, 8);
    std::memcpy(bytes.data() + 16, &nameBytes, 4);
    std::memcpy(bytes.data() + 20, name.data(), nameBytes);
    data.backupBytes = bytes;
    EXPECT_EQ(Report({"/A"}), Head + Lines({Line(5, "C:\\data\\:a"), "Error 13 opening C:\\data\\"}) + Warning +
                                  Total("5", 1) + AllBytesLines(std::to_string(bytes.size())));
}

// --- Raw exports ----------------------------------------------------------------

TEST_F(BoundaryTest, AnEmptyDataBlockEndsAStreamThatCarriedNoData) {
    // The block of 9 bytes behind the empty one belongs to no stream.
    Bytes exported = WriteRawExport({}, 1);
    AppendRawBlock(exported, {.signature = u"NTFS", .name = mem::StreamName(u"a")});
    AppendRawBlock(exported, {});
    AppendRawBlock(exported, {.carried = 9, .dataBytes = 9});
    AppendRawBlock(exported, {.signature = u"NTFS", .name = mem::StreamName(u"b")});
    AppendRawBlock(exported, {.carried = 4, .dataBytes = 4});
    Encrypted("e", exported);
    EXPECT_EQ(Report(), Head + Lines({Line(0, "\\\\?\\C:\\data\\e:a"), Line(4, "\\\\?\\C:\\data\\e:b")}) + Total("4", 2));
}

TEST_F(BoundaryTest, AStreamHeaderCutInItsNameLengthIsNotReadFromEarlierBytes) {
    // The parse window is reused from file to file. The first file's export
    // is whole; the second is the same export cut two bytes into the last
    // header's name length, where the window still holds the first file's
    // bytes: that header names no stream, and the broken export gives the
    // file's error line.
    Bytes whole = WriteRawExport({{u":a:$DATA", 3}}, 16, false);
    const std::size_t last = whole.size();
    AppendRawBlock(whole, {.signature = u"NTFS", .name = mem::StreamName(u"stale")});
    AppendRawBlock(whole, {.carried = 6, .dataBytes = 6});
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(last + 26));
    Encrypted("1", whole);
    Encrypted("2", cut);
    EXPECT_EQ(Report(), Head + Lines({Line(3, "\\\\?\\C:\\data\\1:a"), Line(6, "\\\\?\\C:\\data\\1:stale"),
                                      Line(3, "\\\\?\\C:\\data\\2:a"), "Error 13 opening C:\\data\\2"}) +
                            Warning + Total("12", 3));
}

TEST_F(BoundaryTest, ADumpWriteThatFallsShortEndsTheDumpWithoutAGap) {
    // The second piece is written only in part: nothing is written after it,
    // so the dump holds the export's first bytes in order, never a later
    // piece behind a gap. The listing does not change.
    const Bytes exported = WriteRawExport({{u":a:$DATA", 9000}}, 1000);
    Encrypted("e", exported).raw->pieces = {4096};
    volume.shortFileWrite = 1;
    EXPECT_EQ(Report({"/CEF"}), Head + Lines({Line(9000, "\\\\?\\C:\\data\\e:a")}) + Total("9000", 1));
    const mem::Node* dump = volume.Find(u"C:\\data\\e.dat");
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->content, std::string(exported.begin(), exported.begin() + 4096 + 2048));
}

// --- Paths ------------------------------------------------------------------------

TEST_F(BoundaryTest, APathOfManyBytesPrintsWhole) {
    // 131 levels of 84 CJK characters: 11,143 units, well inside the path
    // capacity, but 33,151 bytes in UTF-8.
    const std::u16string level(84, u'\u6F22');
    std::string expected = "C:\\data\\";
    mem::Node* node = &data;
    for (int i = 0; i < 131; ++i) {
        node = &node->Dir(level);
        for (int k = 0; k < 84; ++k) expected += "\xE6\xBC\xA2";
        expected += "\\";
    }
    node->File("f").Stream("s", 1);
    ASSERT_GT(expected.size(), 33000u);
    EXPECT_EQ(Report({"/S"}), Banner() + Heading("C:\\data\\", true) + Lines({Line(1, expected + "f:s")}) + Total("1", 1));
}

// --- Parameter files and the current directory ------------------------------------

TEST_F(BoundaryTest, ParameterFileLineEndsAcrossReadsAndLoneLineFeeds) {
    // The reader takes 4096 bytes at a time: the first line's CR is the last
    // byte of the first read and its LF the first of the second. A lone LF
    // is a character of its line, and prints as its printable form.
    std::string content = "/X" + std::string(4093, 'a') + "\r\n" + "/Xb\nc\r\n";
    ASSERT_EQ(content.substr(4095, 2), "\r\n");
    volume.Dir("C:\\p").File("list").content = content;
    EXPECT_EQ(Report({"/PC:\\p\\list"}), Head + Total("0", 0) +
                                             Lines({"         0 bytes in 0 ADS with the name " + std::string(4093, 'A') + " skipped",
                                                    "         0 bytes in 0 ADS with the name B\u01DAC skipped"}));
}

TEST_F(BoundaryTest, CurrentDirectoryOfExactly259Characters) {
    // 259 characters and the zero fill the 260-character buffer exactly.
    const std::string deep = "C:\\" + std::string(100, 'a') + "\\" + std::string(155, 'b');
    ASSERT_EQ(deep.size(), 259u);
    volume.Dir(deep).Stream("s", 2);
    volume.currentDirectory = deep;
    EXPECT_EQ(RunInOrder(volume, {}), Banner() + Heading(deep + "\\") + Lines({Line(2, deep + "\\:s")}) + Total("2", 1));
    volume.currentDirectory = "C:\\";
    EXPECT_EQ(RunInOrder(volume, {deep}), Banner() + Heading(deep + "\\") + Lines({Line(2, deep + "\\:s")}) + Total("2", 1));
}

}  // namespace
