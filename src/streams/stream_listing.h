// What the stream listers share.
#pragma once

#include <cstdint>
#include <string>

// The line of an object that could not be opened: "Error", the code, the
// path, under /V the system's text. Sets ErrorSeen.
void ReportOpenError(std::uint32_t code, const std::string& path);
