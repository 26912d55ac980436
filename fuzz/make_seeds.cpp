// Writes the seed corpus of every fuzz target: real cases, each in its
// target's byte form, one file a case, into DIRECTORY/TARGET/.
//   make_seeds DIRECTORY
#include "cases.h"
#include "platform/stream_formats.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Set by main before the first seed is written; Seed builds each path from it.
std::filesystem::path Root;

// Existing directories are accepted and a seed of the same name is overwritten, so the program can
// run again over its own output.
void Seed(const std::string& target, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path directory = Root / target;
    std::filesystem::create_directories(directory);
    std::ofstream(directory / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                              static_cast<std::streamsize>(bytes.size()));
}

// Serves the case types, which write themselves in their target's form. For a byte vector the
// plain overload above is preferred, so the call inside does not come back here.
template <typename Case>
void Seed(const std::string& target, const std::string& name, const Case& c) {
    fuzz::Output out;
    c.Write(out);
    Seed(target, name, out.Bytes());
}

// Makes a name of consecutive byte values beginning at first. The cast wraps after 255, so Long(9,
// 60) holds 60 to 68 and Long(255, 0) holds 0 to 254.
fuzz::Name Long(std::size_t letters, std::uint8_t first) {
    fuzz::Name name;
    for (std::size_t i = 0; i < letters; ++i) name.Add(static_cast<std::uint8_t>(first + i));
    return name;
}

