// Whole runs of the directory stream lister: the backup stream read record by
// record, its faults, open errors and the /A tally.
#include "scan_test.h"

#include <algorithm>
#include <cstring>

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Total;

using expect::AllBytesLines;
using expect::Warning;

using Bytes = std::vector<std::uint8_t>;

// A backup record as the system delivers it: header, name and data.
void AppendRecord(Bytes& stream, os::DWORD id, const std::u16string& name, const Bytes& data) {
    const std::int64_t size = static_cast<std::int64_t>(data.size());
    const std::uint32_t nameBytes = static_cast<std::uint32_t>(name.size() * 2);
    const std::size_t at = stream.size();
    stream.resize(at + 20 + nameBytes, 0);
    std::memcpy(stream.data() + at, &id, 4);
    std::memcpy(stream.data() + at + 8, &size, 8);
    std::memcpy(stream.data() + at + 16, &nameBytes, 4);
    std::memcpy(stream.data() + at + 20, name.data(), nameBytes);
    stream.insert(stream.end(), data.begin(), data.end());
}

class DirectoryStreamsTest : public ScanTest {
protected:
    DirectoryStreamsTest() : sub(data.Dir("sub")) {}
    mem::Node& sub;
};

TEST_F(DirectoryStreamsTest, DataIsReadPastInChunksOfTheBufferSize) {
    sub.Stream("big", 200000).Stream("empty", 0);
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"    200000  C:\\data\\sub\\:big", "         0  C:\\data\\sub\\:empty"}) +
                                  Total("200000", 2) + AllBytesLines(std::to_string(20 + 20 + 200000 + 20 + 24)));
    // The target's end of stream; then header, name and the data of :big; the
    // header and name of :empty, whose data is never asked for; the end.
    EXPECT_EQ(volume.backupReadSizes,
              (std::vector<os::DWORD>{20, 20, 20, 61440, 61440, 61440, 15680, 20, 24, 20}));
}

TEST_F(DirectoryStreamsTest, RecordLargerThanFourGibibytes) {
    const std::int64_t huge = (std::int64_t{1} << 32) + 5;
    sub.Stream("huge", huge).Stream("after", 3);
    EXPECT_EQ(Report({"/A"}),
              Banner() + Heading("C:\\data\\") + Lines({"4294967301  C:\\data\\sub\\:huge", "         3  C:\\data\\sub\\:after"}) +
                  Total("4294967304", 2) + AllBytesLines(std::to_string((20 + 22 + huge) + (20 + 24 + 3))));
    const auto& sizes = volume.backupReadSizes;
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), 61440u), huge / 61440);
    EXPECT_EQ(std::count(sizes.begin(), sizes.end(), static_cast<os::DWORD>(huge % 61440)), 1);
}

TEST_F(DirectoryStreamsTest, OwnStreamsNamesAndExclusions) {
    // Exclusions do not apply to directories; the path is mapped for display,
    // the stream name is not.
    data.Stream("tag", 5);
    sub.Stream("Zone.Identifier", 26);
    data.Dir(u"odd\uF021").Stream(u"n\uF021", 1);
    // A name shorter than its suffix lists with no name at all.
    data.Dir("short").backup.push_back({{os::BACKUP_ALTERNATE_DATA, 0, u":ab", 7}});
    EXPECT_EQ(Report({"/xzone.identifier"}),
              Banner() + Heading("C:\\data\\") +
                  Lines({"         5  C:\\data\\:tag", "        26  C:\\data\\sub\\:Zone.Identifier",
                         "         1  C:\\data\\odd*\\:n\xEF\x80\xA1", "         7  C:\\data\\short\\"}) +
                  Total("39", 4) + Lines({"         0 bytes in 0 ADS with the name ZONE.IDENTIFIER skipped"}));
}

