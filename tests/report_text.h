// Expected report texts for whole-run comparisons.
#pragma once

#include "memory_volume.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace expect {

// Lines, each ended by CR LF.
inline std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

inline std::string Banner() {
    return Lines({"", "DIDO version 1.0", "Copyright (c) 2026 the DIDO developers",
                  "This program lists files with alternate data streams (ADS)", "Use DIDO on your own risk!"});
}

// The usage text, line by line.
inline const std::vector<std::string> UsageLines = {
    "",
    "Usage: DIDO [Directory] [/S] [/D] [/A] [/Xname]",
    "  Directory: directory to scan, current if ommitted",
    "  /S     include Subdirectories",
    "  /D     Debug DIDO ;-)",
    "  /V     Verbose error reports",
    "  /A     give a summary of All bytes used in the scanned directories",
    "         (All files and directories are considered as uncompressed",
    "         and all security decriptions are skipped",
    "         for calculating this number!)",
    "  /Xname eXclude any ADS \"name\"",
    "  /Pfile read Parameters from \"file\"",
    "  /J     the report as JSON Lines, one object per line",
    "  /H     with /J: the SHA-256 of each stream's data (Hash)",
};

inline std::string Usage() {
    std::string text;
    for (const std::string& line : UsageLines) text += line + "\r\n";
    return text;
}

inline std::string Heading(const std::string& target, bool subdirectories = false) {
    return "\r\nScanning directory " + target + (subdirectories ? " with subdirectories" : "") + "\r\n\r\n" +
           Lines({"      size  ADS in file", "----------  ---------------------------------"});
}

// A name as every line prints it: each control character (below U+0020,
// U+007F, U+0080 to U+009F) as the letter 0x1D0 above it, then the code page
// (UTF-8 on the test volume) converts.
inline std::string Shown(std::u16string name) {
    for (char16_t& unit : name) {
        if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) unit = static_cast<char16_t>(unit + 0x1D0);
    }
    return mem::Narrow(name);
}

// A number as the ten-wide column holds it.
inline std::string Padded(const std::string& number) {
    return number.size() < 10 ? std::string(10 - number.size(), ' ') + number : number;
}

// The listed-total part of the summary.
inline std::string Total(const std::string& bytes, int count) {
    return Lines({"", Padded(bytes) + " bytes in " + std::to_string(count) + " ADS listed"});
}

inline const std::string Warning =
    Lines({"", "The following summary might be incorrect because there was at least one error!"});

// The /A lines behind the listed total for C:\data\ on the test volume's disk.
inline std::string AllBytesLines(const std::string& bytes) {
    return Lines({Padded(bytes) + " bytes (uncompressed) used by C:\\data\\", "", "      5000 total bytes on this disk",
                  "      1000 free bytes on this disk", ""});
}

}  // namespace expect
