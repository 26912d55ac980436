// The CNG hashing routines (bcrypt.dll) of the Linux builds, over OpenSSL's
// libcrypto (EVP): SHA-256 only, with the documented results. What
// GetProcAddress gives for them on Linux and in the test volume.
#pragma once

#include "platform.h"

namespace os::openssl {

// The routine of this name, or null.
void* HashEntryPoint(const char* routine);

}  // namespace os::openssl
