// The JSON Lines report (/J) on the in-memory volume: whole reports byte for
// byte, and for a table of runs the agreement of the JSON report with the
// text report of the same run, checked by tests/report_agreement.py (Python's
// JSON parser and the schema).
#include "platform/stream_formats.h"
#include "scan_test.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

using namespace expect;

namespace {

using JsonReportTest = ScanTest;

// A file whose streams' names hold what the code page lacks: a lone
// surrogate, a character outside the BMP, a control character.
void NamesTree(mem::Node& data) {
    // Wide names are stored as they stand, so lone\xDC80 reaches the report with its unpaired
    // surrogate. The sizes 20, 3 and 4 make 27 of the 65 bytes in the first test's summary.
    data.File("a.txt").Stream(u"x", 20).Stream(u"lone\xDC80", 3).Stream(u"\u0141\U0001F600\u0001", 4);
    data.Dir(u"sub\xD800").Stream("Zone.Identifier", 26);
}

// A file that cannot be opened in the ordinary way: openError makes CreateFileW fail, encrypted
// makes FileEncryptionStatusW say so, and raw holds the export that OpenEncryptedFileRawW gives
// out. Without raw the export would be refused too.
void EncryptedFile(mem::Node& data) {
    mem::Node& file = data.File("secret.txt");
    file.openError = os::ERROR_ACCESS_DENIED;
    file.encrypted = true;
    file.raw.emplace().bytes = os::format::WriteRawExport({{u"::$DATA", 100}, {mem::StreamName(u"notes"), 12}}, 64);
}

// private.txt and secret.txt refuse to open alike, but just the one that is not encrypted becomes
// an error object; the other is reported from its export. The totals are 20 + 3 + 4 + 26 + 12 = 65
// bytes in 5 streams.
TEST_F(JsonReportTest, WholeReportWithNamesTheCodePageLacks) {
    NamesTree(data);
    data.File("private.txt").openError = os::ERROR_ACCESS_DENIED;
    EncryptedFile(data);
    EXPECT_EQ(Report({"/J", "/S", "/Xzone.identifier"}),
              R"({"type":"run","version":"1.0","target":{"given":"C:\\data","resolved":"C:\\data\\"},)"
              R"("options":{"subdirectories":true,"allBytes":false,"verbose":false,"debug":false,)"
              R"("exclude":[{"name":"ZONE.IDENTIFIER"}],"copyEncryptedExport":false,"hashes":false}})"
              "\n"
              R"({"type":"stream","owner":"file","path":"C:\\data\\a.txt","stream":"x","size":20})"
              "\n"
              R"({"type":"stream","owner":"file","path":"C:\\data\\a.txt","stream":"lone\udc80","size":3})"
              "\n"
              "{\"type\":\"stream\",\"owner\":\"file\",\"path\":\"C:\\\\data\\\\a.txt\",\"stream\":\"\u0141\U0001F600\\u0001\","
              "\"size\":4}\n"
              R"({"type":"stream","owner":"directory","path":"C:\\data\\sub\ud800\\","stream":"Zone.Identifier","size":26})"
              "\n"
              R"({"type":"error","failed":"opening","path":"C:\\data\\private.txt","code":5,"message":"Access is denied"})"
              "\n"
              R"({"type":"stream","owner":"encrypted file","path":"\\\\?\\C:\\data\\secret.txt","stream":"notes","size":12})"
              "\n"
              R"({"type":"summary","complete":false,"streams":5,"bytes":65,)"
              R"("skipped":[{"name":"ZONE.IDENTIFIER","streams":0,"bytes":0}]})"
              "\n");
}

// Every ASCII character but the separators, in a stream's name between
// text that is not ASCII, escaped exactly as the JSON library escapes it;
// paths whose directories are those of the path before, in part or whole.
TEST_F(JsonReportTest, AsciiIsEscapedAsTheLibraryEscapesIt) {
    // wide and utf8 spell the same name in two encodings and must change together: the tree is
    // built from the first, the expected text from the second.
    std::u16string wide;
    std::string utf8;
    for (char unit = 1; unit < 0x7F; ++unit) {
        if (unit == ':' || unit == '\\') continue;
        wide += static_cast<char16_t>(unit);
        utf8 += unit;
    }
    // The right side is evaluated before the append, so the ASCII run of 124 characters stands
    // twice, with five other units between and three behind: 124 + 5 + 124 + 3 = 256 units. The
    // line below must copy this shape.
    wide += u"\x7F\u0080\u00E9\x01\"" + wide + u"\U0001F600\"";
    utf8 += "\x7F\xC2\x80\xC3\xA9\x01\"" + utf8 + "\xF0\x9F\x98\x80\"";
    mem::Node& quoted = data.Dir("q\"d");
    quoted.File("a\"b").Stream(wide, 1).Stream("x", 2);
    // The paths go one directory deeper and then to a sibling whose name merely begins with the
    // last one's: q"dd shares the text of q"d but is another directory, which a comparison of bare
    // prefixes would confuse.
    quoted.Dir("e").File("f").Stream("y", 3);
    data.Dir("q\"dd").File("f").Stream("z", 4);
    // No /X is given, so exclude is empty and the summary has no skipped member; 1 + 2 + 3 + 4
    // gives its 10 bytes.
    EXPECT_EQ(Report({"/J", "/S"}),
              R"({"type":"run","version":"1.0","target":{"given":"C:\\data","resolved":"C:\\data\\"},)"
              R"("options":{"subdirectories":true,"allBytes":false,"verbose":false,"debug":false,)"
              R"("exclude":[],"copyEncryptedExport":false,"hashes":false}})"
              "\n"
              R"({"type":"stream","owner":"file","path":"C:\\data\\q\"d\\a\"b","stream":)" +
                  nlohmann::json(utf8).dump() + R"(,"size":1})"
              "\n"
              R"({"type":"stream","owner":"file","path":"C:\\data\\q\"d\\a\"b","stream":"x","size":2})"
              "\n"
              R"({"type":"stream","owner":"file","path":"C:\\data\\q\"d\\e\\f","stream":"y","size":3})"
              "\n"
              R"({"type":"stream","owner":"file","path":"C:\\data\\q\"dd\\f","stream":"z","size":4})"
              "\n"
              R"({"type":"summary","complete":true,"streams":4,"bytes":10})"
              "\n");
}

