// What the stream listers share.
#pragma once

// Whether the file system reports the file or directory at a long path as
// encrypted; throws when the inquiry is not available.
bool IsEncrypted(const char16_t* longPath);
