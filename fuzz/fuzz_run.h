// What the fuzz targets that run the whole program share: a failed property
// ends the run as a finding, runs must end in order, and the report of a
// scan of C:\data must add up.
#pragma once

#include "memory_volume.h"
#include "report_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

// A property that does not hold: a finding, with the report that shows it
// and what was expected, where that is known.
[[noreturn]] inline void Fail(const char* property, const std::string& report = {}, const std::string& expected = {}) {
    std::fprintf(stderr, "property failed: %s\n--- report ---\n%s\n--- expected ---\n%s\n--------------\n", property,
                 report.c_str(), expected.c_str());
    std::abort();
}

inline void Check(bool holds, const char* property, const std::string& report = {}, const std::string& expected = {}) {
    if (!holds) Fail(property, report, expected);
}

// Runs the program: it must end with exit code 0 and give back every handle,
// backup context and raw context it took.
inline std::string RunInOrder(mem::Volume& volume, const std::vector<std::string>& parameters) {
    const mem::RunResult run = volume.Run(parameters);
    Check(run.exitCode == 0, "the run ends with exit code 0", run.out);
    Check(volume.openHandles == 0 && volume.openBackupContexts == 0 && volume.openRawContexts == 0,
          "every handle and context is given back", run.out);
    return run.out;
}

// The stream lines of a scan report and its summary.
struct Listing {
    std::vector<std::int64_t> sizes;   // of the stream lines, in order
    std::vector<std::string> names;    // what follows the path in each stream line
    std::uint64_t sizeSum = 0;
    bool errorMark = false;            // the "might be incorrect" warning
    std::int64_t allBytes = -1;        // the /A figure, when given
};

inline bool ParseNumber(const std::string& text, std::int64_t& value) {
    std::size_t i = text.find_first_not_of(' ');
    if (i == std::string::npos) return false;
    const bool negative = text[i] == '-';
    if (negative) ++i;
    if (i == text.size()) return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
    return true;
}

// Reads the report of a scan of C:\data\ whose stream lines all begin with
// `pathPrefix` behind their size, and checks what holds for any input: the
// banner and heading, CR LF at the end, and a listed total that is the sum
// and the count of the stream lines. `exclusions` and `all` say how many
// lines follow the listed total.
inline Listing ReadListing(const std::string& report, const std::string& pathPrefix, int exclusions, bool all) {
    const std::string head = expect::Banner() + expect::Heading("C:\\data\\");
    Check(report.rfind(head, 0) == 0, "the report begins with the banner and the heading", report);
    Check(report.size() >= 2 && report.compare(report.size() - 2, 2, "\r\n") == 0, "the report ends with CR LF", report);
    std::vector<std::string> lines;
    for (std::size_t at = head.size(); at < report.size();) {
        std::size_t end = report.find("\r\n", at);
        lines.push_back(report.substr(at, end - at));
        at = end + 2;
    }
    // The summary's tail: exclusion lines, and under /A the bytes-used line,
    // an empty line, the two disk lines and a last empty line.
    const std::size_t tail = static_cast<std::size_t>(exclusions) + (all ? 5 : 0);
    Check(lines.size() >= tail + 2, "the report has a summary", report);
    const std::size_t total = lines.size() - tail - 1;
    const std::string& totalLine = lines[total];
    const std::size_t bytesEnd = totalLine.find(" bytes in ");
    const std::string listedSuffix = " ADS listed";
    Check(bytesEnd != std::string::npos && totalLine.size() > listedSuffix.size() &&
              totalLine.compare(totalLine.size() - listedSuffix.size(), listedSuffix.size(), listedSuffix) == 0,
          "the listed total stands where the summary begins", report);
    std::int64_t listedBytes = 0;
    std::int64_t listedCount = 0;
    Check(ParseNumber(totalLine.substr(0, bytesEnd), listedBytes) &&
              ParseNumber(totalLine.substr(bytesEnd + 10, totalLine.size() - bytesEnd - 10 - listedSuffix.size()), listedCount),
          "the listed total holds two numbers", report);
    Check(lines[total - 1].empty(), "an empty line before the listed total", report);

    Listing listing;
    std::size_t bodyEnd = total - 1;
    const std::string warning = "The following summary might be incorrect because there was at least one error!";
    if (bodyEnd >= 2 && lines[bodyEnd - 1] == warning && lines[bodyEnd - 2].empty()) {
        listing.errorMark = true;
        bodyEnd -= 2;
    }
    for (std::size_t i = 0; i < bodyEnd; ++i) {
        const std::string& line = lines[i];
        const std::size_t split = line.find("  ", line.find_first_not_of(' '));
        std::int64_t size = 0;
        if (split == std::string::npos || split < 10 || !ParseNumber(line.substr(0, split), size) ||
            line.compare(split + 2, pathPrefix.size(), pathPrefix) != 0) {
            continue;  // an error line, or a piece of a name that holds a line break
        }
        listing.sizes.push_back(size);
        listing.names.push_back(line.substr(split + 2 + pathPrefix.size()));
        listing.sizeSum += static_cast<std::uint64_t>(size);
    }
    Check(listedCount == static_cast<std::int64_t>(listing.sizes.size()), "the listed count is the number of stream lines", report);
    Check(listedBytes == static_cast<std::int64_t>(listing.sizeSum), "the listed bytes are the sum of the stream lines", report);
    if (all) {
        const std::string& used = lines[total + 1 + static_cast<std::size_t>(exclusions)];
        const std::size_t usedEnd = used.find(" bytes (uncompressed) used by C:\\data\\");
        Check(usedEnd != std::string::npos && ParseNumber(used.substr(0, usedEnd), listing.allBytes),
              "the bytes-used line stands behind the exclusions", report);
    }
    return listing;
}

// The whole report of a scan of C:\data\ that lists these lines.
inline std::string ScanReport(const std::string& streamLines, std::uint64_t bytes, std::uint32_t count,
                              const std::string& tail = {}) {
    return expect::Banner() + expect::Heading("C:\\data\\") + streamLines +
           expect::Total(std::to_string(static_cast<std::int64_t>(bytes)), static_cast<std::int32_t>(count)) + tail;
}

inline std::string StreamLine(std::int64_t size, const std::string& rest) {
    return expect::Padded(std::to_string(size)) + "  " + rest + "\r\n";
}

}  // namespace fuzz
