#include "dido.h"
#include "front/current_directory.h"
#include "platform/platform.h"
#include "report.h"
#include "wide_path.h"

#include <memory>
#include <vector>

namespace {

const char* const UsageText[] = {
    "",
    "Usage: DIDO [Directory] [/S] [/D] [/A] [/Xname]",
    "  Directory: directory to scan, current if ommitted",
    "  /S     include Subdirectories",
    "  /D     Debug DIDO ;-)",
    "  /V     Verbose error reports",
    "  /A     give a summary of All bytes used in the scanned directories",
    "         (All files and directories are considered as uncompressed",
    "         and all security decriptions are skipped",
    "         for calculating this number!)",
    "  /Xname eXclude any ADS \"name\"",
    "  /Pfile read Parameters from \"file\"",
    "  /J     the report as JSON Lines, one object per line",
    "  /H     with /J: the SHA-256 of each stream's data (Hash)",
};

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// The flag options: the letters a parameter that sets one begins with, and
// the word the usage text spells it with, upper-cased. An option is known by
// its first letters, so every beginning of its word is that option as the
// usage text spells it (/S, /SUB, /SUBDIRECTORIES).
struct FlagOption {
    const char* letters;
    std::string_view word;
    bool RunState::*flag;
};

constexpr FlagOption FlagOptions[] = {
    {"/S", "/SUBDIRECTORIES", &RunState::FlagS}, {"/A", "/ALL", &RunState::FlagA},
    {"/V", "/VERBOSE", &RunState::FlagV},        {"/CEF", "/CEF", &RunState::FlagCEF},
    {"/D", "/DEBUG", &RunState::FlagD},          {"/J", "/JSON", &RunState::FlagJ},
    {"/H", "/HASH", &RunState::FlagH},
};

const FlagOption* FlagOptionOf(const std::string& upper) {
    for (const FlagOption& option : FlagOptions) {
        if (StartsWith(upper, option.letters)) return &option;
    }
    return nullptr;
}

// A parameter that begins with a flag option's letters but is not that
// option as the usage text spells it, and that the system takes for a path:
// on Linux, /srv/share, /var or /home names that directory, never /S, /V or
// /H. /P and /X always take the rest of the parameter as their value.
bool IsPathBeginningLikeAFlag(const FlagOption& option, const Parameter& parameter, const std::string& upper) {
    return !option.word.starts_with(upper) && os::ParameterIsLinuxPath(parameter.wide);
}

void AddExclusion(const std::string& upper) {
    Run.FlagX = true;
    ExclusionTable& table = Run.Exclusions;
    if (table.Count >= ExclusionCapacity) {
        ReportMessage("You can not exclude more than " + std::to_string(ExclusionCapacity) + " ADS");
        Run.StopRequested = true;
        return;
    }
    table.Entries[table.Count].Name = upper.substr(2);
    ++table.Count;
}

// The directory is tested, and taken, in its wide form: 8-bit text would
// name another directory where the code page lacks one of its characters.
void TestDirectory(const Parameter& parameter) {
    if (Run.DirectoryGiven) {
        ReportMessage("Too much parameters, for help type DIDO /?");
        Run.StopRequested = true;
        return;
    }
    Run.TargetGiven = parameter.wide;
    Run.TargetDir = parameter.wide;
    const std::u16string remembered = CurrentDirectory();
    const os::DWORD result =
        os::WithoutRedirection([&] { return os::SetCurrentDirectoryW(parameter.wide.c_str()); }) ? 0 : os::GetLastError();
    Run.TargetDir = CurrentDirectory();
    if (!os::WithoutRedirection([&] { return os::SetCurrentDirectoryW(remembered.c_str()); })) {
        throw Failure("Could not return to the directory " + ToDisplayName(remembered));
    }
    if (result == 0) {
        Run.DirectoryGiven = true;
    } else if (result == os::ERROR_UNRECOGNIZED_MEDIA) {
        ReportMessage("Could not read " + parameter.text + ": the format of its disk image is not one DIDO reads");
        Run.StopRequested = true;
    } else {
        ReportMessage("Could not find directory " + parameter.text);
        Run.StopRequested = true;
    }
}

// The full names of the parameter files being read, outermost first.
std::vector<std::string> FilesBeingRead;

// Every file being read holds a level of the stack; a chain of files that
// each name the next ends here rather than exhausting it.
constexpr std::size_t NestingLimit = 64;

// Files that name each other are read again along every order in which they
// can nest (twelve such files would take half a billion readings): a run
// reads parameter files this many times at most.
constexpr std::uint32_t ReadingLimit = 4096;

// Marks a file as being read for as long as it is.
struct BeingRead {
    explicit BeingRead(const std::string& fullName) { FilesBeingRead.push_back(fullName); }
    ~BeingRead() { FilesBeingRead.pop_back(); }
};

struct FileHandle {
    os::HANDLE handle;
    ~FileHandle() {
        if (handle != os::INVALID_HANDLE_VALUE) os::CloseHandle(handle);
    }
};

// A line that is not empty, to ParseParameter.
void HandLine(const std::string& line) {
    if (!line.empty()) ParseParameter({line, os::ParameterTextToWide(line)});
}

// Hands every line of the open file to ParseParameter. A line ends at CR (a
// LF right behind it belongs to the line end); code 26 ends the file.
void ReadLines(os::HANDLE file) {
    std::string line;
    bool afterCarriageReturn = false;
    char buffer[4096];
    for (;;) {
        os::DWORD got = 0;
        if (!os::ReadFile(file, buffer, sizeof buffer, &got)) throw Failure("read failed");
        if (got == 0) break;
        for (os::DWORD i = 0; i < got; ++i) {
            const char c = buffer[i];
            if (c == 26) {
                HandLine(line);
                return;
            }
            if (c == '\n' && afterCarriageReturn) {
                afterCarriageReturn = false;
                continue;
            }
            afterCarriageReturn = c == '\r';
            if (c == '\r') {
                HandLine(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
    }
    HandLine(line);
}

}  // namespace

void ParseParameter(const Parameter& parameter) {
    if (parameter.text == "/?") {
        for (const char* line : UsageText) ReportMessage(line);
        for (const std::string& line : os::UsageNotes()) ReportMessage(line);
        Run.StopRequested = true;
        return;
    }
    const std::string upper = UpperAscii(parameter.text);
    if (const FlagOption* option = FlagOptionOf(upper)) {
        if (IsPathBeginningLikeAFlag(*option, parameter, upper)) {
            TestDirectory(parameter);
        } else {
            Run.*option->flag = true;
        }
    } else if (StartsWith(upper, "/X")) {
        AddExclusion(upper);
    } else if (StartsWith(upper, "/P")) {
        ReadParameterFile(parameter.text.substr(2));
    } else {
        TestDirectory(parameter);
    }
}

void ReadParameterFile(const std::string& name) {
    // A name with a wildcard would find files, but it names none.
    os::WIN32_FIND_DATAA found;
    const bool wildcard = name.find_first_of("*?") != std::string::npos;
    const os::HANDLE search = wildcard ? os::INVALID_HANDLE_VALUE
                                       : os::WithoutRedirection([&] { return os::FindFirstFileA(name.c_str(), &found); });
    const bool exists = search != os::INVALID_HANDLE_VALUE && (found.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) == 0;
    if (search != os::INVALID_HANDLE_VALUE) os::FindClose(search);
    if (!exists) {
        ReportMessage("Could not open parameter file " + name);
        Run.StopRequested = true;
        return;
    }
    const std::string fullName = FullPathName(name);
    for (const std::string& open : FilesBeingRead) {
        if (open == fullName) {
            ReportMessage("Parameter file is already being read: " + name);
            Run.StopRequested = true;
            return;
        }
    }
    if (FilesBeingRead.size() >= NestingLimit || Run.ParameterFilesRead >= ReadingLimit) {
        ReportMessage("Parameter files are nested too deeply: " + name);
        Run.StopRequested = true;
        return;
    }
    ++Run.ParameterFilesRead;
    BeingRead reading(fullName);
    try {
        FileHandle file{os::WithoutRedirection([&] {
            return os::CreateFileA(name.c_str(), os::GENERIC_READ, os::FILE_SHARE_READ, nullptr, os::OPEN_EXISTING,
                                   os::FILE_ATTRIBUTE_NORMAL, nullptr);
        })};
        if (file.handle == os::INVALID_HANDLE_VALUE) throw Failure("open failed");
        ReadLines(file.handle);
    } catch (const std::exception&) {
        ReportMessage("Could not read from parameter file " + name);
        Run.StopRequested = true;
    }
}