TEST_F(DirectoryStreamsTest, OnlyAlternateDataRecordsWithANameAreListed) {
    sub.backup = {
        {{os::BACKUP_DATA, 0, u"", 10}},
        {{os::BACKUP_ALTERNATE_DATA, 0, u"", 4}},
        {{os::BACKUP_EA_DATA, 0, mem::StreamName(u"ea"), 6}},
        {{os::BACKUP_ALTERNATE_DATA, 0, mem::StreamName(u"s"), 3}},
    };
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + Lines({"         3  C:\\data\\sub\\:s"}) + Total("3", 1) +
                                  AllBytesLines(std::to_string((20 + 10) + (20 + 4) + (20 + 18 + 6) + (20 + 16 + 3))));
}

TEST_F(DirectoryStreamsTest, HeaderReadThatDeliversNothingEndsTheStreamQuietly) {
    sub.Stream("a", 5).Stream("b", 6);
    data.Dir("other").Stream("c", 7);
    // Reads: header, name and data of :a; the header of :b delivers nothing.
    sub.backupFault = mem::Node::BackupFault{3, true};
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"         5  C:\\data\\sub\\:a", "         7  C:\\data\\other\\:c"}) +
                                  Total("12", 2) + AllBytesLines(std::to_string((20 + 16 + 5) + (20 + 16 + 7))));
}

TEST_F(DirectoryStreamsTest, ReadThatFailsLosesTheRestAndGivesTheErrorLine) {
    sub.Stream("a", 5).Stream("b", 6);
    data.Dir("other").Stream("c", 7);
    const struct {
        std::size_t failingRead;  // header, name, data of :a, then the header of :b
        std::string lines;
        std::uint64_t tally;
    } cases[] = {
        {3, Lines({"         5  C:\\data\\sub\\:a", "Error 1117 opening C:\\data\\sub\\"}), 20 + 16 + 5},
        {1, Lines({"Error 1117 opening C:\\data\\sub\\"}), 20},
        {0, Lines({"Error 1117 opening C:\\data\\sub\\"}), 0},
    };
    for (const auto& c : cases) {
        sub.backupFault = mem::Node::BackupFault{c.failingRead, false};
        const std::string listed = c.failingRead == 3 ? "12" : "7";
        EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + c.lines + Lines({"         7  C:\\data\\other\\:c"}) +
                                      Warning + Total(listed, c.failingRead == 3 ? 2 : 1) +
                                      AllBytesLines(std::to_string(c.tally + (20 + 16 + 7))))
            << c.failingRead;
    }
}

TEST_F(DirectoryStreamsTest, DataReadThatFailsOnceLosesTheRest) {
    // Reads: header, name, one chunk of :big; the second chunk fails, and the
    // stream goes on where it was: what follows is data, not :after's header.
    sub.Stream("big", 200000).Stream("after", 3);
    sub.backupFault = mem::Node::BackupFault{3, false, 1};
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"    200000  C:\\data\\sub\\:big", "Error 1117 opening C:\\data\\sub\\"}) + Warning +
                                  Total("200000", 1) + AllBytesLines(std::to_string(20 + 20 + 61440)));
}

TEST_F(DirectoryStreamsTest, BackupStreamThatEndsInsideARecordGivesTheErrorLine) {
    // A read that succeeds with nothing is the end of the backup stream: one
    // inside a record's header, name or data loses the records behind it.
    sub.Stream("a", 5).Stream("big", 200000).Stream("after", 3);
    data.Dir("other").Stream("c", 7);
    const std::string broken = Lines({"Error 13 opening C:\\data\\sub\\"});
    const struct {
        std::size_t endingRead;  // from this read of sub's on, each delivers nothing
        std::string lines;
        std::uint64_t tally;
    } cases[] = {
        // Header, name and data of :a; header, name, first and last chunk of :big.
        {3, Lines({"         5  C:\\data\\sub\\:a"}), 20 + 16 + 5},
        {4, Lines({"         5  C:\\data\\sub\\:a"}) + broken, 20 + 16 + 5 + 20},
        {5, Lines({"         5  C:\\data\\sub\\:a", "    200000  C:\\data\\sub\\:big"}) + broken,
         20 + 16 + 5 + 20 + 20},
        {8, Lines({"         5  C:\\data\\sub\\:a", "    200000  C:\\data\\sub\\:big"}) + broken,
         20 + 16 + 5 + 20 + 20 + 3 * 61440},
    };
    for (const auto& c : cases) {
        sub.backupFault = mem::Node::BackupFault{c.endingRead, true};
        const bool marked = c.endingRead != 3;  // :a's end is the end of a record
        const std::string lines = c.lines + Lines({"         7  C:\\data\\other\\:c"});
        const int count = (c.endingRead >= 5 ? 2 : 1) + 1;
        const std::string listed = std::to_string((c.endingRead >= 5 ? 200005 : 5) + 7);
        EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + lines + (marked ? Warning : "") +
                                      Total(listed, count) + AllBytesLines(std::to_string(c.tally + (20 + 16 + 7))))
            << c.endingRead;
    }
    // Nothing is asked again after the end.
    EXPECT_EQ(volume.backupReadSizes, (std::vector<os::DWORD>{20, 20, 16, 5, 20, 20, 61440, 61440, 61440, 15680, 20, 16, 7, 20}));

    // A record's data that runs dry before its size, with the next record
    // behind it.
    sub.backupFault.reset();
    sub.backup[1].delivered = 100000;
    EXPECT_EQ(Report(), Banner() + Heading("C:\\data\\") +
                            Lines({"         5  C:\\data\\sub\\:a", "    200000  C:\\data\\sub\\:big"}) + broken +
                            Lines({"         7  C:\\data\\other\\:c"}) + Warning + Total("200012", 3));
}