// A backup stream's bytes, as BackupRead delivers them.
class Records : public os::format::BackupStreamWriter {
public:
    explicit Records(std::vector<os::format::BackupRecord> records) : records_(std::move(records)) {}
    // Drains the writer in chunks of 4096 bytes until a read fails or delivers nothing. Records
    // longer than a chunk are continued by the next Read.
    std::vector<std::uint8_t> All() {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[4096];
        for (os::DWORD got = 0; Read(chunk, sizeof chunk, &got) && got > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
        return bytes;
    }

protected:
    // Hands out the records in order; false tells the base class that none is left.
    bool NextRecord(os::format::BackupRecord& record) override {
        if (next_ == records_.size()) return false;
        record = records_[next_++];
        return true;
    }
    // Fills the whole request with one fixed byte, so how much data a record has is decided by its
    // size, not here.
    bool ReadData(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) override {
        std::fill(buffer, buffer + size, std::uint8_t{0x5A});
        read = size;
        return true;
    }

private:
    std::vector<os::format::BackupRecord> records_;
    std::size_t next_ = 0;
};

// Has the platform's own writer produce the list, then shrinks the buffer to the bytes it
// reported, so no unused tail gets into the seed.
std::vector<std::uint8_t> StreamList(const std::vector<os::format::StreamInfo>& streams) {
    std::vector<std::uint8_t> buffer(65536);
    os::IO_STATUS_BLOCK status{};
    os::format::WriteStreamInformation(streams, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &status);
    buffer.resize(status.Information);
    return buffer;
}

void StreamListSeeds() {
    using Case = fuzz::StreamListCase;
    Case zone;
    zone.streams = {{fuzz::NameOf("Zone.Identifier"), 26}};
    Seed("stream_list", "zone", zone);
    Case mixed;
    mixed.all = true;
    mixed.mainSize = 1000;
    // The sizes 5 << 32 = 21474836480 and 12345678901 do not fit 32 bits, and one name is empty.
    mixed.streams = {{fuzz::NameOf("x"), 20}, {fuzz::NameOf("Zone.Identifier"), 26}, {fuzz::NameOf(""), 5},
                     {Long(9, 60), std::int64_t{5} << 32}, {fuzz::NameOf("big"), 12345678901}};
    mixed.exclusions = {{1, true}, {1, false}, {200, false}};
    Seed("stream_list", "mixed", mixed);
    Case many;  // more than the first query buffer holds
    // The index sets both the first letter and the size, so no two of the 60 streams are alike.
    for (int i = 0; i < 60; ++i) many.streams.push_back({Long(200, static_cast<std::uint8_t>(i)), i});
    Seed("stream_list", "many", many);
    Case raw;
    raw.raw = true;
    raw.all = true;
    raw.bytes = StreamList({{u"::$DATA", 10, 16}, {u":a:$DATA", 3, 8}, {u":\u00e9t\u00e9:$DATA", 0, 0}});
    Seed("stream_list", "raw", raw);
    // The first entry takes 24 bytes and 14 for its name, padded from 38 to 40, so the information
    // ends exactly where the second entry would begin.
    raw.information = 40;  // the second entry cut off
    Seed("stream_list", "raw-cut", raw);
}

void BackupSeeds() {
    using Case = fuzz::BackupCase;
    Case plain;
    plain.all = true;
    plain.records = {{os::BACKUP_SECURITY_DATA, true, {}, true, 60, false, 0},
                     {os::BACKUP_DATA, false, {}, true, 100, false, 0},
                     {os::BACKUP_ALTERNATE_DATA, false, fuzz::NameOf("info"), false, 12, false, 0},
                     {os::BACKUP_ALTERNATE_DATA, false, fuzz::NameOf("large"), false, 200000, false, 0},
                     {os::BACKUP_ALTERNATE_DATA, false, fuzz::NameOf("empty"), false, 0, false, 0},
                     {os::BACKUP_REPARSE_DATA, false, fuzz::NameOf("r"), false, 8, false, 0}};
    Seed("backup_stream", "records", plain);
    // The variants are copies of the plain case, so each differs from it only in the fields set
    // here.
    Case faulty = plain;
    faulty.fault = true;
    faulty.faultRead = 5;
    Seed("backup_stream", "fault", faulty);
    Case dry = plain;
    // Index 3 is the record named large, with 200000 bytes; 70000 is well short of that.
    dry.records[3].runsDry = true;
    dry.records[3].delivered = 70000;
    Seed("backup_stream", "runs-dry", dry);
    Case raw;
    raw.raw = true;
    raw.all = true;
    // A piece of 7 is shorter than the 20-byte record header, so headers get split between pieces.
    raw.pieces = {7, 20, 3, 61440};
    raw.bytes = Records({{os::BACKUP_SECURITY_DATA, 0, u"", 40},
                         {os::BACKUP_ALTERNATE_DATA, 0, u":info:$DATA", 12},
                         {os::BACKUP_ALTERNATE_DATA, 0, u":two:$DATA", 70000}})
                    .All();
    Seed("backup_stream", "raw-pieces", raw);
}

void RawExportSeeds() {
    using Case = fuzz::RawExportCase;
    Case two;
    two.dump = true;
    two.all = true;
    // The 70000 bytes of notes exceed one block of 65536 and leave 4464 for a second.
    two.streams = {{{}, true, 5000}, {fuzz::NameOf("x"), false, 20}, {fuzz::NameOf("notes"), false, 70000}};
    two.dataBlock = 65536;
    Seed("raw_export", "two-streams", two);
    Case window = two;  // blocks around the window's size, in pieces that do not meet them
    // With blocks of 131000, the 300000 bytes divide into 131000, 131000 and 38000.
    window.streams = {{fuzz::NameOf("a"), false, 300000}, {fuzz::NameOf("b"), false, 3}};
    window.dataBlock = 131000;
    window.pieces = {4096, 65536, 32769};
    window.closeWithEmptyBlock = false;
    window.endWithEmptyPiece = false;
    Seed("raw_export", "window", window);
    // Copied from two and not from window, so it keeps that case's block size and closing
    // settings.
    Case longName = two;
    longName.streams = {{Long(255, 0), false, 9}};
    longName.fails = true;
    longName.failAfter = 1;
    longName.pieces = {40};
    Seed("raw_export", "long-name-fails", longName);
    Case raw;
    raw.raw = true;
    raw.dump = true;
    raw.all = true;
    raw.pieces = {1, 27, 131073};
    raw.bytes = os::format::WriteRawExport({{u"::$DATA", 100}, {u":s:$DATA", 140000}}, 140000);
    Seed("raw_export", "raw", raw);
}

void OptionsSeeds() {
    using Case = fuzz::OptionsCase;
    Case built;
    // List 0 is the command line and the others are parameter files; an item is a file flag, a
    // target list, a name and a line end. Followed depth first, the names come in the order
    // Zone.Identifier, one\nline, inner, the 5000 letters, then the empty name. Line end 3 on the
    // last item of list 2 adds character 26 and text that must not be read.
    built.lists = {{{false, 0, "Zone.Identifier", 0}, {true, 1, "", 0}, {false, 0, "", 0}},
                   {{false, 0, "one\nline", 0}, {true, 2, "", 2}, {false, 0, std::string(5000, 'x'), 1}},
                   {{false, 0, "inner", 3}}};
    Seed("options", "nested", built);
    // The same lists with a read size of 4095, less than the line of 5000 letters, so that line
    // cannot arrive in one read.
    built.readPiece = 4095;
    Seed("options", "nested-pieces", built);
    Case raw;
    raw.raw = true;
    // The files are named 0, 1 and 2 by their position. File 1 names file 0 and then itself, so
    // the parser meets a parameter file that refers back to itself.
    raw.files = {"/S\r\n\r\nC:\\data\r\n", "/P C:\\p\\0\r\n/PC:\\p\\1\n/X\x1a/Y", "/?\r/cefx\r/debug\r/verbose\r/ALL\r"};
    raw.commandLine = "/PC:\\p\\0 \"/X a b\" /PC:\\p\\2 /P /?x /C";
    Seed("options", "raw", raw);
}

void NameSeeds() {
    fuzz::Output join;
    // The first byte selects the operation in the names target, here 0 for Join. The lengths 32998
    // + 1 = 32999 make the longest join still below the capacity of 33000.
    join.U8(0);
    join.U16(32998);
    join.U16(1);
    Seed("names", "join", join.Bytes());
    fuzz::Output append;
    append.U8(1);
    // An old text of 32999 units under a cap of 33000 leaves room for one unit, so of the
    // backslash and the accented letter only the backslash fits.
    append.U16(32999);
    append.U32(33000);
    append.Text("\\\xc3\xa9", 2);
    Seed("names", "append", append.Bytes());
    fuzz::Output display;
    display.U8(2);
    // One unit more than the capacity of 33000, so the name has to be cut.
    display.U16(33001);
    // Taken low byte first, the pairs are U+F021, U+F026, U+00E9, a lone surrogate U+D800 and
    // U+4E2D. The first two are shown as an asterisk and a backslash.
    display.Raw({0x21, 0xF0, 0x26, 0xF0, 0xE9, 0x00, 0x00, 0xD8, 0x2D, 0x4E});
    Seed("names", "display", display.Bytes());
    fuzz::Output trip;
    trip.U8(3);
    trip.U16(40);
    // Valid two-byte and four-byte characters stand beside a byte that is never UTF-8, an encoded
    // surrogate (ED A0 80) and a three-byte character cut off after two.
    trip.Raw({'a', 0xC3, 0xA9, 0xFF, 0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80, 0xE4, 0xB8});
    Seed("names", "round-trip", trip.Bytes());
}

void LinuxStoreSeeds() {
    fuzz::Output names;
    names.U8(0);
    // EF 80 A1 is U+F021, itself one of the private units that stand for a forbidden character.
    // Having it beside a real asterisk tests that the two stay apart on the way back.
    names.Raw({'a', 0x01, '"', '*', '?', '\\', '|', 0xEF, 0x80, 0xA1, 0xFF, 0xC3, 0xA9, ':'});
    Seed("linux_store", "names", names.Bytes());
    fuzz::Output samba;
    samba.U8(1);
    // The number of attributes; each then follows as a kind byte, a name and a value, in the order
    // SambaStore reads them.
    samba.U8(4);
    samba.U8(3);
    samba.Text("Zone.Identifier");
    // The text has 26 bytes and the added zero is the last byte that a stream's data leaves out,
    // so the stream's size is 26.
    samba.Text(std::string("[ZoneTransfer]\r\nZoneId=3\r\n") + '\0', 2);
    samba.U8(3);
    samba.Text("\xc3\xa9t\xc3\xa9");
    // A value of just one byte gives a stream of size 0.
    samba.Text(std::string(1, '\0'), 2);
    samba.U8(1);  // no suffix: not a stream
    samba.Text("other");
    samba.Text("x", 2);
    samba.U8(0);  // not in the store at all
    samba.Text("comment");
    samba.Text("y", 2);
    Seed("linux_store", "samba", samba.Bytes());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
        return 2;
    }
    Root = argv[1];
    StreamListSeeds();
    BackupSeeds();
    RawExportSeeds();
    OptionsSeeds();
    NameSeeds();
    LinuxStoreSeeds();
    return 0;
}
