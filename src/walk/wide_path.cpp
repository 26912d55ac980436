#include "wide_path.h"

#include "platform/platform.h"
#include "report.h"

#include <algorithm>
#include <climits>
#include <cstring>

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

void AppendText(WidePath& path, const std::string& text, std::int32_t cap) {
    static char16_t scratch[WidePathCapacity + 1];
    try {
        std::size_t length = WideLength(path.Text);
        int converted = 0;
        if (!text.empty()) {
            // A conversion longer than the scratch buffer is cut at its capacity.
            const int bytes = text.size() > WidePathCapacity ? WidePathCapacity : static_cast<int>(text.size());
            converted = os::MultiByteToWideChar(text.data(), bytes, scratch, WidePathCapacity);
        }
        const std::size_t limit = cap < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(cap), WidePathCapacity);
        for (int i = 0; i < converted && length < limit; ++i) path.Text[length++] = scratch[i];
        path.Text[length] = 0;
    } catch (const std::exception&) {
        ReportError({FailedStep::ExtendingPath, 0, {}});
        throw;
    }
}

bool JoinPath(const char16_t* first, const char16_t* second, WidePath& result) {
    const std::size_t firstLength = WideLength(first, WidePathCapacity);
    const std::size_t secondLength = WideLength(second, WidePathCapacity + 1);
    if (result.Text != first) std::memmove(result.Text, first, firstLength * sizeof(char16_t));
    std::size_t length = firstLength;
    const bool joined = firstLength + secondLength < WidePathCapacity;
    if (joined) {
        std::memmove(result.Text + firstLength, second, secondLength * sizeof(char16_t));
        length += secondLength;
    }
    result.Text[length] = 0;
    return joined;
}

namespace {

char16_t DisplayUnit(char16_t unit) {
    static constexpr char16_t Punctuation[] = {u'"', u'*', u'/', u'<', u'>', u'?', u'\\', u'|'};
    if (unit >= 0xF001 && unit <= 0xF01F) return static_cast<char16_t>(unit - 0xF000 + 0x1D0);
    if (unit >= 0xF020 && unit <= 0xF027) return Punctuation[unit - 0xF020];
    return unit;
}

}  // namespace

std::string ToDisplayName(const char16_t* name) {
    static char16_t scratch[WidePathCapacity + 1];
    std::size_t length = 0;
    while (length < WidePathCapacity && name[length] != 0) {
        scratch[length] = DisplayUnit(name[length]);
        ++length;
    }
    std::string text = PlainNarrow(scratch, length);
    if (text.size() > WidePathCapacity) {
        // In UTF-8 the cut falls before the character it would split; in a
        // double-byte code page it is a byte cut.
        std::size_t cut = WidePathCapacity;
        if (os::GetACP() == os::CP_UTF8) {
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        }
        text.resize(cut);
    }
    return text;
}
