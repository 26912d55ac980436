// Whole runs of the encrypted file stream lister: the raw export parsed as it
// arrives in pieces, its malformed forms, failures and the /CEF dump.
#include "scan_test.h"

#include <random>

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Total;
using os::format::AppendRawBlock;
using os::format::RawBlock;
using os::format::RawStream;
using os::format::WriteRawExport;

using Bytes = std::vector<std::uint8_t>;

using expect::Padded;
using expect::Warning;
const std::string Head = Banner() + Heading("C:\\data\\");

std::u16string Named(const std::u16string& name) { return mem::StreamName(name); }

// The line of a stream of C:\data\secret.txt: encrypted files print their long path.
std::string Line(std::uint64_t size, const std::string& name) {
    return Padded(std::to_string(size)) + "  \\\\?\\C:\\data\\secret.txt:" + name;
}

// The /A lines behind the listed total, for C:\data\ and the volume's disk.
std::string AllBytesLines(std::uint64_t bytes) {
    return Lines({Padded(std::to_string(bytes)) + " bytes (uncompressed) used by C:\\data\\", "",
                  "      5000 total bytes on this disk", "      1000 free bytes on this disk", ""});
}

RawBlock Header(const std::u16string& name) { return {.signature = u"NTFS", .name = name}; }
RawBlock Data(std::uint32_t carried, std::uint32_t dataBytes) { return {.carried = carried, .dataBytes = dataBytes}; }
RawBlock Data(std::uint32_t carried) { return Data(carried, carried); }

Bytes With(Bytes exported, std::initializer_list<RawBlock> blocks) {
    for (const RawBlock& block : blocks) AppendRawBlock(exported, block);
    return exported;
}

// The header and the two leading blocks, nothing behind them.
Bytes Lead() { return WriteRawExport({}, 1); }

class EncryptedStreamsTest : public ScanTest {
protected:
    mem::Node& Encrypted(Bytes exported) {
        mem::Node& file = data.Child(u"secret.txt") ? *data.Child(u"secret.txt") : data.File("secret.txt");
        file.openError = os::ERROR_ACCESS_DENIED;
        file.encrypted = true;
        file.raw.emplace().bytes = std::move(exported);
        return file;
    }

    std::string Dump() {
        const mem::Node* dump = volume.Find(u"C:\\data\\secret.txt.dat");
        return dump == nullptr ? "(none)" : dump->content;
    }
};

TEST_F(EncryptedStreamsTest, MainStreamAloneListsNothing) {
    const Bytes exported = WriteRawExport({{u"::$DATA", 100}}, 64);
    Encrypted(exported);
    EXPECT_EQ(Report({"/A"}), Head + Total("0", 0) + AllBytesLines(exported.size()));
}

TEST_F(EncryptedStreamsTest, StreamsEndAtTheNextHeaderAnEmptyDataBlockOrTheEndOfTheData) {
    const Bytes exported = With(WriteRawExport({{u"::$DATA", 40}}, 16, false), {
        Header(Named(u"b")), Data(4),             // ended by the next header
        Header(Named(u"a")), Data(3), Data(0),    // ended by the empty data block;
        Data(9),                                  // this block belongs to no stream
        Header(Named(u"c")), Data(6), Data(2),    // ended by the end of the data
    });
    const std::string report = Head + Lines({Line(4, "b"), Line(3, "a"), Line(8, "c")}) + Total("15", 3);
    // Exclusions do not apply to encrypted files either.
    for (const bool endWithEmptyPiece : {true, false}) {
        Encrypted(exported).raw->endWithEmptyPiece = endWithEmptyPiece;
        EXPECT_EQ(Report({"/Xa"}), report + Lines({"         0 bytes in 0 ADS with the name A skipped"})) << endWithEmptyPiece;
        EXPECT_EQ(Report({"/A"}), report + AllBytesLines(exported.size())) << endWithEmptyPiece;
    }
}

TEST_F(EncryptedStreamsTest, PieceOfMoreThan128KiBIsParsedCountedAndDumpedWhole) {
    // Stream :a ends exactly at byte 131072 of the export; :b lies behind it
    // in the same piece.
    Bytes exported = With(Lead(), {Header(Named(u"a"))});
    const std::uint32_t size = 131072 - static_cast<std::uint32_t>(exported.size()) - 36;
    exported = With(exported, {Data(size), Data(0), Header(Named(u"b")), Data(5), Data(0)});
    Encrypted(exported).raw->pieces = {static_cast<std::uint32_t>(exported.size())};
    const std::string report = Head + Lines({Line(size, "a"), Line(5, "b")}) + Total(std::to_string(size + 5), 2);
    EXPECT_EQ(Report({"/A"}), report + AllBytesLines(exported.size()));
    EXPECT_EQ(Report({"/CEF"}), report);
    EXPECT_EQ(Dump(), std::string(exported.begin(), exported.end()));
}