// /J is learnt only from the parameter file, after the target, and the file's second line is then
// one path too many. The expected run object has given without resolved, and no summary follows
// the message.
TEST_F(JsonReportTest, MessagesBeforeTheScanAreObjectsAfterTheRun) {
    data.File("params.txt").content = "/J\r\nC:\\nowhere";
    const std::string report = RunInOrder(volume, {"C:\\data", "/PC:\\data\\params.txt"});
    EXPECT_EQ(report,
              R"({"type":"run","version":"1.0","target":{"given":"C:\\data"},)"
              R"("options":{"subdirectories":false,"allBytes":false,"verbose":false,"debug":false,)"
              R"("exclude":[],"copyEncryptedExport":false,"hashes":false}})"
              "\n"
              R"({"type":"message","text":"Too much parameters, for help type DIDO /?"})"
              "\n");
}

// The stream x is there to be found, so its absence from the expected text shows that nothing was
// scanned.
TEST_F(JsonReportTest, HashesWithoutJsonAreRefusedBeforeTheScan) {
    data.File("a.txt").Stream("x", 20);
    EXPECT_EQ(Report({"/Hash"}), Banner() + Lines({"/H needs /J: stream hashes are given in the JSON Lines report only"}));
}

// Runs of the same tree with and without /J agree, object for line.
TEST_F(JsonReportTest, AgreesWithTheTextReport) {
    struct Case {
        const char* name;
        std::function<void(mem::Volume&, mem::Node&)> tree;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"names", [](mem::Volume&, mem::Node& data) { NamesTree(data); }, {"/S"}},
        {"every option",
         [](mem::Volume&, mem::Node& data) {
             NamesTree(data);
             EncryptedFile(data);
             data.File("zone.txt").Stream("Zone.Identifier", 26).Stream("kept", 1);
             data.File("denied").openError = os::ERROR_ACCESS_DENIED;
         },
         {"/S", "/A", "/V", "/D", "/Xzone.identifier", "/Xother"}},
        {"quota",
         [](mem::Volume& volume, mem::Node& data) {
             volume.diskAvailable = 400;
             data.File("a").Stream("s", 1);
         },
         {"/A"}},
        {"no disk",
         [](mem::Volume& volume, mem::Node& data) {
             volume.diskQueryWorks = false;
             data.File("a").Stream("s", 1);
         },
         {"/A", "/S"}},
        {"errors of every kind",
         [](mem::Volume& volume, mem::Node& data) {
             mem::Node& sub = data.Dir("sub");
             sub.Stream("a", 5);
             sub.findFirstError = os::ERROR_ACCESS_DENIED;
             // The pair is a count and a code: once 1 entry besides the dots is handed out,
             // FindNextFileW fails with the sharing violation.
             data.Dir("listed").findNextError = std::pair<std::size_t, os::DWORD>{1, os::ERROR_SHARING_VIOLATION};
             data.Child(u"listed")->File("one").Stream("s", 2);
             data.Child(u"listed")->File("two").Stream("t", 2);
             data.File("broken").queryStatus = os::STATUS_INVALID_PARAMETER;
             data.File("thrown").Stream("x", 1);
             // Each rule names an operation and the whole argument it must be called with;
             // CheckFailure then throws instead of returning an error code.
             volume.failures = {{"WideCharToMultiByte", u":x:$DATA"}, {"CreateFileW", u"\\\\?\\C:\\data\\listed\\two"}};
         },
         {"/S", "/V"}},
        {"failures inside the walk",
         [](mem::Volume& volume, mem::Node& data) {
             data.Dir("d").File("f").Stream("s", 1);
             data.File("g").Stream("s", 1);
             data.File("h").Stream("s", 1);
             // The paths of d cannot be extended, g's name not converted.
             volume.failures = {{"MultiByteToWideChar", u"\\"}, {"WideCharToMultiByte", u"g"}};
         },
         {"/S"}},
        {"a search that fails inside",
         [](mem::Volume& volume, mem::Node& data) {
             data.File("g").Stream("s", 1);
             volume.failures = {{"FindNextFileW", u""}};
         },
         {"/S"}},
        {"usage", [](mem::Volume&, mem::Node&) {}, {"/?"}},
        {"not NTFS", [](mem::Volume& volume, mem::Node&) { volume.fileSystems["C:\\"] = "FAT32"; }, {}},
    };
    const std::string directory = testing::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string outputs[2];
        // The text report is made first, the JSON report second, each from a freshly built tree:
        // File adds a new entry at every call, so leftovers of the first pass would double the
        // files. Disk figures and file systems are not restored by this loop, so they carry over
        // into later cases.
        for (int json = 0; json < 2; ++json) {
            data.children.clear();
            data.backup.clear();
            volume.failures.clear();
            c.tree(volume, data);
            std::vector<std::string> options = c.options;
            if (json == 1) options.push_back("/J");
            outputs[json] = Report(options);
        }
        const std::string text = directory + "agreement.txt";
        const std::string jsonl = directory + "agreement.jsonl";
        // Each stream is a temporary that closes its file at the end of its statement, so both
        // files are complete before the script reads them. Binary mode keeps the line ends as the
        // program wrote them.
        std::ofstream(text, std::ios::binary) << outputs[0];
        std::ofstream(jsonl, std::ios::binary) << outputs[1];
        const std::string command = "python3 " DIDO_SOURCE_DIR "/tests/report_agreement.py --codepage utf-8 " + text + " " + jsonl;
        EXPECT_EQ(std::system(command.c_str()), 0) << outputs[0] << outputs[1];

    }
}

}  // namespace

