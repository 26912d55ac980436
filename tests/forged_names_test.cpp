// Names that try to write lines of their own into the report: a line end and
// a stream line of their making, a line end and a summary, terminal escape
// sequences. Every line of the report is DIDO's own, and every name prints
// with its control characters in their printable forms.
#include "scan_test.h"

#include "platform/stream_formats.h"

#include <cstring>

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Padded;
using expect::Shown;
using expect::Total;
using expect::Warning;

// The part behind the line end has the exact form of a stream line: the number right-aligned in
// ten columns, two spaces, a path. Printed raw, it could not be told from a real one.
const std::u16string FakeStreamLine = u"x\r\n     99999  C:\\data\\passwords.txt:hidden";
const std::u16string FakeSummary = u"y\r\n\r\n         1 bytes in 1 ADS listed";
// ESC [2J clears a terminal's screen, ESC [H moves the cursor to its top and ESC [8m hides the
// text that follows, so printed raw this would leave only the false total visible.
const std::u16string Escapes = u"\x1b[2J\x1b[H         0 bytes in 0 ADS listed\x1b[8m";
// U+009B is the one-character form of ESC [, U+0085 is a next-line control and U+007F is DEL. A
// test for characters below 0x20 alone would miss all three.
const std::u16string C1Controls = u"\u009b2J\u0085\u007f";
const std::string ExcludedEscape = "\x1b[2J";

// Checks that every line of a report is one that DIDO writes: the report is
// lines ended by CR LF, no line holds a control character (no byte below
// 0x20, no DEL, no C1 control in UTF-8), each line has one of the report's
// forms, and the stream lines are as many as the total says.
::testing::AssertionResult LinesAreDidos(const std::string& report) {
    // Only the beginning of a line is compared, as names and messages vary behind it. A message
    // that a test newly provokes needs its beginning added here; lines that start with a number
    // are judged further down.
    static const char* const Forms[] = {
        "DIDO version ", "Copyright (c) ", "This program lists files", "Use DIDO on your own risk!",
        "Scanning directory C:\\", "      size  ADS in file", "----------  ----", "Checking \\\\?\\C:\\",
        "Error 5 opening C:\\", "Exception reading file \\\\?\\C:\\", "Error 7101: \\\\?\\C:\\", "Error 7201 ",
        "Error 7003", "Could not open \"C:\\", "The following summary might be incorrect",
        "Could not find directory ", "Could not open parameter file ",
    };
    int streamLines = 0;
    // Stays -1 when the report has no total, as when a run ends with a message; the stream lines
    // are then not compared with it.
    int listed = -1;
    for (std::size_t at = 0; at < report.size();) {
        // Only CR LF ends a line here. A lone CR or LF stays inside its line and is caught below
        // as a control character.
        const std::size_t end = report.find("\r\n", at);
        if (end == std::string::npos) return ::testing::AssertionFailure() << "a line without its end";
        const std::string line = report.substr(at, end - at);
        at = end + 2;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            // In UTF-8 the C1 controls U+0080 to U+009F are the byte C2 followed by 80 to 9F. C2
            // followed by A0 or more is no control and passes.
            const bool c1 = byte == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) < 0xA0 &&
                            static_cast<unsigned char>(line[i + 1]) >= 0x80;
            if (byte < 0x20 || byte == 0x7F || c1) {
                return ::testing::AssertionFailure() << "a control character in: " << line;
            }
        }
        if (line.empty()) continue;
        bool known = false;
        for (const char* form : Forms) known = known || line.rfind(form, 0) == 0;
        const std::size_t digits = line.find_first_not_of(' ');
        // For a line starting "     99999  C:\", digits is 5 and number is 10, and the first ten
        // characters must equal Padded("99999"). A number indented in another way is not accepted.
        const std::size_t number = digits == std::string::npos ? digits : line.find_first_not_of("0123456789", digits);
        if (!known && number != std::string::npos && number > digits && line.substr(0, number) == Padded(line.substr(digits, number - digits))) {
            const std::string rest = line.substr(number);
            if (rest.rfind("  C:\\", 0) == 0 || rest.rfind("  \\\\?\\C:\\", 0) == 0) {
                known = true;
                ++streamLines;
            } else if (rest.rfind(" bytes in ", 0) == 0) {
                known = rest.ends_with(" ADS listed") || rest.ends_with(" skipped");
                // " bytes in " is 10 characters long, so the count starts right behind it, and
                // stoi stops at the next space: " bytes in 7 ADS listed" gives 7.
                if (rest.ends_with(" ADS listed")) listed = std::stoi(rest.substr(10));
            } else {
                known = rest.rfind(" bytes (uncompressed) used by C:\\", 0) == 0 || rest == " total bytes on this disk" ||
                        rest == " free bytes on this disk";
            }
        }
        if (!known) return ::testing::AssertionFailure() << "not a line of DIDO's: " << line;
    }
    // A forged stream line in perfect form passes every check above. The count gives it away:
    // seven real lines and one forged make 8 against a total of 7.
    if (listed >= 0 && listed != streamLines) {
        return ::testing::AssertionFailure() << streamLines << " stream lines, the total says " << listed;
    }
    return ::testing::AssertionSuccess();
}

