// What the stream listers share.
#pragma once

#include <cstdint>
#include <string>

// Whether the file system reports the file or directory at a long path as
// encrypted; throws when the inquiry is not available.
bool IsEncrypted(const char16_t* longPath);

// The line of an object that could not be opened: "Error", the code, the
// path, under /V the system's text. Sets ErrorSeen.
void ReportOpenError(std::uint32_t code, const std::string& path);