TEST_F(DirectoryStreamsTest, ReadsThatDeliverLessThanAskedAreReadOnUntilTheRecordIsWhole) {
    // :a's data holds what would read as the record of a stream :f, had the
    // rest of its data been taken for the next header.
    Bytes fake;
    AppendRecord(fake, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"f"), {});
    Bytes aData(60 + fake.size(), 0xAB);
    std::copy(fake.begin(), fake.end(), aData.begin() + 60);
    Bytes bytes;
    AppendRecord(bytes, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"a"), aData);
    AppendRecord(bytes, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"b"), Bytes(70000, 1));
    AppendRecord(bytes, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"c"), {});
    sub.backupBytes = bytes;
    const std::string report = Banner() + Heading("C:\\data\\") +
                               Lines({"        96  C:\\data\\sub\\:a", "     70000  C:\\data\\sub\\:b",
                                      "         0  C:\\data\\sub\\:c"}) +
                               Total("70096", 3) + AllBytesLines(std::to_string(bytes.size()));
    const std::vector<std::vector<os::DWORD>> pieces = {
        {20, 16, 60}, {7}, {1}, {19}, {21}, {20, 16, 95, 1, 20, 16, 61439}, {4096},
    };
    for (const auto& p : pieces) {
        sub.backupPieces = p;
        EXPECT_EQ(Report({"/A"}), report) << "first piece " << p[0] << " of " << p.size();
    }
    // The rest of what was asked for, nothing more.
    sub.backupPieces = {20, 16, 60, 30};
    Report();
    EXPECT_EQ(std::vector<os::DWORD>(volume.backupReadSizes.begin() + 1, volume.backupReadSizes.begin() + 7),
              (std::vector<os::DWORD>{20, 16, 96, 36, 6, 20}));
}

TEST_F(DirectoryStreamsTest, FailureRaisedInADataReadEndsTheListing) {
    // What the failing read would have delivered is :a's data, which must not
    // be read as the next header.
    Bytes fake;
    AppendRecord(fake, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"f"), {});
    Bytes bytes;
    AppendRecord(bytes, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"a"), fake);
    AppendRecord(bytes, os::BACKUP_ALTERNATE_DATA, mem::StreamName(u"b"), {});
    sub.backupBytes = bytes;
    volume.failures = {{"BackupRead", u"sub", 2}};  // header, name, then :a's data
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"        36  C:\\data\\sub\\:a", "Exception reading directory \\\\?\\C:\\data\\sub\\"}) +
                                  Warning + Total("36", 1) + AllBytesLines("0"));
}