TEST_F(EncryptedStreamsTest, EveryWayOfCuttingTheExportGivesTheSameReport) {
    // Many streams, some with data blocks longer than any piece.
    std::vector<RawStream> streams = {{u"::$DATA", 250000}};
    std::string lines;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < 12; ++i) {
        const std::uint32_t size = 1000 + i * 37000;
        streams.push_back({Named(mem::Wide("s" + std::to_string(i))), size});
        lines += Lines({Line(size, "s" + std::to_string(i))});
        total += size;
    }
    Bytes exported = WriteRawExport(streams, 65536);
    exported = With(exported, {Header(Named(u"wide")), Data(150000), Data(190000), Data(0)});
    lines += Lines({Line(340000, "wide")});
    total += 340000;
    const std::string report = Head + lines + Total(std::to_string(total), 13) + AllBytesLines(exported.size());

    std::vector<std::vector<std::uint32_t>> splits = {
        {131072}, {100000}, {65537}, {32769}, {40000, 131072, 7}, {1}, {7}, {19, 1, 200, 56, 43}, {20, 56, 43, 44},
        // Pieces are as long as the system makes them.
        {131073}, {196608}, {196609}, {150000, 7}, {7, 400000}, {static_cast<std::uint32_t>(exported.size())},
    };
    std::mt19937 random(20260417);
    for (int i = 0; i < 40; ++i) {
        std::vector<std::uint32_t> pieces;
        std::size_t covered = 0;
        while (covered < exported.size()) {
            const std::uint32_t most = random() % 4 == 0 ? 64 : random() % 3 == 0 ? 400000 : 131072;
            pieces.push_back(1 + random() % most);
            covered += pieces.back();
        }
        splits.push_back(pieces);
    }
    for (std::size_t i = 0; i < splits.size(); ++i) {
        mem::RawExport& raw = *Encrypted(exported).raw;
        raw.pieces = splits[i];
        raw.endWithEmptyPiece = i % 2 == 0;
        EXPECT_EQ(Report({"/A"}), report) << "split " << i << ", first piece " << splits[i][0];
    }
}

TEST_F(EncryptedStreamsTest, BlocksOfEveryLengthAroundTheWindowParseWithMoreBehindThem) {
    // The window holds 196608 bytes: a block of that length is whole in it
    // when nothing else is; a longer one is parsed from its first bytes and
    // the rest of it passed over. The export goes on behind them.
    for (const std::uint32_t length : {196600u, 196607u, 196608u, 196609u, 196700u, 393217u, 1000000u}) {
        const std::uint32_t size = length - 36;  // a data block's fields take 36 bytes
        const Bytes exported =
            With(Lead(), {Header(Named(u"a")), Data(size), Data(0), Header(Named(u"b")), Data(5), Data(0)});
        for (const std::uint32_t piece : {131072u, 65536u, 4096u, 1000u, 7u}) {
            Encrypted(exported).raw->pieces = {piece};
            EXPECT_EQ(Report(), Head + Lines({Line(size, "a"), Line(5, "b")}) + Total(std::to_string(size + 5), 2))
                << length << " in pieces of " << piece;
        }
    }
}

