// Whole runs on input that no well-behaved system or user gives: random and
// mutated stream lists, backup streams, raw exports, parameter files and
// names. Every run must end in order, print a well-formed report and give
// back every handle and context; under the sanitizer build any access outside
// a buffer or any undefined behaviour fails the run. The seeds are fixed, so
// a failing case fails again the same way.
#include "scan_test.h"

#include <algorithm>

#include <cstring>
#include <random>
#include <set>

namespace {

using expect::AllBytesLines;
using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Padded;
using expect::Total;
using os::format::RawStream;

using Bytes = std::vector<std::uint8_t>;
using Random = std::mt19937_64;

constexpr int Cases = 300;

// --- Random input ------------------------------------------------------------

std::uint64_t Below(Random& random, std::uint64_t bound) {
    return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
}

bool OneIn(Random& random, std::uint64_t n) { return Below(random, n) == 0; }

// A number of up to `bits` bits; every width is as likely as every other.
std::uint64_t AnyWidth(Random& random, int bits) {
    const int width = static_cast<int>(Below(random, static_cast<std::uint64_t>(bits) + 1));
    if (width == 0) return 0;
    const std::uint64_t top = std::uint64_t{1} << (width - 1);
    return top | Below(random, top);
}

template <typename T>
T Pick(Random& random, std::initializer_list<T> values) {
    return values.begin()[Below(random, values.size())];
}

std::int64_t AnySize(Random& random) {
    switch (Below(random, 5)) {
        case 0: return 0;
        case 1: return static_cast<std::int64_t>(Below(random, 100000));
        case 2: return static_cast<std::int64_t>(AnyWidth(random, 63));
        case 3: return -static_cast<std::int64_t>(AnyWidth(random, 63)) - 1;
        default: return Pick<std::int64_t>(random, {INT64_MAX, INT64_MIN, std::int64_t{1} << 32, (std::int64_t{1} << 32) - 1});
    }
}

// UTF-16 units from where faults hide: ASCII and controls, lone surrogates
// (two of them may meet as a pair), the private-use stand-ins U+F000-U+F02F,
// the rest of the plane, and surrogate pairs. Never a zero unit.
std::u16string RandomText(Random& random, std::size_t units) {
    std::u16string text;
    while (text.size() < units) {
        switch (Below(random, 6)) {
            case 0: text += static_cast<char16_t>(0x20 + Below(random, 0x5F)); break;
            case 1: text += static_cast<char16_t>(1 + Below(random, 0x1F)); break;
            case 2: text += static_cast<char16_t>(0xD800 + Below(random, 0x800)); break;
            case 3: text += static_cast<char16_t>(0xF000 + Below(random, 0x30)); break;
            case 4: text += static_cast<char16_t>(0x80 + Below(random, 0xFF80)); break;
            default:
                text += static_cast<char16_t>(0xD800 + Below(random, 0x400));
                text += static_cast<char16_t>(0xDC00 + Below(random, 0x400));
        }
    }
    return text;
}

// Mostly short, sometimes long.
std::size_t AnyLength(Random& random, std::size_t longest) {
    return OneIn(random, 8) ? Below(random, longest + 1) : Below(random, 13);
}

// A line feed in a name could make a stream line look like two.
std::u16string WithoutLineFeeds(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit == u'\n') unit = u'\t';
    }
    return text;
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &value, 4);
}