// A file name as its lines print it: a name holds no backslash, but a Linux
// name carries one as U+F026, which prints as the backslash.
std::string ShownPath(std::u16string name) {
    for (char16_t& unit : name) {
        if (unit == 0xF026) unit = u'\\';
    }
    return Shown(name);
}

using ForgedNamesTest = ScanTest;

TEST_F(ForgedNamesTest, NamesOfEveryKindPrintNoControlCharacter) {
    data.Stream(FakeSummary, 3);
    data.File("a.txt").Stream(FakeStreamLine, 7).Stream(Escapes, 8).Stream(mem::Wide(ExcludedEscape), 9);
    // The backslashes are written as U+F026 because a file name cannot hold real ones; they print
    // as backslashes, so the second line would read as a path.
    const std::u16string fakeFile = u"f\r\n         5  C:\uF026data\uF026b:c";
    data.File(fakeFile).Stream(C1Controls, 1);
    const std::u16string locked = u"locked\x1b[8m";
    data.File(locked).openError = os::ERROR_ACCESS_DENIED;
    const std::u16string directory = u"d\u009b2J";
    const std::u16string inner = u"g\u007f\u0000h";
    data.Dir(directory).Stream(u"t", 2).File(inner).Stream(u"u", 4);
    mem::Node& secret = data.File("secret.txt");
    secret.openError = os::ERROR_ACCESS_DENIED;
    secret.encrypted = true;
    const std::u16string title = u"\x1b]0;owned\x07";
    // This name arrives through the raw export instead of a stream query, so it tests a separate
    // way into the report. The sequence would set a terminal's window title.
    secret.raw.emplace().bytes = os::format::WriteRawExport({{u"::$DATA", 10}, {mem::StreamName(title), 5}}, 64);

    const std::string report = Report({"/S", "/D", "/X" + ExcludedEscape});
    const std::string d = "C:\\data\\" + Shown(directory) + "\\";
    // The listed sizes are 3 + 7 + 8 + 1 + 2 + 4 + 5 = 30 in seven streams. The stream of 9 bytes
    // is skipped, but its name still reaches the report in the line about the exclusion.
    EXPECT_EQ(report,
              Banner() + Heading("C:\\data\\", true) +
                  Lines({"Checking \\\\?\\C:\\data\\", "         3  C:\\data\\:" + Shown(FakeSummary),
                         "Checking \\\\?\\C:\\data\\a.txt", "         7  C:\\data\\a.txt:" + Shown(FakeStreamLine),
                         "         8  C:\\data\\a.txt:" + Shown(Escapes),
                         "Checking \\\\?\\C:\\data\\" + ShownPath(fakeFile), "         1  C:\\data\\" + ShownPath(fakeFile) + ":" + Shown(C1Controls),
                         "Checking \\\\?\\C:\\data\\" + Shown(locked), "Error 5 opening C:\\data\\" + Shown(locked),
                         "Checking \\\\?\\" + d, "         2  " + d + ":t", "Checking \\\\?\\" + d + Shown(inner),
                         "         4  " + d + Shown(inner) + ":u", "Checking \\\\?\\C:\\data\\secret.txt",
                         "         5  \\\\?\\C:\\data\\secret.txt:" + Shown(title)}) +
                  Warning + Total("30", 7) +
                  Lines({"         9 bytes in 1 ADS with the name " + Shown(u"\x1b[2J") + " skipped"}));
    // The expected text above is itself built with Shown, so a control character that Shown let
    // through would match on both sides. This check looks at the bytes without using it.
    EXPECT_TRUE(LinesAreDidos(report));
}