// Sizes past 4 GiB, names at the length NTFS allows and past it, name lengths
// that cannot hold a name, and exports that end anywhere. Each row is the
// whole export and its report up to the /A lines, which count every byte
// that came; each runs as it is delivered by the system and byte by byte.
TEST_F(EncryptedStreamsTest, SizesNamesAndCutExports) {
    struct Row {
        std::string what;
        mem::RawExport raw;
        std::string report;
    };
    std::vector<Row> rows;
    const std::string malformed = Lines({"Error 13 opening C:\\data\\secret.txt"}) + Warning;
    const auto row = [&](std::string what, Bytes exported, std::string report) {
        rows.push_back({std::move(what), {}, std::move(report)});
        rows.back().raw.bytes = std::move(exported);
    };

    // Sizes: the counts of the data blocks, summed without wrapping, in the
    // line and in the total.
    row("2^32 - 1", With(Lead(), {Header(Named(u"a")), Data(0xFFFFFFFFu, 10), Data(0)}),
        Lines({Line(4294967295u, "a")}) + Total("4294967295", 1));
    row("2^32", With(Lead(), {Header(Named(u"a")), Data(0x80000000u, 10), Data(0x80000000u, 10), Data(0)}),
        Lines({Line(4294967296u, "a")}) + Total("4294967296", 1));
    row("two of 0xF0000000 in one file",
        With(Lead(), {Header(Named(u"a")), Data(0xF0000000u, 10), Data(0), Header(Named(u"b")), Data(0xF0000000u, 10)}),
        Lines({Line(0xF0000000u, "a"), Line(0xF0000000u, "b")}) + Total("8053063680", 2));
    {
        // 2^32 + 20 bytes that the export carries: /A counts more than 4 GiB.
        Row big{"2^32 + 20 carried", {}, Lines({Line(4294967316u, "a"), Line(1, "b")}) + Total("4294967317", 2)};
        big.raw.bytes = With(Lead(), {Header(Named(u"a"))});
        for (const std::uint32_t carried : {0xF0000000u, 0x10000014u}) {
            AppendRawBlock(big.raw.bytes, {.carried = carried, .length = 36 + carried});
            big.raw.zeros.push_back({big.raw.bytes.size(), carried});
        }
        big.raw.bytes = With(big.raw.bytes, {Data(0), Header(Named(u"b")), Data(1), Data(0)});
        big.raw.pieces = {1u << 24};
        rows.push_back(std::move(big));
    }

    // Names: whole up to the 255 characters NTFS allows; a longer one breaks
    // the export. Its header still ends the stream before it.
    for (const std::size_t length : {254, 255, 256}) {
        const std::string name(length - 1, 'n');
        const Bytes exported =
            With(Lead(), {Header(Named(u"a")), Data(2), Header(Named(mem::Wide(name + "z"))), Data(1), Data(0)});
        row("a name of " + std::to_string(length), exported,
            length <= 255 ? Lines({Line(2, "a"), Line(1, name + "z")}) + Total("3", 2)
                          : Lines({Line(2, "a")}) + malformed + Total("2", 1));
    }
    // A name length too short for the colon and the suffix, or negative,
    // names no stream: the export is malformed.
    for (const std::int32_t nameBytes : {-2, INT32_MIN, 0, 4, 13}) {
        row("a name length of " + std::to_string(nameBytes),
            With(Lead(), {Header(Named(u"a")), Data(2), {.signature = u"NTFS", .name = Named(u"x"), .nameBytes = nameBytes},
                          Data(1), Data(0)}),
            Lines({Line(2, "a")}) + malformed + Total("2", 1));
    }
    // 14 bytes hold "::$DATA", the main stream.
    row("a name length of 14", With(Lead(), {Header(Named(u"a")), Data(2), Header(u"::$DATA"), Data(1), Data(0)}),
        Lines({Line(2, "a")}) + Total("2", 1));

    // Cuts. The export ends anywhere in its header or its two leading blocks.
    const Bytes whole = With(Lead(), {Header(Named(u"a")), Data(3), Data(0)});
    for (std::size_t at = 0; at < Lead().size(); ++at) {
        row("cut at " + std::to_string(at), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at)),
            malformed + Total("0", 0));
    }
    row("nothing behind the leading blocks", Lead(), Total("0", 0));
    // In a block behind :a's data: a cut before the signature has arrived
    // leaves :a's end unknown; a stream header's signature ends :a.
    const Bytes open = With(Lead(), {Header(Named(u"a")), Data(3)});
    const Bytes data = With(open, {Data(5)});
    const Bytes header = With(open, {Header(Named(u"b")), Data(4), Data(0)});
    for (std::size_t into = 0; into < 41; ++into) {
        row("cut " + std::to_string(into) + " bytes into a data block",
            Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(open.size() + into)),
            into == 0 ? Lines({Line(3, "a")}) + Total("3", 1) : malformed + Total("0", 0));
    }
    for (std::size_t into = 0; into < 44; ++into) {
        row("cut " + std::to_string(into) + " bytes into a stream header",
            Bytes(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(open.size() + into)),
            into == 0    ? Lines({Line(3, "a")}) + Total("3", 1)
            : into < 14 ? malformed + Total("0", 0)
                        : Lines({Line(3, "a")}) + malformed + Total("3", 1));
    }
    // In a data block longer than the window, where the window is full and
    // where the rest of the block is passed over.
    const Bytes longBlock = With(open, {Data(299964), Data(0)});
    for (const std::size_t into : {196608, 196609, 250000, 299999}) {
        row("cut " + std::to_string(into) + " bytes into a block longer than the window",
            Bytes(longBlock.begin(), longBlock.begin() + static_cast<std::ptrdiff_t>(open.size() + into)),
            malformed + Total("0", 0));
    }
    row("a block longer than the window, whole", longBlock, Lines({Line(299967, "a")}) + Total("299967", 1));

    for (const Row& r : rows) {
        std::uint64_t size = r.raw.bytes.size();
        for (const auto& run : r.raw.zeros) size += run.second;
        const std::string report = Head + r.report + AllBytesLines(size);
        mem::RawExport& raw = *Encrypted({}).raw;
        raw = r.raw;
        EXPECT_EQ(Report({"/A"}), report) << r.what;
        if (size > 1000000) continue;
        raw.pieces = {1};
        raw.endWithEmptyPiece = false;
        EXPECT_EQ(Report({"/A"}), report) << r.what << ", byte by byte";
    }
}

