// Whole runs of the front end: banner, parameters, parameter files, volume
// test, heading and summary.
#include "memory_volume.h"
#include "report_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;
using expect::Total;

// Built from the inline vector UsageLines, which the header defines earlier in this translation
// unit and which is therefore filled before this string is.
const std::string Usage = expect::Usage();

// Each test gets a volume of its own, but within one test the volume outlives the single run:
// failures, file systems and the current directory set for one run still hold for the next unless
// they are changed.
class RunTest : public ::testing::Test {
protected:
    RunTest() {
        volume.Dir("C:\\data");
        volume.Dir("C:\\work");
        volume.currentDirectory = "C:\\work";
    }
    // Splits at the last backslash, so the path must contain one: "C:\work\a.txt" becomes
    // directory "C:\work" and file "a.txt".
    void ParameterFile(const std::string& path, const std::string& content) {
        const std::size_t slash = path.rfind('\\');
        volume.Dir(path.substr(0, slash)).File(path.substr(slash + 1)).content = content;
    }
    mem::Volume volume;
};

TEST_F(RunTest, UsageTextAndStop) {
    auto run = volume.Run({"/?"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Banner() + Usage);
    // Usage does not end the reading of parameters: a second /? prints the text again, and a later
    // bad directory is still reported. Only the scan is left out.
    EXPECT_EQ(volume.Run({"/?", "/?"}).out, Banner() + Usage + Usage);
    EXPECT_EQ(volume.Run({"/?", "C:\\missing"}).out, Banner() + Usage + Lines({"Could not find directory C:\\missing"}));
}

TEST_F(RunTest, WithoutParametersTheCurrentDirectoryIsScanned) {
    auto run = volume.Run({});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Banner() + Heading("C:\\work\\") + Total("0", 0));
    EXPECT_EQ(volume.currentDirectory, "C:\\work");
}

// An option is known by how it starts, so /Subdirectories counts as /S. What matches no option is
// taken as a directory name, which is why /C, /CE and a /S behind a space end in "Could not find
// directory". A missing directory does not use up the one directory allowed: after C:\missing,
// C:\data is accepted in silence and only C:\work is one too many.
TEST_F(RunTest, OptionPrefixesAndDirectoryNames) {
    struct Case {
        std::vector<std::string> parameters;
        std::string report;
    } cases[] = {
        {{"/s", "C:\\data"}, Heading("C:\\data\\", true)},
        {{"/Subdirectories", "/verbose", "/CEFX", "C:\\data"}, Heading("C:\\data\\", true)},
        {{"/C"}, Lines({"Could not find directory /C"})},
        {{"/CE"}, Lines({"Could not find directory /CE"})},
        {{"x/S"}, Lines({"Could not find directory x/S"})},
        {{" /S"}, Lines({"Could not find directory  /S"})},
        {{"/?x"}, Lines({"Could not find directory /?x"})},
        {{"..\\data"}, Heading("C:\\data\\")},
        {{"C:\\"}, Heading("C:\\")},
        {{"C:\\data", "C:\\work"}, Lines({"Too much parameters, for help type DIDO /?"})},
        {{"C:\\missing", "C:\\data"}, Lines({"Could not find directory C:\\missing"})},
        {{"C:\\missing", "C:\\data", "C:\\work"},
         Lines({"Could not find directory C:\\missing", "Too much parameters, for help type DIDO /?"})},
    };
    for (const Case& c : cases) {
        std::string report = c.report;
        // Only cases that reach the heading also print a total. The others stop after their
        // messages, so their expected text is already complete.
        if (report.rfind("\r\nScanning", 0) == 0) report += Total("0", 0);
        EXPECT_EQ(volume.Run(c.parameters).out, Banner() + report) << c.parameters[0];
        EXPECT_EQ(volume.currentDirectory, "C:\\work");
    }
}

TEST_F(RunTest, LongerOptionsSetTheirFlags) {
    EXPECT_EQ(volume.Run({"/ALL", "/Debug", "C:\\data"}).out,
              Banner() + Heading("C:\\data\\") + Lines({"Checking \\\\?\\C:\\data\\"}) + Total("0", 0) +
                  Lines({"         0 bytes (uncompressed) used by C:\\data\\", "", "      5000 total bytes on this disk",
                         "      1000 free bytes on this disk", ""}));
}