namespace {

// A failure that ends the run: its line is the report's last object; standard
// error has it as text.
TEST_F(JsonReportTest, AFailureThatEndsTheRunIsItsLastObject) {
    // The run starts in C:\work and is refused the way back, since SetCurrentDirectoryW compares
    // the full path with refusedDirectory. The directory must exist, as a missing one would fail
    // earlier with another code.
    volume.currentDirectory = "C:\\work";
    volume.Dir("C:\\work");
    volume.refusedDirectory = "C:\\work";
    mem::RunResult run = volume.Run({"/J", "C:\\data"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out,
              R"({"type":"run","version":"1.0","target":{"given":"C:\\data","resolved":"C:\\data\\"},)"
              R"("options":{"subdirectories":false,"allBytes":false,"verbose":false,"debug":false,)"
              R"("exclude":[],"copyEncryptedExport":false,"hashes":false}})"
              "\n"
              R"({"type":"message","text":"Could not return to the directory C:\\work"})"
              "\n");

    volume.refusedDirectory.reset();
    data.File("a").Stream("s", 1);
    // One write succeeds and the next returns false; the count restarts with each run, because
    // Start clears it.
    volume.outputFailsAfterWrites = 1;
    run = volume.Run({"/J", "C:\\data"});
    EXPECT_EQ(run.exitCode, 1);
    // Start empties out but not err, so this exact comparison also holds the first run to writing
    // nothing there.
    EXPECT_EQ(volume.err, "Error writing to standard output\r\n");
}

}  // namespace
