// Full paths as the system reports them, whatever their length.
#pragma once

#include <string>

// The process's current directory (empty only when the system cannot say).
std::u16string CurrentDirectory();

// The full path of a file name, or the name itself when the system cannot say.
std::string FullPathName(const std::string& name);
