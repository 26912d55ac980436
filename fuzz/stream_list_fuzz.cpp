// The stream list of a file (FILE_STREAM_INFORMATION chain) as the file lister
// walks it. Built cases: every named stream that no /X name excludes is
// listed once, in order, with its size; the exclusions count the rest and
// /A counts every entry. Raw cases (any NextEntryOffset, name length,
// Information and buffer growth): the run ends in order and the summary is
// the sum of the lines.
#include "cases.h"
#include "fuzz_run.h"
#include "report.h"

#include <algorithm>

namespace {

void RunBuilt(const fuzz::StreamListCase& c) {
    mem::Volume volume;
    mem::Node& file = volume.Dir("C:\\data").File("f").MainSize(c.mainSize);
    std::vector<std::string> parameters = {"C:\\data"};
    if (c.all) parameters.push_back("/A");

    struct Exclusion {
        std::string name;  // upper-cased
        std::uint32_t hits = 0;
        std::uint64_t bytes = 0;
    };
    std::vector<Exclusion> exclusions;
    for (const auto& x : c.exclusions) {
        std::string name = x.stream < c.streams.size() ? c.streams[x.stream].name.Narrow() : "no such stream";
        parameters.push_back("/X" + (x.lowerCase ? name : UpperAscii(name)));
        exclusions.push_back({UpperAscii(name)});
    }

    std::string lines;
    std::uint64_t listedBytes = 0;
    std::uint32_t listedCount = 0;
    std::uint64_t all = 20 + 14 + static_cast<std::uint64_t>(c.mainSize);
    for (const auto& s : c.streams) {
        file.Stream(s.name.Wide(), s.size);
        all += 20 + 2 * (s.name.Units() + 7) + static_cast<std::uint64_t>(s.size);
        if (s.name.letters.empty()) continue;  // an unnamed stream is never listed
        bool excluded = false;
        for (Exclusion& x : exclusions) {
            if (x.name != UpperAscii(s.name.Narrow())) continue;
            excluded = true;
            ++x.hits;
            x.bytes += static_cast<std::uint64_t>(s.size);
        }
        if (excluded) continue;
        lines += fuzz::StreamLine(s.size, "C:\\data\\f:" + s.name.Narrow());
        listedBytes += static_cast<std::uint64_t>(s.size);
        ++listedCount;
    }
    std::string tail;
    for (const Exclusion& x : exclusions) {
        tail += expect::Padded(std::to_string(static_cast<std::int64_t>(x.bytes))) + " bytes in " +
                std::to_string(static_cast<std::int32_t>(x.hits)) + " ADS with the name " + x.name + " skipped\r\n";
    }
    if (c.all) tail += expect::AllBytesLines(std::to_string(static_cast<std::int64_t>(all)));

    const std::string report = fuzz::RunInOrder(volume, parameters);
    fuzz::Check(report == fuzz::ScanReport(lines, listedBytes, listedCount, tail),
                "every stream not excluded is listed once, in order, with its size", report);
}

void RunRaw(const fuzz::StreamListCase& c) {
    mem::Volume volume;
    mem::Node& file = volume.Dir("C:\\data").File("f");
    file.streamInfoBytes = c.bytes;
    // The system reports no more than it wrote.
    if (c.information != 0xFFFFFFFF) file.streamInfoWritten = std::min<std::size_t>(c.information, c.bytes.size());
    const std::string report = fuzz::RunInOrder(volume, c.all ? std::vector<std::string>{"C:\\data", "/A"}
                                                              : std::vector<std::string>{"C:\\data"});
    const fuzz::Listing listing = fuzz::ReadListing(report, "C:\\data\\f:", 0, c.all);
    // Each entry read lies whole within the bytes written (24 bytes and its
    // name), and the next one starts at least one byte further on.
    const std::size_t written = std::min<std::size_t>(c.bytes.size(), file.streamInfoWritten.value_or(c.bytes.size()));
    fuzz::Check(listing.sizes.size() <= (written < 24 ? 0 : written - 23), "no more lines than entries fit the bytes written",
                report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::StreamListCase c = fuzz::ReadCase<fuzz::StreamListCase>(data, size);
    c.raw ? RunRaw(c) : RunBuilt(c);
    return 0;
}
