// Expected report texts for whole-run comparisons.
#pragma once

#include <initializer_list>
#include <string>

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

inline std::string Heading(const std::string& target, bool subdirectories = false) {
    return "\r\nScanning directory " + target + (subdirectories ? " with subdirectories" : "") + "\r\n\r\n" +
           Lines({"      size  ADS in file", "----------  ---------------------------------"});
}

// The listed-total part of the summary.
inline std::string Total(const std::string& bytes, int count) {
    std::string padded = bytes.size() < 10 ? std::string(10 - bytes.size(), ' ') + bytes : bytes;
    return Lines({"", padded + " bytes in " + std::to_string(count) + " ADS listed"});
}

}  // namespace expect
