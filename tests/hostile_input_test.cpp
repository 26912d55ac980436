// Whole runs on input that no well-behaved system or user gives: random and
// mutated stream lists, backup streams, raw exports, parameter files and
// names. Every run must end in order, print a well-formed report and give
// back every handle and context; under the sanitizer build any access outside
// a buffer or any undefined behaviour fails the run.
#include "scan_test.h"

namespace {

using expect::Banner;
using expect::Lines;

// A parameter-file test volume: parameter files in the current directory
// C:\work, something to scan in C:\data.
class ParameterFileTest : public ::testing::Test {
protected:
    ParameterFileTest() : work(volume.Dir("C:\\work")) {
        volume.Dir("C:\\data").File("f").Stream("s", 3);
        volume.currentDirectory = "C:\\work";
    }

    // Runs and checks that the run ended in order and closed every file and search.
    std::string Report(const std::vector<std::string>& parameters) {
        const mem::RunResult run = volume.Run(parameters);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(volume.openHandles, 0);
        return run.out;
    }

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
            EXPECT_EQ(report, Banner() + expect::Heading("C:\\data\\", true) + Lines({"         3  C:\\data\\f:s"}) +
                                  expect::Total("3", 1));
        } else {
            EXPECT_EQ(report, Banner() + Lines({"Parameter files are nested too deeply: p64"})) << files;
        }
    }
}

}  // namespace
