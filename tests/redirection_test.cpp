// WOW64's file-system redirection is off exactly around the calls that open a
// path, and on for every call that may load a DLL (which fails while it is
// off), through a run that makes every kind of call.
#include "scan_test.h"

namespace {

using expect::Banner;
using expect::Heading;
using expect::Lines;

TEST(Redirection, OffForEveryPathAndOnForEveryLoad) {
    mem::Volume volume;
    volume.currentDirectory = "C:\\work";
    volume.Dir("C:\\work").File("params.txt").content = "C:\\data\r\n/S\r\n";
    mem::Node& data = volume.Dir("C:\\data");
    data.Stream("tag", 3);
    data.File("a.txt").Stream("x", 20);
    data.File("locked").openError = os::ERROR_ACCESS_DENIED;
    mem::Node& secret = data.File("secret.txt");
    secret.openError = os::ERROR_ACCESS_DENIED;
    secret.encrypted = true;
    secret.raw.emplace().bytes = os::format::WriteRawExport({{u"::$DATA", 10}, {u":e:$DATA", 7}}, 64);
    data.Dir("sub").File("b.txt").Stream("y", 5);

    const std::string report = RunInOrder(volume, {"/Pparams.txt", "/A", "/V", "/CEF"});
    EXPECT_EQ(report.substr(0, Banner().size() + Heading("C:\\data\\", true).size()),
              Banner() + Heading("C:\\data\\", true));
    for (const char* line : {"         3  C:\\data\\:tag", "        20  C:\\data\\a.txt:x",
                             "Error 5 opening C:\\data\\locked: Access is denied", "         7  \\\\?\\C:\\data\\secret.txt:e",
                             "         5  C:\\data\\sub\\b.txt:y", " total bytes on this disk"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line;
    }
    EXPECT_NE(volume.Find(u"C:\\data\\secret.txt.dat"), nullptr);  // the dump was written
    EXPECT_EQ(volume.redirectionFaults, std::vector<std::string>{});
    EXPECT_FALSE(volume.redirectionOff);

    // A directory parameter that cannot be found, and one that is restored.
    volume.Run({"C:\\missing", "/P*.txt", "C:\\data", "/X"});
    EXPECT_EQ(volume.redirectionFaults, std::vector<std::string>{});
}

}  // namespace
