// Stream data under /H in the JSON Lines report, on the in-memory volume:
// whole reports byte for byte, each line checked against the schema. The
// digests were computed by sha256sum from the same bytes.
#include "platform/stream_formats.h"
#include "scan_test.h"

#include <cstdlib>
#include <fstream>

namespace {

using HashReportTest = ScanTest;

// 99 bytes with the CRLFs counted (16 + 10 + 34 + 39), which is the size the first report must
// give. Changing the text changes that size, the digest, the zoneIdentifier object and the
// summary's byte total.
const std::string Zone = "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://example.com/\r\nHostUrl=https://example.com/a.exe?x=1\r\n";

// Every line of a report is an object the schema accepts.
void ExpectSchemaAccepts(const std::string& report) {
    // One file per test: CTest runs the tests of this file side by side.
    const std::string file =
        testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl";
    // The temporary stream is destroyed at the end of this statement, so the report is flushed and
    // closed before Python opens it. Binary mode keeps the bytes as the program printed them.
    std::ofstream(file, std::ios::binary) << report;
    // The script sits in single quotes for the shell, so its own strings use double quotes. An
    // exception from json.loads or validate is left uncaught, which makes Python exit with a
    // nonzero status.
    const std::string command = "python3 -c 'import json, jsonschema, sys\n"
                                "schema = json.load(open(sys.argv[1]))\n"
                                "for line in open(sys.argv[2], encoding=\"utf-8\"): jsonschema.validate(json.loads(line), schema)' " DIDO_SOURCE_DIR
                                "/schema/report.schema.json " + file;
    // Nonzero also when Python or its jsonschema module is not installed, not only when a line
    // breaks the schema.
    EXPECT_EQ(std::system(command.c_str()), 0) << report;
}

// Fits only runs with /S, /J and /H on C:\data, since it spells out the options in force. In these
// raw strings a double backslash is two characters, the JSON escape for one.
const char* const RunLine = R"({"type":"run","version":"1.0","target":{"given":"C:\\data","resolved":"C:\\data\\"},)"
                        R"("options":{"subdirectories":true,"allBytes":false,"verbose":false,"debug":false,)"
                        R"("exclude":[],"copyEncryptedExport":false,"hashes":true}})"
                        "\n";

TEST_F(HashReportTest, EachStreamsHashZoneIdentifierAndWhatCouldNotBeRead) {
    mem::Node& file = data.File("f").Stream("abc", "abc").Stream("Zone.Identifier", Zone).Stream("gone", "gone");
    // The error is set on the stream's data and not on the file, so the listing still gives size 4
    // and only the read for the hash fails.
    file.streamData[u":gone:$DATA"].openError = os::ERROR_FILE_NOT_FOUND;  // listed, then gone
    data.Dir("d").Stream("note", "abc");
    mem::Node& secret = data.File("secret.txt");
    secret.openError = os::ERROR_ACCESS_DENIED;
    secret.encrypted = true;
    // The unnamed stream's 100 bytes must appear nowhere in the report: only "notes" gets a line
    // and counts in the total.
    secret.raw.emplace().bytes = os::format::WriteRawExport({{u"::$DATA", 100}, {mem::StreamName(u"notes"), 12}}, 64);
    const std::string report = Report({"/S", "/J", "/H"});
    // The summary adds the listed sizes, whether or not a hash was possible: 3 + 99 + 4 + 3 + 12 =
    // 121 in five streams.
    EXPECT_EQ(report,
              std::string(RunLine) +
                  R"({"type":"stream","owner":"file","path":"C:\\data\\f","stream":"abc","size":3,)"
                  R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})"
                  "\n"
                  R"({"type":"stream","owner":"file","path":"C:\\data\\f","stream":"Zone.Identifier","size":99,)"
                  R"("sha256":"0d5090a735108fc411a248bdd8c199b93d69eeb1c83e588766e9250222f01f20",)"
                  R"("zoneIdentifier":{"ZoneId":3,"ReferrerUrl":"https://example.com/","HostUrl":"https://example.com/a.exe?x=1"}})"
                  "\n"
                  R"({"type":"stream","owner":"file","path":"C:\\data\\f","stream":"gone","size":4,"noHash":"the data could not be read"})"
                  "\n"
                  R"({"type":"error","failed":"reading the stream's data","path":"C:\\data\\f","stream":"gone","code":2,)"
                  R"("message":"The system cannot find the file specified"})"
                  "\n"
                  R"({"type":"stream","owner":"directory","path":"C:\\data\\d\\","stream":"note","size":3,)"
                  R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})"
                  "\n"
                  R"({"type":"stream","owner":"encrypted file","path":"\\\\?\\C:\\data\\secret.txt","stream":"notes","size":12,)"
                  R"("noHash":"the file is encrypted: its raw export holds the data as ciphertext"})"
                  "\n"
                  R"({"type":"summary","complete":false,"streams":5,"bytes":121})"
                  "\n");
    ExpectSchemaAccepts(report);
}