std::uint32_t Get32(const Bytes& bytes, std::size_t at) {
    std::uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Overwrites, cuts or lengthens the bytes at random.
void MutateBytes(Random& random, Bytes& bytes) {
    switch (Below(random, 4)) {
        case 0:
            if (!bytes.empty()) bytes[Below(random, bytes.size())] = static_cast<std::uint8_t>(Below(random, 256));
            break;
        case 1:
            if (!bytes.empty()) Put32(bytes, Below(random, bytes.size()), static_cast<std::uint32_t>(AnyWidth(random, 32)));
            break;
        case 2: bytes.resize(Below(random, bytes.size() + 1)); break;
        default:
            for (std::uint64_t n = Below(random, 64); n > 0; --n) bytes.push_back(static_cast<std::uint8_t>(Below(random, 256)));
    }
}

Bytes RandomBytes(Random& random, std::size_t longest) {
    Bytes bytes(Below(random, longest + 1));
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(Below(random, 256));
    return bytes;
}

// A field value a parser must not trust: around the bounds of what holds it.
std::uint32_t HostileField(Random& random, std::uint32_t room) {
    return Pick<std::uint32_t>(random, {0, 1, 3, 4, 7, 13, 23, 24, 27, 28, 35, 36, room - 1, room, room + 1, 196608, 196609,
                                        0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
                                        static_cast<std::uint32_t>(AnyWidth(random, 32))});
}

// --- What a report must look like -------------------------------------------

// The stream lines of a report and its listed total.
struct Listing {
    std::vector<std::string> rests;  // what follows the path in each stream line
    std::uint64_t sizeSum = 0;
    std::string listedBytes;
    int listedCount = -1;
    std::string tail;  // what follows the listed total
};

// Reads a report as the head, stream lines "size  <path><rest>", an empty
// line, the listed total and a tail. Fails when the report has another form.
::testing::AssertionResult ReadListing(const std::string& report, const std::string& head, const std::string& path,
                                       Listing& listing) {
    if (report.compare(0, head.size(), head) != 0) return ::testing::AssertionFailure() << "no banner and heading";
    const std::size_t listed = report.rfind(" ADS listed\r\n");
    if (listed == std::string::npos || listed < head.size()) return ::testing::AssertionFailure() << "no listed total";
    const std::size_t totalStart = report.rfind("\r\n", listed) + 2;
    if (totalStart < head.size() + 2 || report.compare(totalStart - 2, 2, "\r\n") != 0) {
        return ::testing::AssertionFailure() << "no empty line before the total";
    }
    const std::string total = report.substr(totalStart, listed - totalStart);
    const std::size_t bytesEnd = total.find(" bytes in ");
    if (bytesEnd == std::string::npos) return ::testing::AssertionFailure() << "bad total: " << total;
    listing.listedBytes = total.substr(0, bytesEnd);
    listing.listedCount = std::stoi(total.substr(bytesEnd + 10));
    listing.tail = report.substr(listed + 13);

    const std::string body = report.substr(head.size(), totalStart - 2 - head.size());
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t end = body.find("\r\n", at);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "a line without its end";
        const std::string line = body.substr(at, end - at);
        at = end + 2;
        const std::size_t numberStart = line.find_first_not_of(' ');
        const std::size_t numberEnd = line.find("  ", numberStart == std::string::npos ? 0 : numberStart);
        if (numberStart == std::string::npos || numberEnd == std::string::npos) {
            return ::testing::AssertionFailure() << "not a stream line: " << line;
        }
        const std::string number = line.substr(numberStart, numberEnd - numberStart);
        std::size_t parsed = 0;
        const long long size = number.find_first_not_of("-0123456789") == std::string::npos ? std::stoll(number, &parsed) : 0;
        if (parsed != number.size() || line.substr(0, numberEnd) != Padded(number) ||
            line.compare(numberEnd, 2 + path.size(), "  " + path) != 0) {
            return ::testing::AssertionFailure() << "not a stream line: " << line;
        }
        listing.sizeSum += static_cast<std::uint64_t>(size);
        listing.rests.push_back(line.substr(numberEnd + 2 + path.size()));
    }
    if (static_cast<int>(listing.rests.size()) != listing.listedCount) {
        return ::testing::AssertionFailure() << listing.rests.size() << " stream lines, total says " << listing.listedCount;
    }
    return ::testing::AssertionSuccess();
}

// The /A tail for C:\data\ with any byte count.
bool IsAllBytesTail(const std::string& tail) {
    const std::size_t at = tail.find(" bytes (uncompressed) used by C:\\data\\\r\n");
    if (at == std::string::npos) return false;
    const std::string number = tail.substr(0, at);
    const std::size_t digits = number.find_first_not_of(' ');
    return digits != std::string::npos && number == Padded(number.substr(digits)) &&
           tail == AllBytesLines(number.substr(digits));
}

using expect::Shown;

// The printed form of a path: the private-use stand-ins U+F001-U+F027 become
// the characters they stand for, control characters as in stream names.
std::string Printed(std::u16string path) {
    static constexpr char16_t Punctuation[] = u"\"*/<>?\\|";
    for (char16_t& unit : path) {
        if (unit >= 0xF001 && unit <= 0xF01F) unit = static_cast<char16_t>(unit - 0xF000 + 0x1D0);
        else if (unit >= 0xF020 && unit <= 0xF027) unit = Punctuation[unit - 0xF020];
    }
    return Shown(path);
}

std::string Number(std::int64_t value) { return std::to_string(value); }

using HostileInputTest = ScanTest;

// --- FILE_STREAM_INFORMATION --------------------------------------------------

