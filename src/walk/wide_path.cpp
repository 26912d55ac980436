#include "wide_path.h"

#include "platform/platform.h"
#include "report.h"

#include <algorithm>
#include <climits>
#include <cstring>

// Reads at most limit units, so text without a zero in that range gives limit itself.
std::size_t WideLength(const char16_t* text, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && text[length] != 0) ++length;
    return length;
}

namespace {

std::string Narrow(const char16_t* text, std::size_t length, os::DWORD flags) {
    if (length == 0) return {};
    const int units = length > INT_MAX ? INT_MAX : static_cast<int>(length);
    const int size = os::WideCharToMultiByte(text, units, nullptr, 0, flags);
    if (size <= 0) return {};
    std::string result(static_cast<std::size_t>(size), '\0');
    const int written = os::WideCharToMultiByte(text, units, result.data(), size, flags);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

}  // namespace

std::string PlainNarrow(const char16_t* text, std::size_t length) { return Narrow(text, length, 0); }

std::string NarrowWithoutBestFit(const char16_t* text, std::size_t length) {
    return Narrow(text, length, os::WC_NO_BEST_FIT_CHARS);
}

std::string PlainNarrow(const char16_t* text) {
    std::size_t length = 0;
    while (text[length] != 0) ++length;
    return PlainNarrow(text, length);
}

std::u16string PlainWide(const std::string& text) {
    if (text.empty()) return {};
    const int bytes = text.size() > INT_MAX ? INT_MAX : static_cast<int>(text.size());
    const int size = os::MultiByteToWideChar(text.data(), bytes, nullptr, 0);
    if (size <= 0) return {};
    std::u16string result(static_cast<std::size_t>(size), u'\0');
    const int written = os::MultiByteToWideChar(text.data(), bytes, result.data(), size);
    result.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return result;
}

std::size_t AppendText(WidePath& path, std::size_t length, const std::string& text, std::int32_t cap) {
    static char16_t scratch[WidePathCapacity + 1];
    try {
        length = std::min<std::size_t>(length, WidePathCapacity);
        int converted = 0;
        if (!text.empty()) {
            // A conversion longer than the scratch buffer is cut at its capacity.
            const int bytes = text.size() > WidePathCapacity ? WidePathCapacity : static_cast<int>(text.size());
            converted = os::MultiByteToWideChar(text.data(), bytes, scratch, WidePathCapacity);
        }
        const std::size_t limit = cap < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cap), WidePathCapacity);
        // A zero unit converted ends the text.
        for (int i = 0; i < converted && scratch[i] != 0 && length < limit; ++i) path.Text[length++] = scratch[i];
        path.Text[length] = 0;
        return length;
    } catch (const std::exception&) {
        ReportError({FailedStep::ExtendingPath, 0, {}});
        throw;
    }
}

bool JoinPath(std::u16string_view first, std::u16string_view second, WidePath& result) {
    const std::size_t firstLength = std::min<std::size_t>(first.size(), WidePathCapacity);
    if (result.Text != first.data()) std::memmove(result.Text, first.data(), firstLength * sizeof(char16_t));
    std::size_t length = firstLength;
    const bool joined = second.size() < WidePathCapacity - firstLength;
    if (joined) {
        std::memmove(result.Text + firstLength, second.data(), second.size() * sizeof(char16_t));
        length += second.size();
    }
    result.Text[length] = 0;
    return joined;
}

namespace {

// The one rule for control characters in every line of the report: a
// control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) prints as
// the letter 0x1D0 places above it, so U+0001 to U+001F print as U+01D1 to
// U+01EF (as the stand-ins of file names do), U+0000 as U+01D0, U+007F as
// U+024F and U+0080 to U+009F as U+0250 to U+026F. No name can then end a
// line, start an escape sequence or draw on the terminal.
char16_t PrintableUnit(char16_t unit) {
    if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return static_cast<char16_t>(unit + 0x1D0);
    return unit;
}

// The private-use stand-ins of file names give back the characters they
// stand for; then the rule for control characters.
char16_t PathUnit(char16_t unit) {
    static constexpr char16_t Punctuation[] = {u'"', u'*', u'/', u'<', u'>', u'?', u'\\', u'|'};
    if (unit >= 0xF001 && unit <= 0xF01F) return static_cast<char16_t>(unit - 0xF000 + 0x1D0);
    if (unit >= 0xF020 && unit <= 0xF027) return Punctuation[unit - 0xF020];
    return PrintableUnit(unit);
}

template <char16_t (*Map)(char16_t)>
std::string Displayed(std::u16string_view text) {
    std::u16string mapped(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) mapped[i] = Map(text[i]);
    return PlainNarrow(mapped.data(), mapped.size());
}

}  // namespace

std::string ToDisplayName(std::u16string_view name) { return Displayed<PathUnit>(name); }

std::string DisplayStreamName(std::u16string_view name) { return Displayed<PrintableUnit>(name); }

std::string DisplayText(std::string_view text) { return ToDisplayName(os::ParameterTextToWide(std::string(text))); }
