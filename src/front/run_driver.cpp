#include "dido.h"
#include "front/command_line.h"
#include "front/current_directory.h"
#include "platform/platform.h"
#include "report.h"

#include <cstring>

RunState Run;

namespace {

struct TokenHandle {
    os::HANDLE handle = nullptr;
    ~TokenHandle() {
        if (handle != nullptr) os::CloseHandle(handle);
    }
};

// Best effort: each failure returns silently and the run goes on without the privilege.
void EnablePrivilege(const char* name) {
    TokenHandle token;
    if (!os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, &token.handle)) {
        // Keeps the destructor from closing a handle that was never opened.
        token.handle = nullptr;
        return;
    }
    os::LUID luid;
    if (!os::LookupPrivilegeValueA(nullptr, name, &luid)) return;
    os::TOKEN_PRIVILEGES request{};
    request.PrivilegeCount = 1;
    request.Privileges[0].Luid = luid;
    request.Privileges[0].Attributes = os::SE_PRIVILEGE_ENABLED;
    alignas(8) static unsigned char previous[4512];
    os::DWORD returnLength = 0;
    os::AdjustTokenPrivileges(token.handle, 0, &request, sizeof previous, reinterpret_cast<os::TOKEN_PRIVILEGES*>(previous),
                              &returnLength);
}

// The root of the target's volume: \\server\share\ for a UNC target, else the
// drive letter with a colon and a backslash.
std::u16string VolumeRoot(const std::u16string& target) {
    // The target must not be empty here; Scan makes sure of that by appending a backslash first.
    if (target.rfind(u"\\\\", 0) != 0) return std::u16string{target[0], u':', u'\\'};
    const std::size_t serverEnd = target.find(u'\\', 3);
    if (serverEnd == std::u16string::npos) return target;
    const std::size_t shareEnd = target.find(u'\\', serverEnd + 1);
    if (shareEnd == std::u16string::npos) return target;
    return target.substr(0, shareEnd + 1);
}

// Wide text for a buffer of the given capacity, the zero included; text that
// does not fit gives an empty result.
std::u16string FitFor(const std::u16string& text, std::size_t capacity) {
    // Strictly less, which leaves one unit for the terminating zero.
    return text.size() < capacity ? text : std::u16string();
}

bool VolumeKnowsStreams() {
    const std::u16string root = VolumeRoot(Run.TargetDir);
    char16_t fileSystem[1281] = {};
    os::DWORD maximumComponent = 0;
    os::DWORD flags = 0;
    os::WithoutRedirection([&] {
        return os::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &maximumComponent, &flags, fileSystem, 1281);
    });
    fileSystem[1280] = u'\0';
    if (std::u16string_view(fileSystem) == u"NTFS") return true;
    ReportMessage("Nothing to scan: " + PlainNarrow(fileSystem) + " does not know alternate data streams!");
    return false;
}

// Reads the parameters; the report begins once they have chosen its form,
// with what they said before the scan, also where a failure ends the run.
void ReadParameters() {
    Run = RunState{};
    try {
        Run.TargetDir = CurrentDirectory();
        for (const Parameter& parameter : CommandLineParameters()) ParseParameter(parameter);
    } catch (...) {
        BeginReport();
        throw;
    }
    if (Run.FlagH && !Run.FlagJ) {
        ReportMessage("/H needs /J: stream hashes are given in the JSON Lines report only");
        Run.StopRequested = true;
    }
    BeginReport();
}

void Scan() {
    ResetReport();
    ReadParameters();
    if (Run.StopRequested) return;

    const os::HMODULE ntdll = os::LoadLibraryA("ntdll.dll");
    Run.NtQueryInformationFile =
        reinterpret_cast<os::NtQueryInformationFile_fn>(os::GetProcAddress(ntdll, "NtQueryInformationFile"));
    Run.RtlNtStatusToDosError =
        reinterpret_cast<os::RtlNtStatusToDosError_fn>(os::GetProcAddress(ntdll, "RtlNtStatusToDosError"));
    EnablePrivilege("SeBackupPrivilege");
    EnablePrivilege("SeTcbPrivilege");
    EnablePrivilege("SeSecurityPrivilege");

    Run.ListedCount = 0;
    Run.ListedBytes = 0;
    Run.AllBytes = 0;
    for (ExclusionEntry& entry : Run.Exclusions.Entries) {
        entry.HitCount = 0;
        entry.ByteSum = 0;
    }

    if (Run.TargetDir.empty() || Run.TargetDir.back() != u'\\') Run.TargetDir.push_back(u'\\');
    Run.TargetDisplay = FitFor(Run.TargetDir, TargetDisplayCapacity);
    if (!VolumeKnowsStreams()) return;
    Report().Heading();

    const bool unc = Run.TargetDir.rfind(u"\\\\", 0) == 0;
    const std::u16string longForm = unc ? u"\\\\?\\UNC" + Run.TargetDir.substr(1) : u"\\\\?\\" + Run.TargetDir;
    const std::u16string longPath = FitFor(longForm, WidePathCapacity);
    std::memcpy(Run.TargetLong.Text, longPath.c_str(), (longPath.size() + 1) * sizeof(char16_t));

    WalkDirectory(Run.TargetLong, Run.TargetDisplay.c_str(), true);
    PrintSummary();
}

// The report's last line, in the report's form; standard error has it as text.
void ReportFatal(const char* message, bool toStandardError) {
    const std::string line = FatalLine(message);
    if (os::WriteStandardOutput(line.data(), line.size())) os::FlushStandardOutput();
    if (toStandardError) {
        const std::string text = std::string(message) + "\r\n";
        os::WriteStandardError(text.data(), text.size());
    }
}

}  // namespace

int RunProgram() {
    try {
        Scan();
        // The report is complete only once the last of it is written.
        if (os::FlushStandardOutput()) return 0;
        // Joins a failed flush with failed writes in the handler just below.
        throw OutputFailure{};
    } catch (const OutputFailure&) {
        ReportFatal("Error writing to standard output", true);
    } catch (const std::exception& failure) {
        ReportFatal(failure.what(), false);
    }
    return 1;
}