// A stream list as the file system lays it out, then broken at random: next
// offsets and name lengths set to values around the bounds, bytes changed,
// the list cut or lengthened; or bytes that were never a list.
Bytes RandomStreamList(Random& random) {
    if (OneIn(random, 5)) return RandomBytes(random, 400);
    std::vector<os::format::StreamInfo> streams{{u"::$DATA", AnySize(random), 0}};
    for (std::uint64_t n = Below(random, 6); n > 0; --n) {
        streams.push_back({WithoutLineFeeds(mem::StreamName(RandomText(random, AnyLength(random, 300)))), AnySize(random), 0});
    }
    Bytes bytes(65536);
    os::IO_STATUS_BLOCK status{};
    os::format::WriteStreamInformation(streams, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &status);
    bytes.resize(status.Information);
    std::vector<std::size_t> entries;
    for (std::size_t at = 0;; at += Get32(bytes, at)) {
        entries.push_back(at);
        if (Get32(bytes, at) == 0) break;
    }
    for (std::uint64_t n = Below(random, 5); n > 0; --n) {
        const std::size_t entry = entries[Below(random, entries.size())];
        const auto room = static_cast<std::uint32_t>(bytes.size() - std::min(entry, bytes.size()));
        switch (Below(random, 3)) {
            case 0: Put32(bytes, entry, HostileField(random, room)); break;
            case 1: Put32(bytes, entry + 4, HostileField(random, room - 24)); break;
            default: MutateBytes(random, bytes);
        }
    }
    // Now and then more than the first query buffer holds.
    if (OneIn(random, 20)) bytes.resize(16384 + Below(random, 40000), 0xAB);
    return bytes;
}

