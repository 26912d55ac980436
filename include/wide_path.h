// Fixed-capacity UTF-16 path buffers and the texts the report prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int WidePathCapacity = 33000;

// 33000 text units and one more for the terminating zero. The text is the
// units before the first zero unit.
struct WidePath {
    char16_t Text[WidePathCapacity + 1] = {};
};

// Number of units before the first zero, looking at no more than limit units.
std::size_t WideLength(const char16_t* text, std::size_t limit = WidePathCapacity + 1);

// Appends 8-bit text to path, whose text is its first `length` units,
// keeping at most cap text units; returns the path's new length. Writes
// "Error 7201 " and rethrows when it fails.
std::size_t AppendText(WidePath& path, std::size_t length, const std::string& text, std::int32_t cap);

// result = first followed by second, or first alone when together they would
// reach the capacity; true when second was joined. Each is the text it
// holds, up to its first zero unit, as far as the caller knows its length;
// first (at most the capacity) may be result's own text.
bool JoinPath(std::u16string_view first, std::u16string_view second, WidePath& result);

// The printed form of a path, every text line's way of showing a path or a
// file name: the private-use stand-ins of file names mapped back, each
// control character in its printable form (see DisplayStreamName), converted
// to 8-bit text whole.
std::string ToDisplayName(std::u16string_view name);

// The printed form of a stream name: as stored, but a control character
// (U+0000 to U+001F, U+007F, U+0080 to U+009F) prints as the character 0x1D0
// above it (U+01D0 to U+01EF, U+024F, U+0250 to U+026F), so that no name can
// break a line or reach the terminal as a control.
std::string DisplayStreamName(std::u16string_view name);

// 8-bit text from outside (a message that quotes a parameter or a parameter
// file's name) as a text line shows it: through ToDisplayName.
std::string DisplayText(std::string_view text);

// The plain conversions between wide and 8-bit text (ANSI code page, no flags).
std::string PlainNarrow(const char16_t* text, std::size_t length);
std::string PlainNarrow(const char16_t* text);
std::u16string PlainWide(const std::string& text);

// Wide text as 8-bit text without best fit: a character the code page lacks
// becomes its default character, never one that merely looks like it.
std::string NarrowWithoutBestFit(const char16_t* text, std::size_t length);