TEST_F(RunTest, BadParametersReportInOrderAndStopBeforeTheHeading) {
    // /S and C:\data are accepted without a line of their own; the other parameters show up in the
    // order given. The exit code stays 0 although nothing is scanned.
    auto run = volume.Run({"C:\\nowhere", "/S", "/?", "C:\\data", "C:\\work", "/Pmissing.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Banner() + Lines({"Could not find directory C:\\nowhere"}) + Usage +
                           Lines({"Too much parameters, for help type DIDO /?", "Could not open parameter file missing.txt"}));
}

TEST_F(RunTest, NinetyNineExclusionsFit) {
    std::vector<std::string> parameters;
    for (int i = 0; i < 99; ++i) parameters.push_back("/Xs" + std::to_string(i));
    std::string excluded;
    // An exclusion gets its summary line even if it matched nothing, and the name is printed in
    // upper case: /Xs0 is reported as S0.
    for (int i = 0; i < 99; ++i) excluded += Lines({"         0 bytes in 0 ADS with the name S" + std::to_string(i) + " skipped"});
    EXPECT_EQ(volume.Run(parameters).out, Banner() + Heading("C:\\work\\") + Total("0", 0) + excluded);

    parameters.push_back("/Xmore");
    parameters.push_back("/X");
    // With 101 exclusions the last two are refused, one message each, and the scan does not start.
    // An /X with an empty name counts like any other.
    EXPECT_EQ(volume.Run(parameters).out,
              Banner() + Lines({"You can not exclude more than 99 ADS", "You can not exclude more than 99 ADS"}));
}

TEST_F(RunTest, ParameterFileLines) {
    ParameterFile("C:\\work\\crlf.txt", "/S\r\n\r\nC:\\data\r\n");
    EXPECT_EQ(volume.Run({"/Pcrlf.txt"}).out, Banner() + Heading("C:\\data\\", true) + Total("0", 0));

    // Line feeds alone do not end a line: one parameter that starts like /S.
    ParameterFile("C:\\work\\lf.txt", "/S\nC:\\data\n");
    // The file is a single parameter, "/S", line feed, "C:\data", line feed. Its start switches
    // subdirectories on and the rest is ignored, so the current directory is scanned and not
    // C:\data.
    EXPECT_EQ(volume.Run({"/Plf.txt"}).out, Banner() + Heading("C:\\work\\", true) + Total("0", 0));

    // Code 26 ends the file; a line of spaces is handed over; the last line
    // needs no line end.
    ParameterFile("C:\\work\\eof.txt", "C:\\data\x1a/?\r\n");
    // The /? behind code 26 would print the usage text if it were read.
    EXPECT_EQ(volume.Run({"/Peof.txt"}).out, Banner() + Heading("C:\\data\\") + Total("0", 0));
    ParameterFile("C:\\work\\spaces.txt", "/A\r  \r/? \rC:\\data");
    // A carriage return alone ends a line, which gives four parameters: "/A", two spaces, "/? "
    // and "C:\data". The space behind /? makes it a directory name, and C:\data is accepted
    // without a message.
    EXPECT_EQ(volume.Run({"/Pspaces.txt"}).out,
              Banner() + Lines({"Could not find directory   ", "Could not find directory /? "}));

    // The name keeps its case and is not trimmed; a lone CR LF pair in a file
    // that names a missing directory.
    ParameterFile("C:\\work\\List.TXT", "/X\r\nC:\\missing\r\n");
    EXPECT_EQ(volume.Run({"/PList.TXT"}).out, Banner() + Lines({"Could not find directory C:\\missing"}));
}

TEST_F(RunTest, ParameterFileFailures) {
    ParameterFile("C:\\work\\broken.txt", "/S\r\n/A\r\n");
    volume.failures.push_back({"ReadFile", u"broken.txt"});
    volume.Dir("C:\\work\\folder");
    // Wildcards in a parameter file name are not expanded: "broken.*" and "?roken.txt" are
    // reported as files that cannot be opened, although broken.txt would match both. Each failure
    // leaves the parameters after it to be handled.
    auto run = volume.Run({"/P", "/Pfolder", "/Pbroken.txt", "/Pnone.txt", "/Pbroken.*", "/P?roken.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Banner() + Lines({"Could not open parameter file ", "Could not open parameter file folder",
                                         "Could not read from parameter file broken.txt",
                                         "Could not open parameter file none.txt",
                                         "Could not open parameter file broken.*",
                                         "Could not open parameter file ?roken.txt"}));
}