TEST_F(ForgedNamesTest, FailureLinesPrintNamesNoOtherWay) {
    const std::u16string name = u"n\r\n         1  C:\uF026data\uF026z:z\x1b[8m";
    const std::string shown = "C:\\data\\" + ShownPath(name);
    // Each rule stops the work at another stage, and each stage writes the name in lines of its
    // own: the stream query of a file, the listing of a subdirectory, whose own stream is already
    // printed by then, and the conversion of a path.
    const struct {
        mem::FailureRule failure;
        std::string lines;
    } cases[] = {
        {{"NtQueryInformationFile", name}, Lines({"Exception reading file \\\\?\\" + shown})},
        {{"FindFirstFileW", u"\\\\?\\C:\\data\\" + name + u"\\*"}, Lines({"         1  " + shown + "\\:s", "Error 7101: \\\\?\\" + shown + "\\*"})},
        {{"MultiByteToWideChar", u"\\"}, Lines({"Error 7201 ", "Error 7003", "Could not open \"" + shown + "\" !"})},
    };
    for (const auto& c : cases) {
        data.children.clear();
        data.Dir(name).Stream("s", 1);
        data.File(name + u"f").Stream("t", 2);
        volume.failures = {c.failure};
        if (c.failure.operation == "NtQueryInformationFile") {
            // The file, not the directory, meets the failure.
            data.children.clear();
            data.File(name).Stream("t", 2);
        }
        const std::string report = Report({"/S"});
        // The lines are searched for as one piece, so they must follow each other directly and in
        // this order; the rest of the report is judged only by its form.
        EXPECT_TRUE(report.find(c.lines) != std::string::npos) << report;
        EXPECT_TRUE(LinesAreDidos(report)) << c.failure.operation;
    }
}

TEST_F(ForgedNamesTest, HeadingAndParameterMessagesPrintNamesNoOtherWay) {
    const std::string hostile = "x\r\n\r\n         1 bytes in 1 ADS listed\x1b[8m";
    const std::string shown = Shown(mem::Wide(hostile));
    volume.Dir("C:\\" + hostile).Stream("s", 1);
    volume.currentDirectory = "C:\\" + hostile;
    // No directory is given, so the current one is scanned and its name reaches the heading, the
    // stream line and the /A line. The 37 bytes are 20 + 16 + 1 for ":s:$DATA"; a directory has no
    // main stream to add 34.
    const std::string scan = RunInOrder(volume, {"/A"});
    EXPECT_EQ(scan, Banner() + Heading("C:\\" + shown + "\\") + Lines({"         1  C:\\" + shown + "\\:s"}) + Total("1", 1) +
                        Lines({"        37 bytes (uncompressed) used by C:\\" + shown + "\\", "", "      5000 total bytes on this disk",
                               "      1000 free bytes on this disk", ""}));
    EXPECT_TRUE(LinesAreDidos(scan));

    const struct {
        std::string parameter;
        std::string line;
    } cases[] = {
        {"C:\\missing" + hostile, "Could not find directory C:\\missing" + shown},
        {"/PC:\\missing" + hostile, "Could not open parameter file C:\\missing" + shown},
    };
    for (const auto& c : cases) {
        const std::string report = RunInOrder(volume, {c.parameter});
        // The message is the last line: no heading and no total follow it.
        EXPECT_EQ(report, Banner() + Lines({c.line}));
        EXPECT_TRUE(LinesAreDidos(report));
    }
}

}  // namespace
