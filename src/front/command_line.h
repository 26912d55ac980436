// The command line as a list of parameters.
#pragma once

#include "dido.h"

#include <string>
#include <vector>

constexpr std::size_t ParameterCapacity = 4096;

// Splits a command line into its items, the program's own name first.
std::vector<std::u16string> SplitCommandLine(const char16_t* line);

// The run's parameters, the program's name dropped: the command line split,
// or where the system keeps none, the process's arguments up to the first
// empty one.
std::vector<Parameter> CommandLineParameters();
