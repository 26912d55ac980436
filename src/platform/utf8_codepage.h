// The ANSI code page of the emulating backends: UTF-8. Converts with the
// documented semantics of MultiByteToWideChar and WideCharToMultiByte under
// CP_ACP without flags: a malformed byte becomes U+FFFD, a lone surrogate
// (a character UTF-8 cannot hold) becomes the default character "?".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os::utf8 {

// Length of the well-formed UTF-8 sequence at s (n bytes available), 0 when
// there is none; the code point goes to cp.
int DecodeSequence(const unsigned char* s, std::size_t n, char32_t& cp);
// The UTF-8 bytes of a code point (not a surrogate) into out; their count.
int EncodeSequence(char32_t cp, unsigned char (&out)[4]);

// UTF-8 bytes as UTF-16, appended to out, without loss: every byte that is
// not part of well-formed UTF-8 becomes the lone surrogate U+DC00 + byte
// (U+DC80 to U+DCFF), as the Linux build carries the bytes of names.
void AppendCarried(std::string_view bytes, std::u16string& out);

int ToWide(const char* source, int sourceLength, char16_t* target, int capacity);
int FromWide(const char16_t* source, int sourceLength, char* target, int capacity);

}  // namespace os::utf8