TEST_F(HostileInputTest, RandomAndBrokenStreamLists) {
    Random random(20260101);
    for (int i = 0; i < Cases && !HasFailure(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        data.children.clear();
        data.File("f").streamInfoBytes = RandomStreamList(random);
        const bool all = OneIn(random, 2);
        const std::string report = Report(all ? std::vector<std::string>{"/A"} : std::vector<std::string>{});
        // A list broken before its last entry ends with the file's error line.
        std::string listed = report;
        const std::string broken = "Error 13 opening C:\\data\\f\r\n\r\n"
                                   "The following summary might be incorrect because there was at least one error!\r\n";
        if (const std::size_t at = listed.find(broken); at != std::string::npos) listed.erase(at, broken.size());
        Listing listing;
        ASSERT_TRUE(ReadListing(listed, Banner() + Heading("C:\\data\\"), "C:\\data\\f:", listing)) << report;
        EXPECT_EQ(Padded(Number(static_cast<std::int64_t>(listing.sizeSum))), listing.listedBytes);
        for (const std::string& rest : listing.rests) EXPECT_FALSE(rest.empty());
        if (all) {
            EXPECT_TRUE(IsAllBytesTail(listing.tail)) << listing.tail;
        } else {
            EXPECT_EQ(listing.tail, "");
        }
    }
}

// --- Backup streams -----------------------------------------------------------

// Random records: any kind, sizes up to 2^40 (whose data runs dry early, to
// keep the run short), names from none to past the 66000 bytes a name may
// have, security records among them.
std::vector<mem::Record> RandomBackup(Random& random) {
    std::vector<mem::Record> records;
    for (std::uint64_t n = Below(random, 9); n > 0; --n) {
        mem::Record record;
        record.header.id = OneIn(random, 8) ? static_cast<os::DWORD>(AnyWidth(random, 32))
                                            : Pick<os::DWORD>(random, {1, 2, 3, 4, 4, 4, 4, 5, 6, 7, 8, 9, 10});
        record.header.attributes = static_cast<os::DWORD>(AnyWidth(random, 32));
        switch (Below(random, 6)) {
            case 0: break;
            case 1: record.header.name = RandomText(random, AnyLength(random, 40)); break;
            case 2:
                record.header.name = RandomText(random, Pick<std::size_t>(random, {32999, 33000, 33001, 33002, 34000}));
                break;
            default: record.header.name = mem::StreamName(RandomText(random, AnyLength(random, 300)));
        }
        record.header.size = OneIn(random, 10) ? -static_cast<std::int64_t>(AnyWidth(random, 63)) - 1
                                               : static_cast<std::int64_t>(AnyWidth(random, 40));
        if (record.header.size > 200000 || OneIn(random, 10)) record.delivered = Below(random, 200000);
        record.security = OneIn(random, 8);
        records.push_back(std::move(record));
    }
    return records;
}

TEST_F(HostileInputTest, RandomBackupStreams) {
    Random random(20260202);
    for (int i = 0; i < Cases && !HasFailure(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        data.backup = RandomBackup(random);
        const bool all = OneIn(random, 2);

        // What the record loop reads: every header, then a name the buffer
        // holds (a larger one ends the stream with the directory's error
        // line), then the data as far as it goes (data that runs dry before
        // the record's size does too).
        std::string lines;
        std::uint64_t listedBytes = 0;
        int listedCount = 0;
        std::uint64_t tally = 0;
        std::string broken;
        for (const mem::Record& record : data.backup) {
            if (record.security && !all) continue;
            const std::u16string& name = record.header.name;
            const std::int64_t size = record.header.size;
            tally += 20;
            if (name.size() * 2 > 66000) {
                broken = Lines({"Error 13 opening C:\\data\\"}) + expect::Warning;
                break;
            }
            tally += name.size() * 2;
            if (!name.empty() && record.header.id == os::BACKUP_ALTERNATE_DATA) {
                const std::string text = Shown(name.substr(0, name.size() > 6 ? name.size() - 6 : 0));
                lines += Padded(Number(size)) + "  C:\\data\\" + text + "\r\n";
                ++listedCount;
                listedBytes += static_cast<std::uint64_t>(size);
            }
            if (size <= 0) continue;
            const std::uint64_t delivered = record.delivered.value_or(~std::uint64_t{0});
            tally += std::min(static_cast<std::uint64_t>(size), delivered);
            if (delivered < static_cast<std::uint64_t>(size)) {
                // Data that runs dry is a broken stream.
                broken = Lines({"Error 13 opening C:\\data\\"}) + expect::Warning;
                break;
            }
        }
        const std::string expected = Banner() + Heading("C:\\data\\") + lines + broken +
                                     Total(Number(static_cast<std::int64_t>(listedBytes)), listedCount) +
                                     (all ? AllBytesLines(Number(static_cast<std::int64_t>(tally))) : "");
        EXPECT_EQ(Report(all ? std::vector<std::string>{"/A"} : std::vector<std::string>{}), expected);
    }
}

// --- Raw exports ----------------------------------------------------------------

// The sizes of the pieces in which the test volume delivers an export.
std::vector<std::size_t> PiecesDelivered(const mem::RawExport& raw) {
    std::vector<std::size_t> delivered;
    for (std::size_t offset = 0, piece = 0; offset < raw.bytes.size(); ++piece) {
        if (raw.failAfterPieces && piece == *raw.failAfterPieces) break;
        const std::size_t size = raw.pieces.empty() ? 4096 : raw.pieces[std::min(piece, raw.pieces.size() - 1)];
        delivered.push_back(std::min(size, raw.bytes.size() - offset));
        offset += delivered.back();
    }
    return delivered;
}

struct ExportCase {
    mem::RawExport raw;
    std::vector<RawStream> streams;
    bool intact = true;  // no byte changed, no failure
};

// A well-formed export of random streams, broken at random where its blocks
// hold their lengths, signatures, name lengths and counts; or bytes that were
// never an export. Delivered in random pieces, some longer than the parse
// window, with or without the empty piece at the end, now and then
// failing part-way.
ExportCase RandomExport(Random& random) {
    ExportCase c;
    if (OneIn(random, 8)) {
        c.raw.bytes = RandomBytes(random, 3000);
        c.intact = false;
    } else {
        for (std::uint64_t n = Below(random, 6); n > 0; --n) {
            const std::u16string name =
                OneIn(random, 6) ? u"::$DATA" : mem::StreamName(WithoutLineFeeds(RandomText(random, AnyLength(random, 300))));
            const std::uint64_t size = OneIn(random, 4) ? Below(random, 300000) : Below(random, 100);
            c.streams.push_back({name, static_cast<std::uint32_t>(size)});
            // A name longer than NTFS allows makes the export malformed.
            if (name.size() - 7 > 255) c.intact = false;
        }
        const std::uint64_t blockSize = OneIn(random, 2) ? 1 + Below(random, 70000) : 1000 + Below(random, 5000);
        c.raw.bytes = os::format::WriteRawExport(c.streams, static_cast<std::uint32_t>(blockSize), OneIn(random, 2));
        std::vector<std::size_t> blocks;
        for (std::size_t at = os::format::RawExportHeaderSize; at + 4 <= c.raw.bytes.size(); at += Get32(c.raw.bytes, at)) {
            blocks.push_back(at);
        }
        for (std::uint64_t n = OneIn(random, 3) ? 0 : 1 + Below(random, 4); n > 0; --n) {
            c.intact = false;
            const std::size_t block = blocks[Below(random, blocks.size())];
            const auto room = static_cast<std::uint32_t>(c.raw.bytes.size() - std::min(block, c.raw.bytes.size()));
            switch (Below(random, 5)) {
                case 0: Put32(c.raw.bytes, block, OneIn(random, 3) ? 196608 : HostileField(random, room)); break;
                case 1: {
                    const std::size_t at = block + 4 + Below(random, 10);
                    if (at < c.raw.bytes.size()) c.raw.bytes[at] = static_cast<std::uint8_t>(Below(random, 256));
                    break;
                }
                case 2: Put32(c.raw.bytes, block + 24, HostileField(random, room - 28)); break;
                case 3: Put32(c.raw.bytes, block + 32, static_cast<std::uint32_t>(AnyWidth(random, 32))); break;
                default: MutateBytes(random, c.raw.bytes);
            }
        }
    }
    for (std::uint64_t n = 1 + Below(random, 4); n > 0; --n) {
        const std::uint64_t size =
            Pick<std::uint64_t>(random, {1 + Below(random, 64), 1 + Below(random, 5000), 131072, 131073, 1 + Below(random, 300000)});
        c.raw.pieces.push_back(static_cast<std::uint32_t>(size));
    }
    c.raw.endWithEmptyPiece = OneIn(random, 2);
    if (OneIn(random, 10)) {
        c.raw.failAfterPieces = Below(random, 6);
        c.intact = false;
    }
    return c;
}

TEST_F(HostileInputTest, RandomAndBrokenRawExports) {
    Random random(20260303);
    const std::string path = "\\\\?\\C:\\data\\secret.txt";
    for (int i = 0; i < Cases && !HasFailure(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        data.children.clear();
        mem::Node& file = data.File("secret.txt");
        file.openError = os::ERROR_ACCESS_DENIED;
        file.encrypted = true;
        const ExportCase c = RandomExport(random);
        file.raw = c.raw;
        const int options = static_cast<int>(Below(random, 3));  // none, /A, /CEF
        const std::string report = Report(options == 0   ? std::vector<std::string>{}
                                          : options == 1 ? std::vector<std::string>{"/A"}
                                                         : std::vector<std::string>{"/CEF"});
        const std::vector<std::size_t> pieces = PiecesDelivered(c.raw);
        std::size_t delivered = 0;
        for (const std::size_t piece : pieces) delivered += piece;
        // An export that broke off ends the file's lines with its error line,
        // one that is malformed may.
        const std::string warning =
            "\r\nThe following summary might be incorrect because there was at least one error!\r\n";
        std::string listed = report;
        const std::string brokenOff = "Error 1117 opening C:\\data\\secret.txt\r\n" + warning;
        const std::string malformed = "Error 13 opening C:\\data\\secret.txt\r\n" + warning;
        if (delivered < c.raw.bytes.size()) {
            const std::size_t at = listed.find(brokenOff);
            ASSERT_NE(at, std::string::npos) << report;
            listed.erase(at, brokenOff.size());
        } else if (const std::size_t at = listed.find(malformed); at != std::string::npos) {
            EXPECT_FALSE(c.intact) << report;
            listed.erase(at, malformed.size());
        }
        Listing listing;
        ASSERT_TRUE(ReadListing(listed, Banner() + Heading("C:\\data\\"), path, listing)) << report;
        EXPECT_EQ(Padded(Number(static_cast<std::int64_t>(listing.sizeSum))), listing.listedBytes);
        EXPECT_EQ(listing.tail, options == 1 ? AllBytesLines(Number(static_cast<std::int64_t>(delivered))) : "");
        if (options == 2) {
            const mem::Node* dump = volume.Find(u"C:\\data\\secret.txt.dat");
            ASSERT_NE(dump, nullptr);
            const std::string bytes(c.raw.bytes.begin(), c.raw.bytes.begin() + static_cast<std::ptrdiff_t>(delivered));
            EXPECT_TRUE(dump->content == bytes);  // not printed: it may be large
        }
        if (c.intact) {
            // A well-formed export lists its named streams in whatever pieces it comes.
            std::string lines;
            std::uint64_t bytes = 0;
            int count = 0;
            for (const RawStream& stream : c.streams) {
                const std::string name = Shown(stream.name.substr(0, stream.name.size() - 6));
                if (name == ":") continue;
                lines += Padded(Number(stream.size)) + "  " + path + name + "\r\n";
                bytes += stream.size;
                ++count;
            }
            EXPECT_EQ(report, Banner() + Heading("C:\\data\\") + lines + Total(Number(bytes), count) +
                                  (options == 1 ? AllBytesLines(Number(static_cast<std::int64_t>(delivered))) : ""));
        }
    }
}

// --- Parameter files ------------------------------------------------------------

// A volume for parameter files: p0 to p5 and the directory sub in the current
// directory C:\work, something to scan in C:\data.
class ParameterFileTest : public ::testing::Test {
protected:
    ParameterFileTest() : work(volume.Dir("C:\\work")) {
        volume.Dir("C:\\data").File("f").Stream("s", 3);
        volume.currentDirectory = "C:\\work";
    }

    std::string Report(const std::vector<std::string>& parameters) { return RunInOrder(volume, parameters); }

    mem::Volume volume;
    mem::Node& work;
};

// "p" and the number: the name of a parameter file.
std::string FileName(int number) {
    std::string name = "p";
    name += std::to_string(number);
    return name;
}

// Each nesting level of parameter files takes room on the stack: a long chain
// of files, each naming the next, ends with a message instead of a crash.
TEST_F(ParameterFileTest, LongChainsOfNestedFilesEndWithAMessage) {
    for (const int files : {64, 65, 5000}) {
        work.children.clear();
        for (int i = 0; i < files - 1; ++i) work.File(FileName(i)).content = "/P" + FileName(i + 1) + "\r\n";
        work.File(FileName(files - 1)).content = "/S\r\nC:\\data\r\n";
        const std::string report = Report({"/Pp0"});
        if (files == 64) {
            EXPECT_EQ(report, Banner() + Heading("C:\\data\\", true) + Lines({"         3  C:\\data\\f:s"}) + Total("3", 1));
        } else {
            EXPECT_EQ(report, Banner() + Lines({"Parameter files are nested too deeply: p64"})) << files;
        }
    }
}

// A parameter as a user or a broken file might write it: options, the files
// p0 to p5 under several spellings, directories that exist and that do not,
// and any bytes; a tidy one is an option, a file or a directory that exists.
// A command-line parameter holds no zero byte and no carriage return; a line
// of a file holds no carriage return.
std::string RandomParameter(Random& random, bool onCommandLine, bool tidy) {
    if (tidy && OneIn(random, 3)) {
        return Pick<const char*>(random,
                                 {"C:\\data", "C:\\DATA\\", "..\\data", "C:\\", "\\", ".", "..", "C:", "\\\\?\\C:\\data"});
    }
    switch (Below(random, tidy ? 2 : 7)) {
        case 0:
            return Pick<const char*>(random, {"/S", "/s", "/A", "/V", "/D", "/CEF", "/cefx", "/Debug", "/?", "/? ", "/?x", "/X",
                                              "/xZone.Identifier", "/C", "/CE"});
        case 1: {
            const std::string number = std::to_string(Below(random, 6));
            return Pick<std::string>(random, {"/Pp", "/PP", "/pC:\\work\\p", "/Pc:\\WORK\\p", "/P..\\work\\p", "/P.\\p",
                                              "/PC:\\work\\.\\p"}) +
                   number;
        }
        case 2:
            return Pick<const char*>(random, {"/P", "/Pmissing", "/Psub", "/P p1", "/PC:\\data\\f", "/P\\\\server\\share\\p"});
        case 3:
            return Pick<const char*>(random, {"C:\\data", "c:\\DATA\\", "..\\data", "C:\\", "\\", ".", "..", "C:\\missing", "C:",
                                              "\\\\server\\share", "D:\\", " C:\\data", "C:\\data\\f", "\\\\?\\C:\\data"});
        default: {
            std::string bytes(1 + (OneIn(random, 30) ? Below(random, 70000) : Below(random, 20)), '\0');
            for (char& byte : bytes) {
                do {
                    byte = static_cast<char>(Below(random, 256));
                } while (byte == '\r' || (onCommandLine && byte == '\0'));
            }
            return bytes;
        }
    }
}

// A parameter file of random lines, line ends and bytes; at most `references`
// of its lines name parameter files.
std::string RandomParameterFile(Random& random, int& references, bool tidy) {
    std::string content;
    for (std::uint64_t n = Below(random, 9); n > 0; --n) {
        std::string line = RandomParameter(random, false, tidy);
        if (line.rfind("/P", 0) == 0 || line.rfind("/p", 0) == 0) {
            if (references == 0) line = "/S";
            else --references;
        }
        content += line;
        content += Pick<const char*>(random, {"\r\n", "\r", "\n", "\r\r\n", "\n\r", "\r\n\r\n", "\x1a", "\r\n\x1a"});
    }
    if (OneIn(random, 20)) {
        for (int k = 0; k < 101; ++k) content += "/X" + std::to_string(k) + "\r\n";
    }
    if (OneIn(random, 4)) content += std::string(1, static_cast<char>(Below(random, 256)));
    return content;
}

// Whether a line is one that handling the parameters may print.
bool IsParameterMessage(const std::string& line) {
    if (line == "Too much parameters, for help type DIDO /?" || line == "You can not exclude more than 99 ADS") return true;
    if (std::find(expect::UsageLines.begin(), expect::UsageLines.end(), line) != expect::UsageLines.end()) return true;
    for (const char* prefix : {"Could not find directory ", "Could not open parameter file ",
                               "Could not read from parameter file ", "Parameter file is already being read: ",
                               "Parameter files are nested too deeply: "}) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Reads a report as the banner, parameter messages and, when the run went on
// to scan, the heading, the lines of the scan and the summary.
::testing::AssertionResult IsParameterReport(const std::string& report) {
    if (report.compare(0, Banner().size(), Banner()) != 0) return ::testing::AssertionFailure() << "no banner";
    std::vector<std::string> lines;
    for (std::size_t at = Banner().size(); at < report.size();) {
        const std::size_t end = report.find("\r\n", at);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "a line without its end";
        lines.push_back(report.substr(at, end - at));
        at = end + 2;
    }
    std::size_t i = 0;
    while (i < lines.size() && !(lines[i].empty() && i + 1 < lines.size() && lines[i + 1].rfind("Scanning directory ", 0) == 0)) {
        // The volume test may end the run (the test volume knows the file
        // systems of its roots by their names as written).
        const bool volumeTest = i + 1 == lines.size() && lines[i].rfind("Nothing to scan: ", 0) == 0;
        if (!IsParameterMessage(lines[i]) && !volumeTest) {
            return ::testing::AssertionFailure() << "not a parameter message: " << lines[i];
        }
        ++i;
    }
    if (i == lines.size()) return ::testing::AssertionSuccess();
    i += 2;
    if (lines.size() < i + 4 || lines[i] != "" || lines[i + 1] != "      size  ADS in file" ||
        lines[i + 2] != "----------  ---------------------------------") {
        return ::testing::AssertionFailure() << "no heading";
    }
    for (i += 3; i < lines.size() && !lines[i].empty(); ++i) {
        // The one stream of the volume, under the target as it was spelt.
        const bool stream = lines[i].rfind("         3  ", 0) == 0 && lines[i].ends_with("\\f:s");
        if (lines[i].rfind("Checking \\\\?\\C:\\", 0) != 0 && !stream) {
            return ::testing::AssertionFailure() << "not a line of the scan: " << lines[i];
        }
    }
    if (i + 1 >= lines.size() ||
        (lines[i + 1] != "         0 bytes in 0 ADS listed" && lines[i + 1] != "         3 bytes in 1 ADS listed")) {
        return ::testing::AssertionFailure() << "no listed total";
    }
    for (i += 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const bool exclusion = line.find(" ADS with the name ") != std::string::npos && line.ends_with(" skipped");
        const bool allBytes = line.empty() || line.find(" bytes (uncompressed) used by C:\\") != std::string::npos ||
                              line == "      5000 total bytes on this disk" || line == "      1000 free bytes on this disk";
        if (!exclusion && !allBytes) return ::testing::AssertionFailure() << "not a summary line: " << line;
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ParameterFileTest, RandomParameterFiles) {
    Random random(20260404);
    volume.Dir("C:\\work\\sub");
    for (int i = 0; i < Cases && !HasFailure(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        int references = 6;  // bounds how often files are read again through other files
        const bool tidy = OneIn(random, 2);  // a run that may get as far as the scan
        for (int k = 0; k < 6; ++k) {
            mem::Node* file = work.Child(mem::Wide(FileName(k)));
            (file != nullptr ? *file : work.File(FileName(k))).content = RandomParameterFile(random, references, tidy);
        }
        std::vector<std::string> parameters = {"/P" + FileName(static_cast<int>(Below(random, 6)))};
        for (std::uint64_t n = Below(random, 4); n > 0; --n) {
            std::string parameter = RandomParameter(random, true, tidy);
            if (parameter.rfind("/P", 0) == 0 || parameter.rfind("/p", 0) == 0) parameter = "/A";
            parameters.insert(parameters.begin() + static_cast<std::ptrdiff_t>(Below(random, parameters.size() + 1)), parameter);
        }
        const std::string report = Report(parameters);
        EXPECT_TRUE(IsParameterReport(report)) << report;
        EXPECT_EQ(volume.currentDirectory, "C:\\work");
    }
}

// --- Names ----------------------------------------------------------------------

// A name a directory search may return: no zero unit, no path separator, not
// "." or "..", at most 255 units, and distinct from its siblings as the volume
// compares names (ASCII letters folded).
std::u16string RandomEntryName(Random& random, std::set<std::u16string>& taken) {
    for (;;) {
        std::u16string name = RandomText(random, 1 + (OneIn(random, 8) ? Below(random, 255) : Below(random, 12)));
        name.resize(std::min<std::size_t>(name.size(), 255));
        for (char16_t& unit : name) {
            if (unit == u'\\' || unit == u'/') unit = u'_';
        }
        if (name == u"." || name == u"..") continue;
        std::u16string folded = name;
        for (char16_t& unit : folded) {
            if (unit >= u'a' && unit <= u'z') unit = static_cast<char16_t>(unit - 32);
        }
        if (taken.insert(folded).second) return name;
    }
}

// A named stream of a directory, with data small enough to read through.
mem::Record DirectoryStream(Random& random) {
    return {{os::BACKUP_ALTERNATE_DATA, 0, mem::StreamName(RandomText(random, 1 + AnyLength(random, 300))),
             static_cast<std::int64_t>(Below(random, 100000))}};
}

void AddFileStreams(Random& random, mem::Node& file) {
    for (std::uint64_t n = Below(random, 4); n > 0; --n) {
        file.Stream(RandomText(random, 1 + AnyLength(random, 300)), AnySize(random));
    }
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return text;
}

// Random names of files, directories and streams, the walk's paths built from
// them and printed: the paths with the private-use stand-ins mapped back, the
// stream names as the code page converts them; exclusions compare the
// converted names.
TEST_F(HostileInputTest, RandomNames) {
    Random random(20260505);
    for (int i = 0; i < Cases && !HasFailure(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        data.children.clear();
        data.backup.clear();
        for (std::uint64_t n = Below(random, 3); n > 0; --n) data.backup.push_back(DirectoryStream(random));
        std::set<std::u16string> taken;
        for (std::uint64_t n = 1 + Below(random, 6); n > 0; --n) {
            if (OneIn(random, 3)) {
                mem::Node& directory = data.Dir(RandomEntryName(random, taken));
                for (std::uint64_t k = Below(random, 3); k > 0; --k) directory.backup.push_back(DirectoryStream(random));
                std::set<std::u16string> inside;
                for (std::uint64_t k = Below(random, 3); k > 0; --k) {
                    AddFileStreams(random, directory.File(RandomEntryName(random, inside)));
                }
            } else {
                AddFileStreams(random, data.File(RandomEntryName(random, taken)));
            }
        }
        const bool subdirectories = OneIn(random, 2);
        std::vector<std::string> options;
        if (subdirectories) options.push_back("/S");
        std::optional<std::string> excluded;
        for (const auto& child : data.children) {
            if (!child->IsDirectory() && child->streams.size() > 1 && OneIn(random, 4)) {
                const std::u16string& full = child->streams[1 + Below(random, child->streams.size() - 1)].name;
                excluded = UpperAscii(mem::Narrow(full.substr(1, full.size() - 7)));
                options.push_back("/X" + mem::Narrow(full.substr(1, full.size() - 7)));
                break;
            }
        }

        // The report in the order of the walk.
        std::string lines;
        std::uint64_t listedBytes = 0;
        int listedCount = 0;
        std::uint64_t skippedBytes = 0;
        int skippedCount = 0;
        const auto directoryLines = [&](const mem::Node& directory, const std::u16string& display) {
            for (const mem::Record& record : directory.backup) {
                const std::u16string& name = record.header.name;
                lines += Padded(Number(record.header.size)) + "  " + Printed(display) + Shown(name.substr(0, name.size() - 6)) + "\r\n";
                ++listedCount;
                listedBytes += static_cast<std::uint64_t>(record.header.size);
            }
        };
        const auto fileLines = [&](const mem::Node& file, const std::u16string& display) {
            for (std::size_t k = 1; k < file.streams.size(); ++k) {
                const std::u16string& full = file.streams[k].name;
                const std::string name = mem::Narrow(full.substr(1, full.size() - 7));
                const auto size = static_cast<std::uint64_t>(file.streams[k].size);
                if (excluded && UpperAscii(name) == *excluded) {
                    ++skippedCount;
                    skippedBytes += size;
                    continue;
                }
                lines += Padded(Number(file.streams[k].size)) + "  " + Printed(display) + ":" +
                         Shown(full.substr(1, full.size() - 7)) + "\r\n";
                ++listedCount;
                listedBytes += size;
            }
        };
        directoryLines(data, u"C:\\data\\");
        for (const auto& child : data.children) {
            const std::u16string display = u"C:\\data\\" + child->name;
            if (!child->IsDirectory()) {
                fileLines(*child, display);
                continue;
            }
            directoryLines(*child, display + u"\\");
            if (!subdirectories) continue;
            for (const auto& inner : child->children) fileLines(*inner, display + u"\\" + inner->name);
        }
        std::string expected = Banner() + Heading("C:\\data\\", subdirectories) + lines +
                               Total(Number(static_cast<std::int64_t>(listedBytes)), listedCount);
        if (excluded) {
            expected += Lines({Padded(Number(static_cast<std::int64_t>(skippedBytes))) + " bytes in " +
                               std::to_string(skippedCount) + " ADS with the name " + Shown(mem::Wide(*excluded)) + " skipped"});
        }
        EXPECT_EQ(Report(options), expected);
    }
}

}  // namespace