TEST_F(DirectoryStreamsTest, SecurityDataIsReadOnlyUnderA) {
    sub.backup.push_back({{os::BACKUP_SECURITY_DATA, 0, u"", 100}, true});
    sub.Stream("s", 4);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + Lines({"         4  C:\\data\\sub\\:s"}) + Total("4", 1));
    EXPECT_EQ(volume.backupReadSizes, (std::vector<os::DWORD>{20, 20, 16, 4, 20}));

    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + Lines({"         4  C:\\data\\sub\\:s"}) + Total("4", 1) +
                                  AllBytesLines(std::to_string((20 + 100) + (20 + 16 + 4))));
    EXPECT_EQ(volume.backupReadSizes, (std::vector<os::DWORD>{20, 20, 100, 20, 16, 4, 20}));
}

TEST_F(DirectoryStreamsTest, NameLongerThanTheBufferEndsTheStream) {
    // 33000 units fill the buffer up to its terminating zero and are read.
    const std::u16string longest = mem::StreamName(std::u16string(32993, u'n'));
    sub.backup.push_back({{os::BACKUP_ALTERNATE_DATA, 0, longest, 2}});
    sub.Stream("next", 1);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"         2  C:\\data\\sub\\:" + std::string(32993, 'n'), "         1  C:\\data\\sub\\:next"}) +
                              Total("3", 2));

    // One unit more is never read into the buffer: the stream ends there,
    // with the directory's error line.
    sub.backup.clear();
    sub.backup.push_back({{os::BACKUP_ALTERNATE_DATA, 0, mem::StreamName(std::u16string(32994, u'n')), 2}});
    sub.Stream("next", 1);
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + Lines({"Error 13 opening C:\\data\\sub\\"}) + Warning +
                                  Total("0", 0) + AllBytesLines("20"));
    EXPECT_EQ(volume.backupReadSizes, (std::vector<os::DWORD>{20, 20}));
}

TEST_F(DirectoryStreamsTest, OpenErrors) {
    sub.openError = os::ERROR_SHARING_VIOLATION;
    auto& locked = data.Dir("locked");
    locked.openError = os::ERROR_ACCESS_DENIED;
    // An encrypted directory is no exception: its streams are not read either.
    auto& sealed = data.Dir("sealed");
    sealed.openError = os::ERROR_ACCESS_DENIED;
    sealed.encrypted = true;
    data.Dir("open").Stream("o", 2);

    const std::string head = Banner() + Heading("C:\\data\\");
    EXPECT_EQ(Report({}), head +
                              Lines({"Error 32 opening C:\\data\\sub\\", "Error 5 opening C:\\data\\locked\\",
                                     "Error 5 opening C:\\data\\sealed\\", "         2  C:\\data\\open\\:o"}) +
                              Warning + Total("2", 1));
    EXPECT_EQ(Report({"/V"}),
              head +
                  Lines({"Error 32 opening C:\\data\\sub\\: The process cannot access the file because it is being used by "
                         "another process",
                         "Error 5 opening C:\\data\\locked\\: Access is denied",
                         "Error 5 opening C:\\data\\sealed\\: Access is denied", "         2  C:\\data\\open\\:o"}) +
                  Warning + Total("2", 1));
}

TEST_F(DirectoryStreamsTest, TargetThatCannotBeOpened) {
    data.openError = os::ERROR_SHARING_VIOLATION;
    data.File("a.txt").Stream("x", 20);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"Error 32 opening C:\\data\\", "        20  C:\\data\\a.txt:x"}) + Warning +
                              Total("20", 1));
}

TEST_F(DirectoryStreamsTest, FailureInsideTheListerIsReportedAndNothingTallied) {
    sub.Stream("a", 5).Stream("b", 6);
    data.Dir("other").Stream("c", 7);
    const mem::FailureRule rules[] = {
        {"BackupRead", u"sub", 3},                     // the header read of :b
        {"WideCharToMultiByte", u":b"},                // the name of :b for its line
    };
    for (const mem::FailureRule& rule : rules) {
        volume.failures = {rule};
        EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                      Lines({"         5  C:\\data\\sub\\:a", "Exception reading directory \\\\?\\C:\\data\\sub\\",
                                             "         7  C:\\data\\other\\:c"}) +
                                      Warning + Total("12", 2) + AllBytesLines(std::to_string(20 + 16 + 7)))
            << rule.operation;
    }
}

}  // namespace
