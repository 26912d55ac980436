// Whole runs listing the streams of files.
#include "scan_test.h"

#include <cstring>

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Total;

using expect::AllBytesLines;
using expect::Warning;

using FileStreamsTest = ScanTest;

// The main stream gets no line and stays out of the ADS total, but /A counts it, so one file
// reports 0 in one total and 134 in the other.
TEST_F(FileStreamsTest, MainStreamAloneListsNothingButCountsUnderA) {
    data.File("plain").MainSize(100);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + Total("0", 0));
    // 20-byte header, the 14 bytes of "::$DATA", the data.
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + Total("0", 0) + AllBytesLines("134"));
}

TEST_F(FileStreamsTest, SizesOfEveryWidth) {
    // Sizes are right-aligned in ten columns and a longer one widens its line instead of losing
    // digits: 4294967301 just fits, 98765432109876 takes 14. Neither fits in 32 bits; cut to that
    // width, the first would print as 5.
    data.File("f").MainSize(1).Stream("empty", 0).Stream("ten", 1234567890).Stream("big", 4294967296 + 5).Stream("huge",
                                                                                                               98765432109876);
    // The /A figure is 201 above the listed total: 34 + 1 for the main stream, then 20 plus two
    // bytes for each character of the full names (":empty:$DATA" and so on), which makes 44, 40,
    // 40 and 42.
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"         0  C:\\data\\f:empty", "1234567890  C:\\data\\f:ten",
                                         "4294967301  C:\\data\\f:big", "98765432109876  C:\\data\\f:huge"}) +
                                  Lines({"", "98770961645067 bytes in 4 ADS listed"}) +
                                  Lines({"98770961645268 bytes (uncompressed) used by C:\\data\\", "",
                                         "      5000 total bytes on this disk", "      1000 free bytes on this disk", ""}));
}

TEST_F(FileStreamsTest, ExclusionsFoldOnlyAsciiLetters) {
    // The two accented names differ only in case. The exclusion is given in lower case and must
    // catch the 3-byte stream but not the 4-byte one. Its skipped line shows the folding: the t
    // between the accents became T, the accented letters stayed as given.
    data.File("a").Stream("Zone.Identifier", 26).Stream(u"\u00E9t\u00E9", 3).Stream(u"\u00C9T\u00C9", 4).Stream("kept", 1);
    const std::string report = Report({"/xzone.identifier", "/X\xC3\xA9t\xC3\xA9", "/A"});
    EXPECT_EQ(report, Banner() + Heading("C:\\data\\") +
                          Lines({"         4  C:\\data\\a:\xC3\x89T\xC3\x89", "         1  C:\\data\\a:kept"}) + Total("5", 2) +
                          Lines({"        26 bytes in 1 ADS with the name ZONE.IDENTIFIER skipped",
                                 "         3 bytes in 1 ADS with the name \xC3\xA9T\xC3\xA9 skipped"}) +
                          // ::$DATA 34, Zone.Identifier 20+44+26, ete 20+20+3, ETE 20+20+4, kept 20+22+1
                          AllBytesLines("254"));
}

TEST_F(FileStreamsTest, NamesTheCodePageLacksAreComparedConverted) {
    // A lone surrogate such as U+DC80 cannot be converted and becomes "?", so this name compares
    // as "x?" and is skipped. U+F021 does convert, to the UTF-8 bytes EF 80 A1, and is listed.
    data.File("a").Stream(u"x" + std::u16string(1, char16_t{0xDC80}), 7).Stream(u"\uF021", 8);
    EXPECT_EQ(Report({"/Xx?"}), Banner() + Heading("C:\\data\\") + Lines({"         8  C:\\data\\a:\xEF\x80\xA1"}) +
                                    Total("8", 1) + Lines({"         7 bytes in 1 ADS with the name X? skipped"}));
}

TEST_F(FileStreamsTest, ExclusionsDoNotMatchWhatOnlyBestFitsToTheName) {
    // A fullwidth full stop best-fits to "." when printed, but is not one.
    volume.bestFit = {{u'\uFF0E', '.'}};
    // Both streams print as Zone.Identifier, so only the sizes tell them apart: 5 is listed, 26 is
    // skipped. Comparing the printed forms would skip both.
    data.File("a").Stream(u"Zone\uFF0EIdentifier", 5).Stream("Zone.Identifier", 26);
    EXPECT_EQ(Report({"/XZone.Identifier"}), Banner() + Heading("C:\\data\\") + Lines({"         5  C:\\data\\a:Zone.Identifier"}) +
                                                Total("5", 1) +
                                                Lines({"        26 bytes in 1 ADS with the name ZONE.IDENTIFIER skipped"}));
}

// An entry takes 24 bytes plus its name, rounded up to a multiple of 8: 56 for each of these 700
// names, 39200 in all. That is too much for 16384 and 32768 and fits in 65536, hence three queries
// for one file.
TEST_F(FileStreamsTest, LongStreamListsAreQueriedWithGrowingBuffers) {
    auto& file = data.File("many");
    std::string expected;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "stream" + std::to_string(i);
        file.Stream(name, i);
        expected += Lines({std::string(10 - std::to_string(i).size(), ' ') + std::to_string(i) + "  C:\\data\\many:" + name});
    }
    // The sizes run from 0 to 699, and 699 * 700 / 2 is 244650. A list printed again after a retry
    // would show in both the lines and the total.
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + expected + Total("244650", 700));
    EXPECT_EQ(volume.queryBufferSizes, (std::vector<std::uint32_t>{16384, 32768, 65536}));
}