TEST_F(EncryptedStreamsTest, BlocksCountAsTheySay) {
    Encrypted(With(Lead(), {
        Header(Named(u"a")),
        Data(1000, 10),                                      // counts what it says it carries
        {.signature = u"GURE", .signatureEnd = false, .carried = 50, .dataBytes = 50},  // no data block
        {.signature = u"ABCD"},                              // passed over
        {.signature = u"NTFS", .signatureEnd = false, .name = Named(u"no")},  // no header
        Data(2),
        Header(u"::$DATA"), Data(70),                        // the main stream
    }));
    EXPECT_EQ(Report(), Head + Lines({Line(1002, "a")}) + Total("1002", 1));
}

TEST_F(EncryptedStreamsTest, MalformedBlocksEndTheParseWithTheFilesErrorLine) {
    // The stream the parse was in gets no line: its end is not known. A
    // stream header closes the stream before it even when it is malformed.
    const std::string malformed = Lines({"Error 13 opening C:\\data\\secret.txt"}) + Warning;
    const struct {
        RawBlock breaker;
        std::string report;
    } cases[] = {
        {{.length = 0}, malformed + Total("0", 0)},
        // Data blocks carrying 0 bytes, which end :a, claiming what follows
        // them and more than the export holds.
        {{.length = 196609}, Lines({Line(3, "a")}) + malformed + Total("3", 1)},
        {{.length = 0xFFFFFFFFu}, Lines({Line(3, "a")}) + malformed + Total("3", 1)},
        // A name length beyond its block and beyond any stream name.
        {{.signature = u"NTFS", .name = Named(u"x"), .nameBytes = 100000}, Lines({Line(3, "a")}) + malformed + Total("3", 1)},
    };
    for (const auto& c : cases) {
        for (const bool endWithEmptyPiece : {true, false}) {
            Encrypted(With(Lead(), {Header(Named(u"a")), Data(3), c.breaker, Data(5), Header(Named(u"b")), Data(6), Data(0)}))
                .raw->endWithEmptyPiece = endWithEmptyPiece;
            EXPECT_EQ(Report(), Head + c.report) << c.breaker.length.value_or(1);
        }
    }
    // Cut off by the end of the export.
    Encrypted(With(Lead(), {Header(Named(u"a")), Data(3), {.carried = 5, .dataBytes = 5, .length = 1000}}));
    EXPECT_EQ(Report({"/V"}), Head + Lines({"Error 13 opening C:\\data\\secret.txt: "}) + Warning + Total("0", 0));
}

TEST_F(EncryptedStreamsTest, ExportThatFailsPartWayKeepsWhatCameAndGivesTheErrorLine) {
    // :b has 20 of its 30 bytes when the export breaks off: it gets no line
    // with a size that is not its own, the file gets the export's error.
    const Bytes first = With(Lead(), {Header(Named(u"a")), Data(5), Data(0), Header(Named(u"b")), Data(10), Data(10)});
    mem::RawExport& raw = *Encrypted(With(first, {Data(10), Data(0), Header(Named(u"c")), Data(1)})).raw;
    raw.pieces = {static_cast<std::uint32_t>(first.size())};
    raw.failAfterPieces = 1;
    EXPECT_EQ(Report({"/A"}), Head + Lines({Line(5, "a"), "Error 1117 opening C:\\data\\secret.txt"}) + Warning +
                                  Total("5", 1) + AllBytesLines(first.size()));
    // Broken off between two streams.
    // :b's last two data blocks and a little of what follows them.
    raw.pieces = {static_cast<std::uint32_t>(first.size() + 46 + 36 + 10)};
    EXPECT_EQ(Report(), Head + Lines({Line(5, "a"), Line(30, "b"), "Error 1117 opening C:\\data\\secret.txt"}) + Warning +
                            Total("35", 2));
}

