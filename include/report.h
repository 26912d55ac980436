// Writing the report, and the failures that end a run.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A write to standard output failed. It is not a std::exception on purpose:
// the guards of the walk absorb std::exception failures, and a report that
// cannot be written ends the run at once (exit code 1).
struct OutputFailure {};

// A failure raised by DIDO itself (a missing entry point, a directory that
// cannot be restored, ...).
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Write to standard output; both throw OutputFailure when the write fails.
void WriteText(std::string_view text);
void WriteLine(std::string_view text);  // text and CR LF

// The number in decimal, right-aligned in ten columns; longer numbers whole.
std::string TenWide(std::int64_t number);

// ASCII letters a to z upper-cased, every other byte unchanged.
std::string UpperAscii(std::string text);

// The system's text for an error code: FormatMessage into 256 bytes, with
// trailing spaces, control characters and periods removed.
std::string SystemMessageText(std::uint32_t code);