// Every file's first query has the same buffer: after a list that needed
// larger ones, which leave more of theirs in it, the next file's short list
// is read from it again, that list alone.
TEST_F(FileStreamsTest, AShortListAfterALongOneIsListedAlone) {
    auto& file = data.File("many");
    std::string expected;
    for (int i = 0; i < 700; ++i) {
        const std::string name = "stream" + std::to_string(i);
        file.Stream(name, 1);
        expected += Lines({"         1  C:\\data\\many:" + name});
    }
    data.File("one").Stream("s", 2);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + expected + Lines({"         2  C:\\data\\one:s"}) +
                              Total("702", 701));
    // The first three sizes belong to "many", the last to "one". A grown size carried over to the
    // next file would show as 65536 there.
    EXPECT_EQ(volume.queryBufferSizes, (std::vector<std::uint32_t>{16384, 32768, 65536, 16384}));
}

TEST_F(FileStreamsTest, StreamListLargerThanTheLargestBufferGivesTheErrorLine) {
    // This status comes back however large the buffer is, so the growth has to end by itself. The
    // file then gets error 8, its stream is not counted, and the scan goes on.
    data.File("endless").Stream("s", 1).queryStatus = os::STATUS_BUFFER_OVERFLOW;
    data.File("next").Stream("n", 2);
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"Error 8 opening C:\\data\\endless", "         2  C:\\data\\next:n"}) + Warning +
                              Total("2", 1));
    std::vector<std::uint32_t> sizes;
    // Doubling from 2^14 up to and including 2^26 makes 13 queries for the one file.
    for (std::uint32_t size = 16384; size <= (64u << 20); size *= 2) sizes.push_back(size);
    sizes.push_back(16384);  // the next file's
    EXPECT_EQ(volume.queryBufferSizes, sizes);
}

TEST_F(FileStreamsTest, OpenErrorsWithAndWithoutVerbose) {
    data.File("locked").openError = os::ERROR_SHARING_VIOLATION;
    auto& denied = data.File("denied");
    // Access denied on a file without the encrypted mark stays a plain open error; the mark is
    // what leads to the raw export.
    denied.openError = os::ERROR_ACCESS_DENIED;
    data.File("odd").openError = 1234;
    data.File("after").Stream("s", 1);
    // Three failures give three lines but a single warning, which stands between the last file's
    // line and the total.
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") +
                              Lines({"Error 32 opening C:\\data\\locked", "Error 5 opening C:\\data\\denied",
                                     "Error 1234 opening C:\\data\\odd", "         1  C:\\data\\after:s"}) +
                              Warning + Total("1", 1));
    // Code 1234 has no message text here, so /V leaves the colon and the space with nothing behind
    // them.
    EXPECT_EQ(Report({"/V"}),
              Banner() + Heading("C:\\data\\") +
                  Lines({"Error 32 opening C:\\data\\locked: The process cannot access the file because it is being used by "
                         "another process",
                         "Error 5 opening C:\\data\\denied: Access is denied", "Error 1234 opening C:\\data\\odd: ",
                         "         1  C:\\data\\after:s"}) +
                  Warning + Total("1", 1));
}

TEST_F(FileStreamsTest, EncryptionInquiryMissingGivesTheAccessDeniedLine) {
    auto& secret = data.File("secret");
    secret.openError = os::ERROR_ACCESS_DENIED;
    secret.encrypted = true;
    // After a denied open the program has to ask whether the file is encrypted. Without the
    // function for that, even a file marked encrypted is reported like any other denied one.
    volume.missingEntryPoints = {"FileEncryptionStatusW"};
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + Lines({"Error 5 opening C:\\data\\secret"}) + Warning + Total("0", 0));
}

TEST_F(FileStreamsTest, QueryThatFailsGivesTheErrorLineWithTheWin32Code) {
    // The error line carries a Win32 code, not the status itself: 0xC0000185 becomes 1117, and
    // 0xC0001234, which has no counterpart, becomes 317.
    const struct {
        os::NTSTATUS status;
        std::string line;
    } cases[] = {
        {os::STATUS_NOT_IMPLEMENTED, "Error 1 opening C:\\data\\nothing"},
        {static_cast<os::NTSTATUS>(0xC0000185u), "Error 1117 opening C:\\data\\nothing"},
        {static_cast<os::NTSTATUS>(0xC0001234u), "Error 317 opening C:\\data\\nothing"},
    };
    for (const auto& c : cases) {
        // Both files are built anew for each status. The 76 bytes of /A are those of "next" alone:
        // 34 for its main stream and 20 + 16 + 6 for ":t:$DATA".
        data.children.clear();
        data.File("nothing").Stream("s", 5).queryStatus = c.status;
        data.File("next").Stream("t", 6);
        // The failed file adds nothing to the /A tally.
        EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") + Lines({c.line, "         6  C:\\data\\next:t"}) + Warning +
                                      Total("6", 1) + AllBytesLines("76"))
            << c.line;
    }
    // This runs on the tree that the last round of the loop left behind, so it depends on the
    // order of the cases: the last status must be the one that gives 317.
    EXPECT_EQ(Report({"/V"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"Error 317 opening C:\\data\\nothing: ", "         6  C:\\data\\next:t"}) + Warning +
                                  Total("6", 1));
}