TEST_F(RunTest, ParameterFilesThatNameThemselvesAreReadOnce) {
    ParameterFile("C:\\work\\self.txt", "/S\r\n/Pself.txt\r\n/A\r\n");
    // The inner /Pself.txt is refused while the outer reading is still under way, and that message
    // alone keeps the scan from starting.
    EXPECT_EQ(volume.Run({"/Pself.txt"}).out, Banner() + Lines({"Parameter file is already being read: self.txt"}));

    // Through another file, and under another spelling of the same path.
    ParameterFile("C:\\work\\a.txt", "/Pb.txt\r\n");
    ParameterFile("C:\\work\\b.txt", "/PC:\\work\\a.txt\r\n");
    EXPECT_EQ(volume.Run({"/Pa.txt"}).out, Banner() + Lines({"Parameter file is already being read: C:\\work\\a.txt"}));

    // The same file twice in a row is no cycle.
    ParameterFile("C:\\work\\x.txt", "/X\r\n");
    // Only files still being read count as a cycle, so the second /Px.txt is read again. Both
    // readings add an exclusion with an empty name, hence two equal summary lines.
    EXPECT_EQ(volume.Run({"/Px.txt", "/Px.txt"}).out,
              Banner() + Heading("C:\\work\\") + Total("0", 0) +
                  Lines({"         0 bytes in 0 ADS with the name  skipped", "         0 bytes in 0 ADS with the name  skipped"}));
}

