// The ANSI code page of the emulating backends: UTF-8. Converts with the
// documented semantics of MultiByteToWideChar and WideCharToMultiByte under
// CP_ACP without flags: a malformed byte becomes U+FFFD, a lone surrogate
// (a character UTF-8 cannot hold) becomes the default character "?".
#pragma once

namespace os::utf8 {

int ToWide(const char* source, int sourceLength, char16_t* target, int capacity);
int FromWide(const char16_t* source, int sourceLength, char* target, int capacity);

}  // namespace os::utf8
