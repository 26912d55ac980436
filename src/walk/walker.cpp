#include "dido.h"
#include "platform/platform.h"
#include "report.h"

#include <cstring>
#include <iterator>
#include <memory>

namespace {

// What the whole walk shares, on the heap and taken once: the long path and
// the display path of the entry at hand, which grow by a name on the way down
// and shrink back on the way up, and the find record, which a level reads
// only until it asks for its next entry. A level of its own keeps just its
// search handle and where its directory's paths end, so that memory does not
// grow with the depth of the tree.
struct Walk {
    WidePath longPath;
    WidePath displayPath;
    os::WIN32_FIND_DATAW found;
};

// One directory of the walk: its paths are the first units of the shared
// ones, up to and with their trailing backslash.
struct Directory {
    std::size_t longEnd;
    std::size_t displayEnd;
};

struct SearchHandle {
    os::HANDLE handle = os::INVALID_HANDLE_VALUE;
    ~SearchHandle() {
        if (handle != os::INVALID_HANDLE_VALUE) os::FindClose(handle);
    }
};

// Cuts the shared paths back to a directory's own on every way out of its
// level, as if the level had worked on copies of its own.
struct PathsRestored {
    Walk& walk;
    Directory directory;
    ~PathsRestored() {
        walk.longPath.Text[directory.longEnd] = 0;
        walk.displayPath.Text[directory.displayEnd] = 0;
    }
};

// Runs one step of an entry; a failure reports the step and goes on.
template <typename Step>
void GuardedStep(FailedStep failed, Step step) {
    try {
        step();
    } catch (const std::exception&) {
        ReportError({failed, 0, {}});
        throw;
    }
}

// A find record's names end within their fields, whatever the system left.
void TerminateNames(os::WIN32_FIND_DATAW& found) {
    found.cFileName[std::size(found.cFileName) - 1] = 0;
    found.cAlternateFileName[std::size(found.cAlternateFileName) - 1] = 0;
}

bool IsDotEntry(const char16_t* name) {
    return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// An entry whose path does not fit the capacity: the error line that its
// lister gives, for the path the entry has (a file's long path less its
// prefix, a directory's display path).
void ReportPathTooLong(Walk& walk, Directory directory, const char16_t* longName, bool isDirectory) {
    walk.longPath.Text[directory.longEnd] = 0;
    walk.displayPath.Text[directory.displayEnd] = 0;
    const std::u16string path = isDirectory ? std::u16string(walk.displayPath.Text) + walk.found.cFileName + u"\\"
                                            : std::u16string(WithoutPrefix(walk.longPath.Text)) + longName;
    ReportOpenError(os::ERROR_FILENAME_EXCED_RANGE, FailedStep::PathTooLong, path);
}

void WalkEntries(Walk& walk, Directory directory);

void VisitEntry(Walk& walk, Directory directory, bool isDirectory) {
    const os::WIN32_FIND_DATAW& found = walk.found;
    bool fits = false;
    const char16_t* longName = found.cFileName;
    GuardedStep(FailedStep::JoiningPaths, [&] {
        if (PlainNarrow(found.cFileName) == ".." && found.cAlternateFileName[0] != 0) longName = found.cAlternateFileName;
        walk.longPath.Text[directory.longEnd] = 0;
        walk.displayPath.Text[directory.displayEnd] = 0;
        fits = JoinPath(walk.longPath.Text, longName, walk.longPath) &&
               JoinPath(walk.displayPath.Text, found.cFileName, walk.displayPath);
    });
    if (!fits) return ReportPathTooLong(walk, directory, longName, isDirectory);
    if (!isDirectory) {
        GuardedStep(FailedStep::ListingFile, [&] { ListFileStreams(walk.longPath, walk.displayPath); });
        return;
    }
    GuardedStep(FailedStep::ExtendingPaths, [&] {
        AppendText(walk.longPath, "\\", WidePathCapacity);
        AppendText(walk.displayPath, "\\", WidePathCapacity);
    });
    GuardedStep(FailedStep::ListingDirectoryStreams, [&] { ListDirectoryStreams(walk.longPath, walk.displayPath.Text); });
    GuardedStep(FailedStep::WalkingSubdirectory, [&] {
        if ((found.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0 && Run.FlagS) {
            WalkEntries(walk, Directory{WideLength(walk.longPath.Text), WideLength(walk.displayPath.Text)});
        }
    });
}

// A search that failed: the error line with the search pattern, its long
// path less the prefix, as the file lister shows a path it could not open.
void ReportSearchFailure(Walk& walk, Directory directory, os::DWORD code) {
    walk.longPath.Text[directory.longEnd] = 0;
    ReportOpenError(code, FailedStep::ListingDirectory, std::u16string(WithoutPrefix(walk.longPath.Text)) + u"*");
}

// Visits the entries of the directory whose paths the shared ones hold.
void WalkEntries(Walk& walk, Directory directory) {
    const PathsRestored restored{walk, directory};
    try {
        SearchHandle search;
        AppendText(walk.longPath, "*", WidePathCapacity);
        if (WideLength(walk.longPath.Text) == directory.longEnd) {
            return ReportSearchFailure(walk, directory, os::ERROR_FILENAME_EXCED_RANGE);
        }
        search.handle = os::WithoutRedirection([&] { return os::FindFirstFileW(walk.longPath.Text, &walk.found); });
        if (search.handle == os::INVALID_HANDLE_VALUE) {
            // A directory without entries, not even "." and "..", is no failure.
            const os::DWORD code = os::GetLastError();
            if (code != os::ERROR_FILE_NOT_FOUND && code != os::ERROR_NO_MORE_FILES) {
                ReportSearchFailure(walk, directory, code);
            }
            return;
        }
        do {
            TerminateNames(walk.found);
            const bool isDirectory = (walk.found.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (isDirectory && IsDotEntry(walk.found.cFileName)) continue;
            try {
                VisitEntry(walk, directory, isDirectory);
            } catch (const std::exception&) {
                ReportError({FailedStep::VisitingEntry, 0, WithoutPrefix(walk.longPath.Text)});
            }
        } while (os::FindNextFileW(search.handle, &walk.found));
        // Any failure but the end of the entries ends this directory with its
        // line: the search is not retried and no entry is handled twice.
        const os::DWORD code = os::GetLastError();
        if (code != os::ERROR_NO_MORE_FILES) ReportSearchFailure(walk, directory, code);
    } catch (const std::exception&) {
        // The rest of the directory is lost: the summary says so.
        ReportError({FailedStep::WalkingDirectory, 0, walk.longPath.Text});
    }
}

}  // namespace

void WalkDirectory(const WidePath& longPath, const char16_t* displayPath, bool listOwnStreams) {
    std::unique_ptr<Walk> walk;
    try {
        walk = std::make_unique_for_overwrite<Walk>();
    } catch (const std::exception&) {
        // Without its state the walk cannot begin: a failure of this level.
        ReportError({FailedStep::VisitingEntry, 0, WithoutPrefix(longPath.Text)});
        return;
    }
    const Directory directory{WideLength(longPath.Text), WideLength(displayPath, WidePathCapacity)};
    std::memcpy(walk->longPath.Text, longPath.Text, directory.longEnd * sizeof(char16_t));
    std::memcpy(walk->displayPath.Text, displayPath, directory.displayEnd * sizeof(char16_t));
    walk->longPath.Text[directory.longEnd] = 0;
    walk->displayPath.Text[directory.displayEnd] = 0;
    try {
        if (listOwnStreams) ListDirectoryStreams(longPath, displayPath);
    } catch (const std::exception&) {
        ReportError({FailedStep::WalkingDirectory, 0, walk->longPath.Text});
        return;
    }
    WalkEntries(*walk, directory);
}
