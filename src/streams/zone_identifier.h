// The keys of a Zone.Identifier stream, the note Windows keeps on a file that
// came from elsewhere (a download, a mail attachment): an INI text whose
// [ZoneTransfer] section says from which zone (ZoneId, 3 for the Internet)
// and from where (ReferrerUrl, HostUrl) it came.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Streams larger than this are not read as a Zone.Identifier.
constexpr std::size_t ZoneIdentifierLimit = 65536;

// Whether a stream's name (as the list gives it, ":name:$DATA") is
// Zone.Identifier, in any case.
bool IsZoneIdentifierName(std::u16string_view fullName);

// One key of the section, in the order of the text: its name and its value
// as UTF-16 (UTF-8 decoded, a byte that is not part of UTF-8 carried as
// U+DC00 + byte); ZoneId also as a number where its value is one.
struct ZoneKey {
    std::u16string name;
    std::u16string value;
    std::optional<long long> number;
};

// The keys of the [ZoneTransfer] section (its name in any case) of a
// stream's bytes; nothing when there is no such section. Lines end in LF or
// CR LF; a UTF-8 byte order mark is skipped; spaces and tabs around names and
// values are trimmed; a value runs from the first "=" to the line's end, so
// it may hold "="; a line without "=" or starting with ";" is no key; a key
// given twice keeps its first value, as the system's profile reader does.
std::optional<std::vector<ZoneKey>> ParseZoneIdentifier(std::string_view bytes);
