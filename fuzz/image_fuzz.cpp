// NTFS volumes in images, read through the image backend and the library:
// an undamaged seed volume (from the directory DIDO_FUZZ_IMAGES names) with
// bytes changed, written to a file in /dev/shm and scanned whole with /S
// (and /A where asked). The run ends in order, and compared with the seed's
// own report every stream no longer listed is covered: an error line names
// its file or a directory above it (or the target could not be read at all),
// or a stream line the seed lacks stands in its place (a changed name), and
// a report with an error line has the summary's mark.
//
// The input: a byte whose bit 0 picks the seed (seed-small1k or
// seed-full512) and bit 1 adds /A, then changes of 4 bytes each: an offset
// in 3 bytes (taken modulo the image's size) and the byte to put there.
#include "../include/dido.h"
#include "platform/bindings.h"
#include "platform/image/image_backend.h"
#include "platform/platform.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* property, const std::string& report = {}, const std::string& seed = {}) {
    std::fprintf(stderr, "property failed: %s\n--- report ---\n%s\n--- seed's report ---\n%s\n", property, report.c_str(),
                 seed.c_str());
    std::abort();
}

void Check(bool holds, const char* property, const std::string& report = {}, const std::string& seed = {}) {
    if (!holds) Fail(property, report, seed);
}

std::vector<char> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Place {
    std::string directory;
    std::string image;    // the Linux path of the image scanned
    std::string target;   // the same path as the directory parameter
    Place() {
        char pattern[] = "/dev/shm/dido-image-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Fail("a directory in /dev/shm can be made");
        directory = pattern;
        image = directory + "/v.img";
        target = "Z:";
        for (char c : image) target += c == '/' ? '\\' : c;
        target += '\\';
    }
    ~Place() {
        ::unlink(image.c_str());
        ::rmdir(directory.c_str());
    }
};

// Runs the program on the image as it stands; its report.
std::string Scan(const Place& place, bool all) {
    const int saved = ::dup(STDOUT_FILENO);
    const int capture = ::memfd_create("dido-report", MFD_CLOEXEC);
    Check(saved >= 0 && capture >= 0 && ::dup2(capture, STDOUT_FILENO) == STDOUT_FILENO, "the report can be captured");
    std::vector<std::string> arguments = {"dido", place.target, "/S"};
    if (all) arguments.emplace_back("/A");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    os::StartProcess(static_cast<int>(argv.size()), argv.data());
    BindStartupEntryPoints();
    const int code = RunProgram();
    os::image::CloseVolumes();
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string report;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(capture, buffer, sizeof buffer, at);
        if (got <= 0) break;
        report.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
    ::close(capture);
    Check(code == 0, "the run ends with exit code 0", report);
    return report;
}

struct Report {
    std::multiset<std::string> streams;  // the path and name of each stream line
    std::vector<std::string> errors;     // the paths the error lines name
    bool unreadable = false;             // the target itself could not be read
    bool mark = false;
};

Report Parse(const std::string& text) {
    Report report;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        const std::size_t digits = line.find_first_not_of(' ');
        const std::size_t gap = line.find("  ", digits == std::string::npos ? 0 : digits);
        if (digits != std::string::npos && gap != std::string::npos && gap > digits &&
            line.find_first_not_of("0123456789", digits) == gap) {
            report.streams.insert(line.substr(gap + 2));
        } else if (line.rfind("Error ", 0) == 0) {
            const std::size_t opening = line.find(" opening ");
            const std::size_t colon = line.find(": ");
            report.errors.push_back(opening != std::string::npos ? line.substr(opening + 9)
                                    : colon != std::string::npos ? line.substr(colon + 2)
                                                                 : std::string());
        } else if (line.rfind("Could not find directory ", 0) == 0) {
            report.unreadable = true;
        } else if (line == "The following summary might be incorrect because there was at least one error!") {
            report.mark = true;
        }
    }
    return report;
}

// The path of the file or directory a stream line's text belongs to.
std::string OwnerOf(const std::string& stream) {
    const std::size_t slash = stream.rfind('\\');
    const std::size_t colon = stream.find(':', slash == std::string::npos ? 0 : slash);
    std::string owner = stream.substr(0, colon);
    if (!owner.empty() && owner.back() == '\\') owner.pop_back();
    return owner;
}

bool Covered(const Report& report, const std::string& owner) {
    if (report.unreadable) return true;
    for (std::string error : report.errors) {
        // "dir\*" (its listing) and "dir\" (its own streams) both cover the directory.
        if (!error.empty() && error.back() == '*') error.pop_back();
        if (!error.empty() && error.back() == '\\') error.pop_back();
        if (owner == error || (owner.size() > error.size() && owner.compare(0, error.size(), error) == 0 &&
                               owner[error.size()] == '\\')) {
            return true;
        }
    }
    return false;
}

struct Seed {
    std::vector<char> bytes;
    std::string report[2];  // without and with /A
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Place place;
    static Seed seeds[2];
    if (seeds[0].bytes.empty()) {
        const char* directory = std::getenv("DIDO_FUZZ_IMAGES");
        Check(directory != nullptr, "DIDO_FUZZ_IMAGES names the seed images' directory");
        const char* names[] = {"seed-small1k.img", "seed-full512.img"};
        for (int i = 0; i < 2; ++i) {
            seeds[i].bytes = ReadFile(std::string(directory) + "/" + names[i]);
            Check(!seeds[i].bytes.empty(), "the seed images can be read");
            std::ofstream(place.image, std::ios::binary | std::ios::trunc)
                .write(seeds[i].bytes.data(), static_cast<std::streamsize>(seeds[i].bytes.size()));
            for (int all = 0; all < 2; ++all) {
                seeds[i].report[all] = Scan(place, all != 0);
                const Report intact = Parse(seeds[i].report[all]);
                Check(!intact.streams.empty() && intact.errors.empty() && !intact.mark, "a seed reads whole",
                      seeds[i].report[all]);
            }
        }
    }
    const std::uint8_t choice = size > 0 ? data[0] : 0;
    const Seed& seed = seeds[choice & 1];
    const bool all = (choice & 2) != 0;
    std::vector<char> image = seed.bytes;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        const std::uint32_t offset = data[i] | data[i + 1] << 8 | data[i + 2] << 16;
        image[offset % image.size()] = static_cast<char>(data[i + 3]);
    }
    std::ofstream(place.image, std::ios::binary | std::ios::trunc)
        .write(image.data(), static_cast<std::streamsize>(image.size()));
    const std::string text = Scan(place, all);
    const Report damaged = Parse(text);
    const Report intact = Parse(seed.report[all ? 1 : 0]);
    Check(damaged.errors.empty() || damaged.mark, "a report with an error line has the mark", text);
    std::size_t uncovered = 0;
    for (const std::string& stream : intact.streams) {
        if (damaged.streams.count(stream) == 0 && !Covered(damaged, OwnerOf(stream))) ++uncovered;
    }
    std::size_t added = 0;
    for (const std::string& stream : damaged.streams) added += intact.streams.count(stream) == 0 ? 1 : 0;
    Check(uncovered <= added, "every stream of the seed not listed is covered by an error line and the mark", text,
          seed.report[all ? 1 : 0]);
    return 0;
}
