// The operations that cross subsystems.
#pragma once

#include "run_state.h"

#include <string>

// Front end.
int RunProgram();  // the whole run; the process's exit code

// A parameter as the command line or a parameter file gives it: its 8-bit
// text, which options, file names and messages use, and the same text in
// wide form, which names the directory to scan.
struct Parameter {
    std::string text;
    std::u16string wide;
};
void ParseParameter(const Parameter& parameter);
void ReadParameterFile(const std::string& name);
void PrintSummary();

// Tree walk.
void WalkDirectory(const WidePath& longPath, const char16_t* displayPath, bool listOwnStreams);

// Stream listing.
void ListFileStreams(const WidePath& longPath, const WidePath& displayPath);
void ListDirectoryStreams(const WidePath& longPath, const char16_t* displayPath);
void ListEncryptedStreams(const WidePath& longPath);
