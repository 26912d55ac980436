// The name conversions and path buffers: JoinPath and AppendText at the
// capacity, ToDisplayName's and DisplayStreamName's mappings, and the plain conversions both
// ways (UTF-8 with invalid bytes, lone surrogates). Each operation is
// checked against what its contract says of the result.
#include "fuzz_input.h"
#include "fuzz_run.h"
#include "wide_path.h"

#include <algorithm>
#include <memory>

namespace {

// Units that are never zero, taken from the input in turn (cycling).
std::u16string Units(std::size_t count, const std::vector<std::uint8_t>& pool) {
    // A unit takes two bytes, so a pool of none or one leaves the text all 'a'.
    std::u16string text(count, u'a');
    if (pool.size() >= 2) {
        for (std::size_t i = 0; i < count; ++i) {
            // The modulus keeps at + 1 inside the pool. With 5 bytes the offsets go 0, 2, 0, 2;
            // with 4 bytes they go 0, 2, 1, so later rounds pair the bytes differently.
            const std::size_t at = (2 * i) % (pool.size() - 1);
            const char16_t unit = static_cast<char16_t>(pool[at] | (pool[at + 1] << 8));
            // A zero would end the text early for the functions that take a zero-terminated
            // pointer.
            text[i] = unit == 0 ? u'\x1' : unit;
        }
    }
    return text;
}

// The text may hold at most WidePathCapacity units; the terminator then lands at that index.
// Callers bound the length first.
void Put(WidePath& path, const std::u16string& text) {
    std::copy(text.begin(), text.end(), path.Text);
    path.Text[text.size()] = 0;
}

std::u16string TextOf(const WidePath& path) {
    const std::u16string text(path.Text, WideLength(path.Text));
    fuzz::Check(text.size() <= WidePathCapacity, "a path holds at most 33000 units");
    return text;
}

void Join(fuzz::Input& in, const std::vector<std::uint8_t>& pool) {
    // The modulus lets the first part fill the path exactly, while the second can exceed the
    // capacity by itself.
    const std::u16string first = Units(in.U16() % (WidePathCapacity + 1), pool);
    const std::u16string second = Units(in.U16() % 40000, pool);
    const std::unique_ptr<WidePath> a = std::make_unique<WidePath>();
    const std::unique_ptr<WidePath> result = std::make_unique<WidePath>();
    Put(*a, first);
    // The bound is strict: at a capacity of 33000, 32990 + 9 units join, but 32990 + 10 give the
    // first part alone.
    const std::u16string expected = first.size() + second.size() < WidePathCapacity ? first + second : first;
    JoinPath(a->Text, second.c_str(), *result);
    fuzz::Check(TextOf(*result) == expected, "JoinPath joins below the capacity, else gives the first alone");
    // Source and destination are the same buffer here. This call overwrites the first part, so it
    // comes after the one with a separate result.
    JoinPath(a->Text, second.c_str(), *a);
    fuzz::Check(TextOf(*a) == expected, "JoinPath into its first buffer gives the same");
}

void Append(fuzz::Input& in, const std::vector<std::uint8_t>& pool) {
    const std::u16string old = Units(in.U16() % (WidePathCapacity + 1), pool);
    // Any 32 bits serve as the cap, so negative ones and ones far above the capacity occur too.
    const std::int32_t cap = static_cast<std::int32_t>(in.U32());
    const std::string text = in.Text(2);
    const std::unique_ptr<WidePath> path = std::make_unique<WidePath>();
    Put(*path, old);
    const std::size_t length = AppendText(*path, old.size(), text, cap);
    // The text is cut in bytes before it is converted, so a multi-byte character may be split at
    // the cut.
    const std::u16string converted = PlainWide(text.substr(0, WidePathCapacity));
    const std::size_t limit = static_cast<std::size_t>(std::clamp<std::int32_t>(cap, 0, WidePathCapacity));
    // A path already longer than the cap stays as it is: with 12 units and a cap of 10 the room is
    // 0, where a plain unsigned subtraction would wrap.
    const std::size_t room = limit > old.size() ? limit - old.size() : 0;
    std::u16string expected = old + converted.substr(0, room);
    // Without a zero unit find gives npos and min keeps the size. The old text holds no zero, so a
    // cut falls in the appended part.
    expected.resize(std::min(expected.size(), expected.find(u'\0')));  // a zero unit converted ends the text
    fuzz::Check(TextOf(*path) == expected, "AppendText appends what keeps the path within the cap");
    fuzz::Check(length == expected.size(), "AppendText gives the path's new length");
}

// The report's printable form of a control character: the letter 0x1D0 above.
char16_t Printable(char16_t unit) {
    // For example, a line feed, 0x0A, becomes 0x1DA.
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) ? static_cast<char16_t>(unit + 0x1D0) : unit;
}

