// The operations that cross subsystems.
#pragma once

#include "run_state.h"

#include <string>

// Front end.
int RunProgram();  // the whole run; the process's exit code
void ParseParameter(const std::string& parameter);
void ReadParameterFile(const std::string& name);
void PrintSummary();

// Tree walk.
void WalkDirectory(const WidePath& longPath, const char16_t* displayPath, bool listOwnStreams);

// Stream listing.
void ListFileStreams(const WidePath& longPath, const WidePath& displayPath);
void ListDirectoryStreams(const WidePath& longPath, const char16_t* displayPath);
void ListEncryptedStreams(const WidePath& longPath);
