// The run's process-wide state, shared by every step of a run.
#pragma once

#include "../src/platform/platform.h"
#include "wide_path.h"

#include <cstdint>
#include <string>

constexpr int ExclusionCapacity = 99;
constexpr std::size_t TargetDisplayCapacity = 196592;  // units, the zero included

struct ExclusionEntry {
    std::string Name;           // upper-cased (ASCII letters only)
    std::uint32_t HitCount = 0;
    std::uint64_t ByteSum = 0;  // printed as signed 64-bit
};

struct ExclusionTable {
    std::int32_t Count = 0;
    ExclusionEntry Entries[ExclusionCapacity];
};

// Counters are kept unsigned so that they wrap instead of overflowing; the
// report prints them as the signed numbers they stand for.
struct RunState {
    bool FlagS = false;
    bool FlagA = false;
    bool FlagV = false;
    bool FlagX = false;
    bool FlagD = false;
    bool FlagCEF = false;
    bool FlagJ = false;  // the report as JSON Lines
    bool FlagH = false;  // each stream's data hashed (with /J)
    bool DirectoryGiven = false;
    bool StopRequested = false;
    bool ErrorSeen = false;
    std::uint32_t ParameterFilesRead = 0;  // readings of parameter files so far

    std::uint32_t ListedCount = 0;
    std::uint64_t ListedBytes = 0;
    std::uint64_t AllBytes = 0;
    ExclusionTable Exclusions;

    std::u16string TargetGiven;  // the directory as its parameter gives it
    std::u16string TargetDir;  // wide, so that it names exactly the directory
    std::u16string TargetDisplay;
    WidePath TargetLong;

    os::NtQueryInformationFile_fn NtQueryInformationFile = nullptr;
    os::RtlNtStatusToDosError_fn RtlNtStatusToDosError = nullptr;
};

extern RunState Run;