TEST_F(HashReportTest, AStreamThatChangedSinceItWasListedSaysHowManyBytesItsHashCovers) {
    // Stream sets the listed size to 3, then the data is replaced by five bytes. The report keeps
    // 3 as size and in the summary, while the digest covers all five, hence hashedBytes 5.
    data.File("f").Stream("grown", 3).streamData[u":grown:$DATA"].bytes = "abcde";
    const std::string report = Report({"/S", "/J", "/H"});
    EXPECT_EQ(report,
              std::string(RunLine) +
                  R"({"type":"stream","owner":"file","path":"C:\\data\\f","stream":"grown","size":3,)"
                  R"("sha256":"36bbe50ed96841d10443bcb670d6554f0a34b761be67ec9c4a8ad2c0c44ca42c","hashedBytes":5})"
                  "\n"
                  R"({"type":"summary","complete":true,"streams":1,"bytes":3})"
                  "\n");
    ExpectSchemaAccepts(report);
}

TEST_F(HashReportTest, WithoutHashesNoStreamIsOpened) {
    data.File("f").Stream("abc", "abc");
    data.Dir("d").Stream("note", "abc");
    Report({"/S", "/J"});
    // The file's stream and the directory's are both listed in this run, so an empty record here
    // covers both ways of reaching stream data.
    EXPECT_EQ(volume.streamsOpened, std::vector<std::string>{});
    EXPECT_EQ(volume.streamReadSizes, std::vector<os::DWORD>{});
}

TEST_F(HashReportTest, WithoutTheSystemsHashEachObjectSaysWhy) {
    // ZoneId=3a is not a whole number, so it must come out as the string "3a", unlike the number 3
    // in the first test. The lower-case stream name and bare line feeds must be accepted too.
    data.File("f").Stream("abc", "abc").Stream("zone.identifier", "[ZoneTransfer]\nZoneId=3a\n");
    volume.missingLibraries = {"bcrypt.dll"};
    const std::string report = Report({"/S", "/J", "/H"});
    // A missing hash provider is no read error: there is no error line and complete stays true.
    // The zone identifier is still read, and the total is 3 + 25 = 28.
    EXPECT_EQ(report,
              std::string(RunLine) +
                  R"({"type":"stream","owner":"file","path":"C:\\data\\f","stream":"abc","size":3,)"
                  R"("noHash":"BCryptOpenAlgorithmProvider is not available"})"
                  "\n"
                  R"({"type":"stream","owner":"file","path":"C:\\data\\f","stream":"zone.identifier","size":25,)"
                  R"("noHash":"BCryptOpenAlgorithmProvider is not available","zoneIdentifier":{"ZoneId":"3a"}})"
                  "\n"
                  R"({"type":"summary","complete":true,"streams":2,"bytes":28})"
                  "\n");
    ExpectSchemaAccepts(report);
}

}  // namespace
