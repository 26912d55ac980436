// Linux names as Windows names and back.
//
// A Linux name is a string of bytes. Well-formed UTF-8 becomes the same
// characters in UTF-16. Each byte that is not part of well-formed UTF-8
// becomes the lone surrogate U+DC00 + byte (U+DC80 to U+DCFF). The characters
// that a Windows name cannot hold become private-use stand-ins:
//   0x01-0x1F -> U+F001-U+F01F, " U+F020, * U+F021, < U+F023, > U+F024,
//   ? U+F025, \ U+F026, | U+F027, : U+F03A   (U+F022 stands for the slash,
//   which no Linux name holds)
// The colon is carried too, although the walk could pass it: in a report
// line it separates a path from its stream's name, so a file "a:b" must not
// read like the stream "b" of a file "a".
// A name that really contains one of the stand-ins has that character's
// three bytes carried as surrogates, so that no two names meet.
//
// Backwards, each stand-in and each surrogate U+DC80-U+DCFF gives its byte
// again. The characters themselves (a real ", *, :, ...) are accepted as
// well, so that a path typed on a Linux command line names what it says.
//
// A stream name is already a Windows name, kept as UTF-8: it is decoded as
// it stands, with the same surrogates for bytes that are not UTF-8, and no
// stand-ins.
#include "posix_backend.h"
#include "../utf8_codepage.h"

#include <array>

namespace os::posix {

namespace {

constexpr char16_t SurrogateBase = 0xDC00;
constexpr char16_t StandInFirst = 0xF001;
constexpr char16_t StandInLast = 0xF027;
constexpr char16_t ColonStandIn = 0xF03A;

bool IsStandIn(char32_t cp) { return (cp >= StandInFirst && cp <= StandInLast) || cp == ColonStandIn; }

// The stand-ins U+F020 to U+F027 in order; 0 where none is used (U+F022).
constexpr char Punctuation[] = {'"', '*', 0, '<', '>', '?', '\\', '|'};

// The stand-in of each ASCII byte; 0 where the byte stands for itself.
constexpr std::array<char16_t, 0x80> StandIns = [] {
    std::array<char16_t, 0x80> table{};
    for (unsigned char byte = 0x01; byte <= 0x1F; ++byte) table[byte] = static_cast<char16_t>(0xF000 + byte);
    for (int i = 0; i < 8; ++i) {
        if (Punctuation[i] != 0) table[static_cast<unsigned char>(Punctuation[i])] = static_cast<char16_t>(0xF020 + i);
    }
    table[':'] = ColonStandIn;
    return table;
}();

void AppendUtf8(char32_t cp, std::string& out) {
    unsigned char bytes[4];
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(utf8::EncodeSequence(cp, bytes)));
}

// Decodes UTF-8, carrying every byte that is not part of it as its
// surrogate, and the bytes of every character that reads like a stand-in
// too; with standIns set, ASCII that a Windows name cannot hold becomes its
// stand-in.
void Decode(std::string_view text, bool standIns, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // No byte gives more than one unit: room for all, cut to what was given.
    const std::size_t start = out.size();
    out.resize(start + n);
    char16_t* unit = out.data() + start;
    for (std::size_t i = 0; i < n;) {
        const unsigned char byte = s[i];
        if (byte < 0x80) {
            const char16_t standIn = standIns ? StandIns[byte] : 0;
            *unit++ = standIn != 0 ? standIn : static_cast<char16_t>(byte);
            ++i;
            continue;
        }
        char32_t cp = 0;
        const int length = utf8::DecodeSequence(s + i, n - i, cp);
        if (length == 0 || IsStandIn(cp)) {
            // Not UTF-8, or a character that reads like a stand-in: its bytes.
            const int bytes = length == 0 ? 1 : length;
            for (int k = 0; k < bytes; ++k) *unit++ = static_cast<char16_t>(SurrogateBase + s[i + k]);
            i += static_cast<std::size_t>(bytes);
        } else if (cp >= 0x10000) {
            *unit++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            *unit++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            i += static_cast<std::size_t>(length);
        } else {
            *unit++ = static_cast<char16_t>(cp);
            i += static_cast<std::size_t>(length);
        }
    }
    out.resize(static_cast<std::size_t>(unit - out.data()));
}

}  // namespace

void NameToWindows(std::string_view name, std::u16string& out) { Decode(name, true, out); }

void TextToWindows(std::string_view text, std::u16string& out) { Decode(text, false, out); }

void StreamNameToWindows(std::string_view name, std::u16string& out) { utf8::AppendCarried(name, out); }

namespace {

// Encodes a Windows name as UTF-8, each surrogate U+DC80-U+DCFF as its byte;
// with standIns set, each stand-in as the byte it stands for, and a slash
// refused. False at a unit no byte string gives: a NUL, another lone
// surrogate, U+F022.
bool Encode(std::u16string_view name, bool standIns, std::string& out) {
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t unit = name[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
            AppendUtf8(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (name[i + 1] - 0xDC00), out);
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - SurrogateBase);
        } else if ((unit >= 0xD800 && unit <= 0xDFFF) || unit == 0) {
            return false;
        } else if (!standIns) {
            AppendUtf8(unit, out);
        } else if (unit >= StandInFirst && unit <= 0xF01F) {
            out += static_cast<char>(unit - 0xF000);
        } else if (unit >= 0xF020 && unit <= StandInLast) {
            const char byte = Punctuation[unit - 0xF020];
            if (byte == 0) return false;
            out += byte;
        } else if (unit == ColonStandIn) {
            out += ':';
        } else if (unit == u'/') {
            return false;
        } else {
            AppendUtf8(unit, out);
        }
    }
    return true;
}

}  // namespace

bool NameToLinux(std::u16string_view name, std::string& out) { return Encode(name, true, out); }

bool StreamNameToLinux(std::u16string_view name, std::string& out) { return Encode(name, false, out); }

}  // namespace os::posix
