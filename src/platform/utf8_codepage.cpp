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

// Length of the well-formed UTF-8 sequence at s (at most n bytes), 0 if none;
// the code point goes to cp.
int DecodeOne(const unsigned char* s, int n, std::uint32_t& cp) {
    const unsigned char b = s[0];
    int length;
    std::uint32_t min;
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
        return 0;
    }
    if (n < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

int ToWide(const char* source, int sourceLength, char16_t* target, int capacity) {
    Sink16 out{target, capacity};
    const auto* s = reinterpret_cast<const unsigned char*>(source);
    for (int i = 0; i < sourceLength;) {
        std::uint32_t cp = 0;
        int length = DecodeOne(s + i, sourceLength - i, cp);
        bool ok;
        if (length == 0) {
            ok = out.Put(0xFFFD);
            length = 1;
        } else if (cp >= 0x10000) {
            ok = out.Put(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))) &&
                 out.Put(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            ok = out.Put(static_cast<char16_t>(cp));
        }
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        i += length;
    }
    return out.count;
}

int FromWide(const char16_t* source, int sourceLength, char* target, int capacity) {
    Sink8 out{target, capacity};
    for (int i = 0; i < sourceLength; ++i) {
        std::uint32_t cp = source[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < sourceLength && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = '?';
        }
        bool ok;
        if (cp < 0x80) {
            ok = out.Put(cp);
        } else if (cp < 0x800) {
            ok = out.Put(0xC0 | (cp >> 6)) && out.Put(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            ok = out.Put(0xE0 | (cp >> 12)) && out.Put(0x80 | ((cp >> 6) & 0x3F)) && out.Put(0x80 | (cp & 0x3F));
        } else {
            ok = out.Put(0xF0 | (cp >> 18)) && out.Put(0x80 | ((cp >> 12) & 0x3F)) &&
                 out.Put(0x80 | ((cp >> 6) & 0x3F)) && out.Put(0x80 | (cp & 0x3F));
        }
        if (!ok) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
    }
    return out.count;
}

}  // namespace os::utf8