TEST_F(FileStreamsTest, MissingStreamQueryIsAnExceptionReadingTheFile) {
    data.File("a").Stream("s", 5);
    // A query that returns a failing status gives a numbered error line with the short path; a
    // missing query function gives the exception line, which has the long path.
    volume.missingEntryPoints = {"NtQueryInformationFile"};
    EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + Lines({"Exception reading file \\\\?\\C:\\data\\a"}) + Warning +
                              Total("0", 0));
}

TEST_F(FileStreamsTest, FailureInsideAnEntryEndsTheListWithTheExceptionLine) {
    data.File("a").Stream("one", 1).Stream("bad", 2).Stream("three", 3);
    data.File("b").Stream("four", 4);
    // By the time "bad" fails, "one" is printed and stays counted; "three" is never reached. The
    // failing stream is therefore in the /A figure but not in the listed total, 1 + 4.
    volume.failures.push_back({"WideCharToMultiByte", u"bad"});
    // The failure comes as the failing entry's line is written, after its
    // tally: a gives 34, 41 and 42, b 34 and 46.
    EXPECT_EQ(Report({"/A"}), Banner() + Heading("C:\\data\\") +
                                  Lines({"         1  C:\\data\\a:one", "Exception reading file \\\\?\\C:\\data\\a",
                                         "         4  C:\\data\\b:four"}) +
                                  Warning + Total("5", 2) + AllBytesLines("197"));
}

// Stream lists as a file system might deliver them, broken ones included.
std::vector<std::uint8_t> Entry(std::uint32_t next, const std::u16string& name, std::int64_t size,
                                std::uint32_t nameBytes = ~0u) {
    // An entry holds the offset of the next one at 0, the name's length in bytes at 4, the size at
    // 8 and the name from 24. Bytes 16 to 23 stay zero.
    std::vector<std::uint8_t> bytes(24 + name.size() * 2);
    // The default ~0u means the name's real length. Any other value is written as it is, so an
    // entry can claim 4000 bytes and carry 20.
    const std::uint32_t length = nameBytes == ~0u ? static_cast<std::uint32_t>(name.size() * 2) : nameBytes;
    std::memcpy(bytes.data(), &next, 4);
    std::memcpy(bytes.data() + 4, &length, 4);
    std::memcpy(bytes.data() + 8, &size, 8);
    std::memcpy(bytes.data() + 24, name.data(), name.size() * 2);
    return bytes;
}

TEST_F(FileStreamsTest, BrokenStreamListsStopWithinTheBytesWrittenWithTheErrorLine) {
    // The entry before the break is read and printed before the next one is looked at, so its line
    // and its byte in the total remain.
    const std::string broken = Lines({"         1  C:\\data\\f:ok", "Error 13 opening C:\\data\\f"}) + Warning + Total("1", 1);
    struct Case {
        std::vector<std::vector<std::uint8_t>> entries;
        std::string lines;
    } cases[] = {
        // The last entry's name runs past the bytes written.
        {{Entry(48, u":ok:$DATA", 1), Entry(0, u":cut:$DATA", 2, 4000)}, broken},
        // An offset beyond the end.
        {{Entry(5000, u":ok:$DATA", 1)}, broken},
        // A header cut short.
        {{Entry(48, u":ok:$DATA", 1), std::vector<std::uint8_t>(10, 0xFF)}, broken},
        // An empty full name: the list is broken, whatever follows.
        {{Entry(48, u":ok:$DATA", 1), Entry(24, u"", 0), Entry(0, u":no:$DATA", 3)}, broken},
        {{Entry(48, u":ok:$DATA", 1), Entry(0, u"", 0)}, broken},
        // A full name of seven characters or fewer holds no stream name.
        {{Entry(40, u":a:$DA", 3), Entry(0, u":b:$DATA", 4)}, Lines({"         4  C:\\data\\f:b"}) + Total("4", 1)},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes;
        for (const auto& entry : c.entries) {
            bytes.insert(bytes.end(), entry.begin(), entry.end());
            // Entries are padded to a multiple of 8, and the offsets in the cases count on it:
            // ":ok:$DATA" takes 24 + 18 = 42 bytes, padded to 48. The fragment of 10 bytes grows
            // to 16, still less than the 24 of a header.
            bytes.resize((bytes.size() + 7) & ~std::size_t{7});
        }
        data.children.clear();
        data.File("f").streamInfoBytes = bytes;
        EXPECT_EQ(Report({}), Banner() + Heading("C:\\data\\") + c.lines) << c.lines;
    }
}

}  // namespace
