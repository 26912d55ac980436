#include "dido.h"
#include "platform/platform.h"
#include "report.h"

#include <cstring>
#include <iterator>
#include <memory>

namespace {

// What one level of the walk keeps for its whole call. It lives on the heap,
// so that a deep tree cannot exhaust the stack.
struct Level {
    WidePath workingLong;
    WidePath childDisplay;
    os::WIN32_FIND_DATAW found;
};

struct SearchHandle {
    os::HANDLE handle = os::INVALID_HANDLE_VALUE;
    ~SearchHandle() {
        if (handle != os::INVALID_HANDLE_VALUE) os::FindClose(handle);
    }
};

// Runs one step of an entry; a failure writes the step's line and goes on.
template <typename Step>
void GuardedStep(const char* line, Step step) {
    try {
        step();
    } catch (const std::exception&) {
        WriteLine(line);
        throw;
    }
}

// A find record's names end within their fields, whatever the system left.
void TerminateNames(os::WIN32_FIND_DATAW& found) {
    found.cFileName[std::size(found.cFileName) - 1] = 0;
    found.cAlternateFileName[std::size(found.cAlternateFileName) - 1] = 0;
}

void VisitEntry(const WidePath& longPath, const char16_t* displayPath, Level& level, bool isDirectory) {
    const os::WIN32_FIND_DATAW& found = level.found;
    GuardedStep("Error 7001", [&] {
        const char16_t* name = found.cFileName;
        if (PlainNarrow(found.cFileName) == ".." && found.cAlternateFileName[0] != 0) name = found.cAlternateFileName;
        JoinPath(longPath.Text, name, level.workingLong);
        JoinPath(displayPath, found.cFileName, level.childDisplay);
    });
    if (!isDirectory) {
        GuardedStep("Error 7002", [&] { ListFileStreams(level.workingLong, level.childDisplay); });
        return;
    }
    GuardedStep("Error 7003", [&] {
        AppendText(level.workingLong, "\\", WidePathCapacity);
        AppendText(level.childDisplay, "\\", WidePathCapacity);
    });
    GuardedStep("Error 7004", [&] { ListDirectoryStreams(level.workingLong, level.childDisplay.Text); });
    GuardedStep("Error 7005", [&] {
        if ((found.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0 && Run.FlagS) {
            WalkDirectory(level.workingLong, level.childDisplay.Text, false);
        }
    });
}

}  // namespace

void WalkDirectory(const WidePath& longPath, const char16_t* displayPath, bool listOwnStreams) {
    // Without memory for its buffers the level cannot begin; that failure goes
    // to the caller's guard of the descent.
    const auto level = std::make_unique<Level>();
    WidePath& working = level->workingLong;
    try {
        SearchHandle search;
        std::memcpy(working.Text, longPath.Text, sizeof working.Text);
        if (listOwnStreams) ListDirectoryStreams(longPath, displayPath);
        AppendText(working, "*", WidePathCapacity);
        search.handle = os::FindFirstFileW(working.Text, &level->found);
        if (search.handle == os::INVALID_HANDLE_VALUE) return;
        do {
            TerminateNames(level->found);
            const bool isDirectory = (level->found.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isDirectory) {
                const std::string name = PlainNarrow(level->found.cFileName);
                if (name == "." || name == "..") continue;
            }
            try {
                VisitEntry(longPath, displayPath, *level, isDirectory);
            } catch (const std::exception&) {
                WriteLine("Could not open \"" + PlainWithoutPrefix(working.Text) + "\" !");
                Run.ErrorSeen = true;
            }
        } while (os::FindNextFileW(search.handle, &level->found));
        // Any failure but the end of the entries also ends this directory: the
        // search is not retried and no entry is handled twice.
    } catch (const std::exception&) {
        WriteLine("Error 7101: " + PlainNarrow(working.Text));
    }
}