TEST_F(RunTest, ARunReadsParameterFilesAFewThousandTimesAtMost) {
    // One file read 4095 times after the file that names it: the readings
    // beyond are refused like a file nested too deeply.
    std::string lines;
    for (int i = 0; i < 5000; ++i) lines += "/Pb.txt\r\n";
    ParameterFile("C:\\work\\a.txt", lines);
    ParameterFile("C:\\work\\b.txt", "/S\r\n");
    std::string refused;
    // Reading a.txt is the first of 4096 readings and leaves 4095 for b.txt. Of the 5000 lines,
    // 905 are therefore refused, with one message each.
    for (int i = 0; i < 5000 - 4095; ++i) refused += Lines({"Parameter files are nested too deeply: b.txt"});
    auto run = volume.Run({"/Pa.txt"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, Banner() + refused);

    // Twelve files that each name all the others would nest along every
    // order of them, some 10^8 readings: the run ends at the bound.
    for (int i = 0; i < 12; ++i) {
        std::string others;
        for (int j = 0; j < 12; ++j) {
            if (j != i) others += "/P" + std::to_string(j) + ".txt\r\n";
        }
        ParameterFile("C:\\work\\" + std::to_string(i) + ".txt", others);
    }
    run = volume.Run({"/P0.txt", "/S"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.find("Scanning"), std::string::npos);
    EXPECT_NE(run.out.find("Parameter files are nested too deeply: "), std::string::npos);
    // A file holds 11 names and so causes at most 11 messages. Over 4096 readings that makes 45056
    // lines, and the added slack, which also covers the five banner lines, puts the limit at
    // 45770.
    EXPECT_LT(std::count(run.out.begin(), run.out.end(), '\n'), 11 * 4096 + 64 * 11 + 10);
}

TEST_F(RunTest, RestoringTheCurrentDirectoryFails) {
    volume.refusedDirectory = "C:\\work";
    auto run = volume.Run({"C:\\data"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, Banner() + Lines({"Could not return to the directory C:\\work"}));

    // The first run could not go back to C:\work, so the current directory is set by hand before
    // dir.txt is looked up by its bare name.
    volume.currentDirectory = "C:\\work";
    ParameterFile("C:\\work\\dir.txt", "C:\\data\r\n/S\r\n");
    run = volume.Run({"/Pdir.txt"});
    EXPECT_EQ(run.exitCode, 0);
    // The same failure inside a parameter file is reported as a failure to read that file, and the
    // exit code is 0 instead of 1.
    EXPECT_EQ(run.out, Banner() + Lines({"Could not read from parameter file dir.txt"}));
}

TEST_F(RunTest, CommandLineQuotingReachesTheParameters) {
    volume.Dir("C:\\My Files");
    // A backslash stands right before the closing quote of the directory. The quote must still end
    // the parameter, or /s would not be seen as an option.
    auto run = volume.RunCommandLine("\"C:\\Program Files\\dido.exe\" \"C:\\My Files\\\" /s");
    EXPECT_EQ(run.out, Banner() + Heading("C:\\My Files\\", true) + Total("0", 0));
}

TEST_F(RunTest, ArgumentsEndAtTheFirstEmptyOne) {
    // The /? behind the empty argument is never seen. In a parameter file, by contrast, an empty
    // line is skipped and the lines after it are read.
    EXPECT_EQ(volume.Run({"/S", "", "/?"}).out, Banner() + Heading("C:\\work\\", true) + Total("0", 0));
}

TEST_F(RunTest, VolumeTest) {
    volume.fileSystems["D:\\"] = "FAT32";
    volume.Dir("D:\\stick");
    volume.Dir("E:\\gone");
    EXPECT_EQ(volume.Run({"D:\\stick"}).out,
              Banner() + Lines({"Nothing to scan: FAT32 does not know alternate data streams!"}));
    // No file system is set for E:\, so its name is empty and two spaces are left in the message.
    EXPECT_EQ(volume.Run({"E:\\gone"}).out, Banner() + Lines({"Nothing to scan:  does not know alternate data streams!"}));
    volume.fileSystems["D:\\"] = "ntfs";
    // The file system's name is compared with regard to case: "ntfs" is refused.
    EXPECT_EQ(volume.Run({"D:\\stick"}).out, Banner() + Lines({"Nothing to scan: ntfs does not know alternate data streams!"}));
}

TEST_F(RunTest, UncTarget) {
    volume.fileSystems["\\\\server\\share\\"] = "NTFS";
    volume.Dir("\\\\server\\share\\sub").File("locked").openError = 5;
    auto run = volume.Run({"\\\\server\\share\\sub", "/D"});
    EXPECT_EQ(run.out, Banner() + Heading("\\\\server\\share\\sub\\") +
                           Lines({"Checking \\\\?\\UNC\\server\\share\\sub\\", "Checking \\\\?\\UNC\\server\\share\\sub\\locked",
                                  "Error 5 opening UNC\\server\\share\\sub\\locked", "",
                                  "The following summary might be incorrect because there was at least one error!"}) +
                           Total("0", 0));
}

TEST_F(RunTest, LongCurrentDirectoryIsTakenWhole) {
    // 3 + 150 + 1 + 150 = 304 characters, more than the 260 of MAX_PATH, while each single name
    // stays below 255.
    const std::string deep = "C:\\" + std::string(150, 'a') + "\\" + std::string(150, 'b');
    volume.Dir(deep);
    volume.currentDirectory = deep;
    EXPECT_EQ(volume.Run({"/S"}).out, Banner() + Heading(deep + "\\", true) + Total("0", 0));
    volume.currentDirectory = "C:\\work";
    EXPECT_EQ(volume.Run({deep}).out, Banner() + Heading(deep + "\\") + Total("0", 0));
}

TEST_F(RunTest, PrivilegesAreAskedForInOrderAndNeverReported) {
    volume.Run({});
    EXPECT_EQ(volume.privilegesAsked,
              (std::vector<std::string>{"SeBackupPrivilege", "SeTcbPrivilege", "SeSecurityPrivilege"}));
    EXPECT_EQ(volume.openHandles, 0);
    volume.tokenOpens = false;
    // Without a process token no privilege can be enabled, yet the report is the same as before.
    EXPECT_EQ(volume.Run({}).out, Banner() + Heading("C:\\work\\") + Total("0", 0));
}

TEST_F(RunTest, FailedWriteEndsTheRunWithExitCodeOne) {
    for (std::size_t writes : {0u, 3u, 6u}) {
        volume.outputFailsAfterWrites = writes;
        // The error text would otherwise pile up over the runs, and the comparison expects exactly
        // one message.
        volume.err.clear();
        auto run = volume.Run({"C:\\data"});
        EXPECT_EQ(run.exitCode, 1) << writes;
        EXPECT_EQ(volume.err, "Error writing to standard output\r\n");
    }
    // Every line was taken, but the last of the report could not be written.
    volume.outputFailsAfterWrites.reset();
    volume.flushFails = true;
    volume.err.clear();
    EXPECT_EQ(volume.Run({"C:\\data"}).exitCode, 1);
    EXPECT_EQ(volume.err, "Error writing to standard output\r\n");
}

TEST_F(RunTest, SummaryForms) {
    volume.Dir("C:\\data").File("a.txt").Stream("x", 20);
    volume.diskTotal = 123456789012;
    volume.diskAvailable = volume.diskFree = 1000;
    // Available and free bytes are equal here, which selects the short form with two disk lines.
    // The twelve-digit total is wider than the ten-wide column and is printed whole.
    EXPECT_EQ(volume.Run({"C:\\data", "/A"}).out,
              Banner() + Heading("C:\\data\\") + Lines({"        20  C:\\data\\a.txt:x"}) + Total("20", 1) +
                  Lines({"        90 bytes (uncompressed) used by C:\\data\\", "", "123456789012 total bytes on this disk",
                         "      1000 free bytes on this disk", ""}));

    volume.diskFree = 3000;
    // Free and available bytes now differ, which selects the three-line form. Its last figure is
    // the difference, 3000 - 1000 = 2000.
    EXPECT_EQ(volume.Run({"C:\\data", "/A", "/S"}).out,
              Banner() + Heading("C:\\data\\", true) + Lines({"        20  C:\\data\\a.txt:x"}) + Total("20", 1) +
                  Lines({"        90 bytes (uncompressed) used by C:\\data\\ and subdirectories", "",
                         "123456789012 total bytes available on this disk for current user",
                         "      1000 free bytes available on this disk for current user",
                         "      2000 free bytes available on this disk for all users", ""}));

    volume.diskQueryWorks = false;
    // If the disk query fails, its lines are left out without a warning; the bytes used are still
    // printed.
    EXPECT_EQ(volume.Run({"C:\\data", "/A"}).out,
              Banner() + Heading("C:\\data\\") + Lines({"        20  C:\\data\\a.txt:x"}) + Total("20", 1) +
                  Lines({"        90 bytes (uncompressed) used by C:\\data\\", "", ""}));
}

TEST_F(RunTest, ExclusionLinesAndTheWarning) {
    auto& data = volume.Dir("C:\\data");
    data.File("a.txt").Stream("Zone.Identifier", 26).Stream("keep", 12345678901);
    data.File("b.txt").Stream("zone.identifier", 30);
    data.File("locked").openError = 32;
    // Names match without regard to case, so 26 + 30 = 56 bytes in 2 streams are skipped. The name
    // given twice gets two lines with the same full count, and the skipped streams are not part of
    // the listed total.
    EXPECT_EQ(volume.Run({"C:\\data", "/xZone.Identifier", "/X", "/XZONE.identifier", "/Xnone"}).out,
              Banner() + Heading("C:\\data\\") +
                  Lines({"12345678901  C:\\data\\a.txt:keep", "Error 32 opening C:\\data\\locked", "",
                         "The following summary might be incorrect because there was at least one error!", "",
                         "12345678901 bytes in 1 ADS listed", "        56 bytes in 2 ADS with the name ZONE.IDENTIFIER skipped",
                         "         0 bytes in 0 ADS with the name  skipped",
                         "        56 bytes in 2 ADS with the name ZONE.IDENTIFIER skipped",
                         "         0 bytes in 0 ADS with the name NONE skipped"}));
}

}  // namespace