TEST_F(EncryptedStreamsTest, RawOpenFailingGivesTheAccessDeniedLine) {
    Encrypted(WriteRawExport({{Named(u"a"), 5}}, 16)).raw->openResult = os::ERROR_ACCESS_DENIED;
    EXPECT_EQ(Report({"/CEF", "/A"}), Head + Lines({"Error 5 opening C:\\data\\secret.txt"}) + Warning + Total("0", 0) +
                                          AllBytesLines(0));
    EXPECT_EQ(Dump(), "(none)");
}

TEST_F(EncryptedStreamsTest, FailuresGiveTheAccessDeniedLine) {
    Encrypted(WriteRawExport({{Named(u"a"), 3}, {Named(u"x"), 4}, {Named(u"z"), 5}}, 16, false));
    data.File("after.txt").Stream("s", 1);
    const std::string after = Lines({"         1  C:\\data\\after.txt:s"});

    // Inside the callback: :a is printed when the header of :x arrives, whose
    // name then fails; nothing of the file is counted.
    for (const char* option : {"/A", "/CEF"}) {
        volume.failures = {{"WideCharToMultiByte", u":x"}};
        const std::string allBytes = option == std::string("/A") ? AllBytesLines((20 + 14) + (20 + 16 + 1)) : "";
        EXPECT_EQ(Report({option}), Head + Lines({Line(3, "a"), "Error 5 opening C:\\data\\secret.txt"}) + after +
                                        Warning + Total("1", 1) + allBytes)
            << option;
    }
    // Creating the dump.
    volume.failures = {{"CreateFileA", u"\\\\?\\C:\\data\\secret.txt.dat"}};
    EXPECT_EQ(Report({"/CEF", "/V"}), Head + Lines({"Error 5 opening C:\\data\\secret.txt: Access is denied"}) + after +
                                          Warning + Total("1", 1));

    for (const char* routine : {"OpenEncryptedFileRawW", "ReadEncryptedFileRaw", "CloseEncryptedFileRaw"}) {
        volume.failures.clear();
        volume.missingEntryPoints = {routine};
        EXPECT_EQ(Report(), Head + Lines({"Error 5 opening C:\\data\\secret.txt"}) + after + Warning + Total("1", 1))
            << routine;
    }
}

TEST_F(EncryptedStreamsTest, DumpHoldsTheExportAndIsReplaced) {
    const Bytes first = WriteRawExport({{Named(u"a"), 5000}, {Named(u"b"), 7}}, 512);
    Encrypted(first).raw->pieces = {3, 1000, 4096};
    const std::string report = Head + Lines({Line(5000, "a"), Line(7, "b")}) + Total("5007", 2);
    EXPECT_EQ(Report({"/CEF"}), report);
    EXPECT_EQ(Dump(), std::string(first.begin(), first.end()));

    const Bytes second = WriteRawExport({{Named(u"c"), 1}}, 512);
    Encrypted(second);
    EXPECT_EQ(Report({"/cef"}), Head + Lines({Line(1, "c")}) + Total("1", 1));
    EXPECT_EQ(Dump(), std::string(second.begin(), second.end()));

    // Without /CEF nothing is written.
    Encrypted(first);
    EXPECT_EQ(Report(), report);
    EXPECT_EQ(Dump(), std::string(second.begin(), second.end()));
}

TEST_F(EncryptedStreamsTest, NoDumpOverALinkOrUnderAnotherName) {
    const Bytes exported = WriteRawExport({{Named(u"a"), 5}}, 16);
    Encrypted(exported);
    const std::string report = Head + Lines({Line(5, "a")}) + Total("5", 1);

    mem::Node& link = data.Add("secret.txt.dat", os::FILE_ATTRIBUTE_REPARSE_POINT);
    link.content = "link";
    EXPECT_EQ(Report({"/CEF"}), report);
    EXPECT_EQ(link.content, "link");

    link.attributes = os::FILE_ATTRIBUTE_ARCHIVE;
    link.links = 2;
    EXPECT_EQ(Report({"/CEF"}), report);
    EXPECT_EQ(link.content, "link");

    // A name the code page cannot hold would be written under another name.
    mem::Node& odd = data.File(u"odd\xD800");
    odd.openError = os::ERROR_ACCESS_DENIED;
    odd.encrypted = true;
    odd.raw.emplace().bytes = exported;
    EXPECT_EQ(Report({"/CEF"}), Head + Lines({Line(5, "a"), "         5  \\\\?\\C:\\data\\odd?:a"}) + Total("10", 2));
    EXPECT_EQ(volume.Find(u"C:\\data\\odd?.dat"), nullptr);
}

}  // namespace