char16_t Shown(char16_t unit) {
    static const char16_t punctuation[] = u"\"*/<>?\\|";
    // Gives the same letter as the control character itself would: 0xF00A becomes 0x1DA, as 0x0A
    // does.
    if (unit >= 0xF001 && unit <= 0xF01F) return static_cast<char16_t>(unit - 0xF001 + 0x01D1);
    if (unit >= 0xF020 && unit <= 0xF027) return punctuation[unit - 0xF020];
    return Printable(unit);
}

bool HoldsControls(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // In UTF-8, C2 80 to C2 9F are the controls U+0080 to U+009F. The mask lets C2 A0, the
        // no-break space, pass.
        if (byte == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) return true;
    }
    return false;
}

void Display(fuzz::Input& in, const std::vector<std::uint8_t>& pool) {
    // Lengths reach past the path capacity, so a result cut to a path's size would show.
    const std::u16string name = Units(in.U16() % 34000, pool);
    std::u16string shown = name;
    for (char16_t& unit : shown) unit = Shown(unit);
    const std::string text = ToDisplayName(name);
    fuzz::Check(text == PlainNarrow(shown.c_str(), shown.size()), "a display name is the whole mapped name converted");
    fuzz::Check(!HoldsControls(text), "a display name holds no control character");
    std::u16string printable = name;
    // Stream names get only the control mapping: units such as 0xF020 stay as they are.
    for (char16_t& unit : printable) unit = Printable(unit);
    const std::string stream = DisplayStreamName(name);
    fuzz::Check(stream == PlainNarrow(printable.c_str(), printable.size()), "a stream name prints with its controls printable");
    fuzz::Check(!HoldsControls(stream), "a stream name prints no control character");
}

bool WellFormed(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] >= 0xD800 && text[i] <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            // Skips the low half of a pair, so a low surrogate met at the top of the loop is a
            // lone one.
            ++i;
        } else if (text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

void RoundTrips(fuzz::Input& in, const std::vector<std::uint8_t>& pool) {
    const std::u16string wide = Units(in.U16() % 2000, pool);
    const std::string narrow = PlainNarrow(wide.c_str(), wide.size());
    // A lone surrogate has no valid UTF-8 form, so only well-formed text must come back unchanged.
    if (WellFormed(wide)) fuzz::Check(PlainWide(narrow) == wide, "well-formed UTF-16 converts there and back");
    fuzz::Check(narrow.find('\0') == std::string::npos, "a conversion gives no zero character");

    const std::string bytes(pool.begin(), pool.end());
    const std::u16string decoded = PlainWide(bytes);
    // Four bytes of UTF-8 give at most two units, and shorter sequences one.
    fuzz::Check(decoded.size() <= bytes.size() && WellFormed(decoded), "8-bit text converts to well-formed UTF-16, no longer");
    fuzz::Check(PlainWide(PlainNarrow(decoded.c_str(), decoded.size())) == decoded, "a converted text converts there and back");
    // U+FFFD stands for invalid bytes, whose values are lost. Input that validly encodes U+FFFD
    // skips this check as well.
    if (decoded.find(u'\xFFFD') == std::u16string::npos) {
        fuzz::Check(PlainNarrow(decoded.c_str(), decoded.size()) == bytes, "valid UTF-8 converts there and back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static mem::Volume volume;  // the code page and the system's conversions
    fuzz::Input in(data, size);
    const std::uint8_t operation = in.U8();
    // The minimum keeps the range valid for empty input. The pool leaves out the first byte but
    // overlaps what the cases read as lengths.
    const std::vector<std::uint8_t> pool(data + std::min<std::size_t>(size, 1), data + size);
    switch (operation % 4) {
        case 0: Join(in, pool); break;
        case 1: Append(in, pool); break;
        case 2: Display(in, pool); break;
        default: RoundTrips(in, pool); break;
    }
    return 0;
}
