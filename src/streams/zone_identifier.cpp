/*
 * Recognises the Zone.Identifier stream by name and turns its bytes into keys. The parser cuts the
 * text into lines, names and values while it is still bytes, which is sound because no ASCII byte
 * occurs inside a multi-byte UTF-8 character; only the trimmed pieces are decoded to UTF-16.
 */
#include "streams/zone_identifier.h"

#include "platform/utf8_codepage.h"

#include <charconv>

namespace {

// Folds only a to z, so the comparison does not depend on the locale and other letters must match
// exactly.
char16_t UpperAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? static_cast<char16_t>(unit - 32) : unit; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::u16string Decoded(std::string_view text) {
    std::u16string out;
    os::utf8::AppendCarried(text, out);
    return out;
}

std::optional<long long> Number(std::string_view text) {
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number: "3x" stops before the "x" and gives nothing, as does a
    // value too large for long long.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return number;
}

}  // namespace

bool IsZoneIdentifierName(std::u16string_view fullName) { return EqualNoCase(fullName, u":Zone.Identifier:$DATA"); }

std::optional<std::vector<ZoneKey>> ParseZoneIdentifier(std::string_view bytes) {
    // Left in place, the mark would hide a "[" at the start of the first line.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::optional<std::vector<ZoneKey>> keys;
    bool inSection = false;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        // A last line without LF takes all that remains; npos + 1 would wrap to 0, remove nothing
        // and loop forever.
        bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = Trimmed(line);
        if (line.starts_with('[')) {
            const std::size_t close = line.find(']');
            // For "[ZoneTransfer]" close is 13, so 12 units are compared. Another section's
            // header, or one without "]", ends the section.
            inSection = close != std::string_view::npos && EqualNoCase(Decoded(Trimmed(line.substr(1, close - 1))), u"ZoneTransfer");
            // A section without keys gives an empty list, not nothing; a repeated section adds to
            // the same list.
            if (inSection && !keys) keys.emplace();
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inSection || line.starts_with(';') || equals == std::string_view::npos) continue;
        const std::u16string name = Decoded(Trimmed(line.substr(0, equals)));
        if (name.empty()) continue;
        bool known = false;
        // Being in the section means keys has been set. Names match in any case: after "ZoneId=3",
        // "zoneid=4" is dropped.
        for (const ZoneKey& key : *keys) known = known || EqualNoCase(key.name, name);
        if (known) continue;
        const std::string_view value = Trimmed(line.substr(equals + 1));
        keys->push_back(ZoneKey{name, Decoded(value), EqualNoCase(name, u"ZoneId") ? Number(value) : std::nullopt});
    }
    return keys;
}
