#include "utf8_codepage.h"

#include "platform.h"

#include <cstdint>

namespace os::utf8 {

namespace {

// Stores a unit when there is room; counts it either way. Returns false once
// a real target is full.
struct Sink16 {
    char16_t* target;
    int capacity;
    int count = 0;
    bool Put(char16_t unit) {
        // Capacity 0 asks for the size: the target is not touched and may be null, and the count
        // comes out as it would in a real conversion.
        if (capacity != 0) {
            if (count >= capacity) return false;
            target[count] = unit;
        }
        ++count;
        return true;
    }
};

struct Sink8 {
    char* target;
    int capacity;
    int count = 0;
    bool Put(std::uint32_t byte) {
        if (capacity != 0) {
            if (count >= capacity) return false;
            target[count] = static_cast<char>(byte);
        }
        ++count;
        return true;
    }
};

}  // namespace

// Needs n of at least 1, since the first byte is read before n is looked at. On a return of 0, cp
// may hold a partial value.
int DecodeSequence(const unsigned char* s, std::size_t n, char32_t& cp) {
    const unsigned char b = s[0];
    int length;
    char32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, cp = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, cp = b & 0x07, min = 0x10000;
    } else {
        // Bytes 80 to BF are continuations, C0 and C1 could start just overlong forms, and F5 and
        // above would lie beyond U+10FFFF.
        return 0;
    }
    if (n < static_cast<std::size_t>(length)) return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 2, 0x82, 0x20AC.
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // These values pass the bit patterns but are not well formed: E0 80 80 gives 0, below the
    // minimum for three bytes, ED A0 80 gives the surrogate D800, and F4 90 80 80 gives 110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

int EncodeSequence(char32_t cp, unsigned char (&out)[4]) {
    if (cp < 0x80) {
        out[0] = static_cast<unsigned char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 4;
}

void AppendCarried(std::string_view bytes, std::u16string& out) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const int length = DecodeSequence(s + i, bytes.size() - i, cp);
        if (length == 0) {
            out += static_cast<char16_t>(0xDC00 + s[i]);
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += static_cast<std::size_t>(length);
    }
}

int ToWide(const char* source, int sourceLength, char16_t* target, int capacity) {
    Sink16 out{target, capacity};
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    for (int i = 0; i < sourceLength;) {
        char32_t cp = 0;
        int length = DecodeSequence(s + i, static_cast<std::size_t>(sourceLength - i), cp);
        bool ok;
        if (length == 0) {
            ok = out.Put(0xFFFD);
            // Steps over a single byte, so the one after it gets its own try: E2 82 41 becomes
            // FFFD, FFFD, 0041.
            length = 1;
        } else if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is F600, which splits into D83D and DE00. With room for one
            // unit, the first half is stored before the call fails.
            ok = out.Put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))) &&
                 out.Put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            ok = out.Put(static_cast<char16_t>(cp));
        }
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            // What was converted so far stays in the target. An empty source also returns 0, but
            // leaves the error code alone.
            return 0;
        }
        i += length;
    }
    return out.count;
}

int FromWide(const char16_t* source, int sourceLength, char* target, int capacity) {
    Sink8 out{target, capacity};
    for (int i = 0; i < sourceLength; ++i) {
        char32_t cp = source[i];
        if (cp < 0x80) {  // ASCII, most of every path: its own byte
            if (!out.Put(cp)) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            continue;
        }
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < sourceLength && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = '?';
        }
        unsigned char bytes[4];
        const int count = EncodeSequence(cp, bytes);
        bool ok = true;
        for (int k = 0; k < count && ok; ++k) ok = out.Put(bytes[k]);
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    return out.count;
}

}  // namespace os::utf8
