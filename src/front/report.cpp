/*
 * Sends report text to standard output and formats the numbers, names and system messages that go
 * into it; a failed write leaves as OutputFailure.
 */
#include "report.h"

#include "platform/platform.h"

#include <cstdio>

void WriteText(std::string_view text) {
    if (!os::WriteStandardOutput(text.data(), text.size())) throw OutputFailure{};
}

void WriteLine(std::string_view text) {
    // Joined first, so that the text and its line end go out in one write.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    WriteText(line);
}

std::string TenWide(std::int64_t number) {
    char text[32];
    std::snprintf(text, sizeof text, "%10lld", static_cast<long long>(number));
    return text;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string SystemMessageText(std::uint32_t code) {
    char buffer[256] = {};
    const os::DWORD stored = os::FormatMessageA(code, buffer, sizeof buffer);
    // At most 255 bytes are taken, whatever length the call returns.
    std::string text(buffer, stored < sizeof buffer ? stored : sizeof buffer - 1);
    while (!text.empty()) {
        // Unsigned, so that bytes from 0x80 up are not taken for control characters and trimmed.
        const unsigned char last = static_cast<unsigned char>(text.back());
        if (last != ' ' && last != '.' && last >= 0x20 && last != 0x7F) break;
        text.pop_back();
    }
    return text;
}
