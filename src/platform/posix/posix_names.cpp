// Linux names as Windows names and back.
//
// A Linux name is a string of bytes. Well-formed UTF-8 becomes the same
// characters in UTF-16. Each byte that is not part of well-formed UTF-8
// becomes the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF). The characters
// that a Windows name cannot hold become private-use stand-ins:
//   0x01-0x1F -> U+F001-U+F01F, " U+F020, * U+F021, < U+F023, > U+F024,
//   ? U+F025, \ U+F026, | U+F027   (U+F022 stands for the slash, which no
//   Linux name holds)
// A name that really contains one of U+F001-U+F027 has that character's
// three bytes carried as surrogates, so that no two names meet.
//
// Backwards, each stand-in and each surrogate U+DC80-U+DCFF gives its byte
// again. The characters themselves (a real ", *, ...) are accepted as well,
// so that a path typed on a Linux command line names what it says.
#include "posix_backend.h"

namespace os::posix {

namespace {

constexpr char16_t SurrogateBase = 0xDC00;
constexpr char16_t StandInFirst = 0xF001;
constexpr char16_t StandInLast = 0xF027;

// The stand-ins U+F020 to U+F027 in order; 0 where none is used (U+F022).
constexpr char Punctuation[] = {'"', '*', 0, '<', '>', '?', '\\', '|'};

char16_t StandInFor(unsigned char byte) {
    if (byte >= 0x01 && byte <= 0x1F) return static_cast<char16_t>(0xF000 + byte);
    for (int i = 0; i < 8; ++i) {
        if (Punctuation[i] != 0 && static_cast<unsigned char>(Punctuation[i]) == byte) {
            return static_cast<char16_t>(0xF020 + i);
        }
    }
    return 0;
}

// Length of the well-formed UTF-8 sequence at s (n bytes available), 0 if
// there is none; the code point goes to cp.
int DecodeUtf8(const unsigned char* s, std::size_t n, char32_t& cp) {
    const unsigned char lead = s[0];
    int length;
    char32_t least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (n < static_cast<std::size_t>(length)) return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

void EncodeUtf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

void NameToWindows(std::string_view name, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char byte = s[i];
        if (byte < 0x80) {
            const char16_t standIn = StandInFor(byte);
            out += standIn != 0 ? standIn : static_cast<char16_t>(byte);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int length = DecodeUtf8(s + i, n - i, cp);
        if (length == 0 || (cp >= StandInFirst && cp <= StandInLast)) {
            // Not UTF-8, or a character that reads like a stand-in: its bytes.
            const int carried = length == 0 ? 1 : length;
            for (int k = 0; k < carried; ++k) out += static_cast<char16_t>(SurrogateBase + s[i + k]);
            i += static_cast<std::size_t>(carried);
        } else if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            i += static_cast<std::size_t>(length);
        } else {
            out += static_cast<char16_t>(cp);
            i += static_cast<std::size_t>(length);
        }
    }
}

bool NameToLinux(std::u16string_view name, std::string& out) {
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t unit = name[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            EncodeUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (name[i + 1] - 0xDC00), out);
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - SurrogateBase);
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return false;
        } else if (unit >= StandInFirst && unit <= 0xF01F) {
            out += static_cast<char>(unit - 0xF000);
        } else if (unit >= 0xF020 && unit <= StandInLast) {
            const char byte = Punctuation[unit - 0xF020];
            if (byte == 0) return false;
            out += byte;
        } else if (unit == u'/' || unit == 0) {
            return false;
        } else {
            EncodeUtf8(unit, out);
        }
    }
    return true;
}

}  // namespace os::posix
