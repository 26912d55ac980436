#include "dido.h"
#include "platform/platform.h"
#include "report.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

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
void ReportPathTooLong(Walk& walk, Directory directory, std::u16string_view longName, bool isDirectory) {
    walk.longPath.Text[directory.longEnd] = 0;
    walk.displayPath.Text[directory.displayEnd] = 0;
    const std::u16string path = isDirectory ? std::u16string(walk.displayPath.Text) + walk.found.cFileName + u"\\"
                                            : std::u16string(WithoutPrefix(walk.longPath.Text)).append(longName);
    ReportOpenError(os::ERROR_FILENAME_EXCED_RANGE, FailedStep::PathTooLong, path);
}

// Visits one entry; for a directory to be walked, gives the ends of its
// paths in `into` and returns true.
bool VisitEntry(Walk& walk, Directory directory, bool isDirectory, Directory& into) {
    const os::WIN32_FIND_DATAW& found = walk.found;
    bool fits = false;
    const std::u16string_view name(found.cFileName, WideLength(found.cFileName, std::size(found.cFileName)));
    std::u16string_view longName = name;
    Directory entry{};  // where the entry's paths end
    GuardedStep(FailedStep::JoiningPaths, [&] {
        if (PlainNarrow(name.data(), name.size()) == ".." && found.cAlternateFileName[0] != 0) {
            longName = {found.cAlternateFileName, WideLength(found.cAlternateFileName, std::size(found.cAlternateFileName))};
        }
        fits = JoinPath({walk.longPath.Text, directory.longEnd}, longName, walk.longPath) &&
               JoinPath({walk.displayPath.Text, directory.displayEnd}, name, walk.displayPath);
        entry = Directory{directory.longEnd + longName.size(), directory.displayEnd + name.size()};
    });
    if (!fits) {
        ReportPathTooLong(walk, directory, longName, isDirectory);
        return false;
    }
    if (!isDirectory) {
        GuardedStep(FailedStep::ListingFile, [&] { ListFileStreams(walk.longPath, walk.displayPath); });
        return false;
    }
    GuardedStep(FailedStep::ExtendingPaths, [&] {
        entry.longEnd = AppendText(walk.longPath, entry.longEnd, "\\", WidePathCapacity);
        entry.displayEnd = AppendText(walk.displayPath, entry.displayEnd, "\\", WidePathCapacity);
    });
    GuardedStep(FailedStep::ListingDirectoryStreams, [&] { ListDirectoryStreams(walk.longPath, walk.displayPath.Text); });
    bool enter = false;
    GuardedStep(FailedStep::WalkingSubdirectory, [&] {
        enter = (found.dwFileAttributes & os::FILE_ATTRIBUTE_REPARSE_POINT) == 0 && Run.FlagS;
        if (enter) into = entry;
    });
    return enter;
}

// A search that failed: the error line with the search pattern, its long
// path less the prefix, as the file lister shows a path it could not open.
void ReportSearchFailure(Walk& walk, Directory directory, os::DWORD code) {
    walk.longPath.Text[directory.longEnd] = 0;
    ReportOpenError(code, FailedStep::ListingDirectory, std::u16string(WithoutPrefix(walk.longPath.Text)) + u"*");
}

// A directory whose walk failed on its own: the rest of it is lost, and the
// summary says so.
void ReportWalkFailure(Walk& walk) { ReportError({FailedStep::WalkingDirectory, 0, walk.longPath.Text}); }

// A directory being walked: its search, which holds the entry at hand in the
// shared find record until it is asked for the next.
struct Level {
    Directory directory{};
    SearchHandle search;
};

// Starts the search of the directory whose paths the shared ones hold, with
// its first entry in the find record; false when it has none to visit.
bool StartSearch(Walk& walk, Level& level) {
    const Directory directory = level.directory;
    try {
        if (AppendText(walk.longPath, directory.longEnd, "*", WidePathCapacity) == directory.longEnd) {
            ReportSearchFailure(walk, directory, os::ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        level.search.handle = os::WithoutRedirection([&] { return os::FindFirstFileW(walk.longPath.Text, &walk.found); });
        if (level.search.handle == os::INVALID_HANDLE_VALUE) {
            // A directory without entries, not even "." and "..", is no failure.
            const os::DWORD code = os::GetLastError();
            if (code != os::ERROR_FILE_NOT_FOUND && code != os::ERROR_NO_MORE_FILES) {
                ReportSearchFailure(walk, directory, code);
            }
            return false;
        }
        return true;
    } catch (const std::exception&) {
        ReportWalkFailure(walk);
        return false;
    }
}

// Moves the search to its next entry; false at its end. Any failure but the
// end of the entries ends the directory with its line: the search is not
// retried and no entry is handled twice.
bool NextEntry(Walk& walk, Level& level) {
    try {
        if (os::FindNextFileW(level.search.handle, &walk.found)) return true;
        const os::DWORD code = os::GetLastError();
        if (code != os::ERROR_NO_MORE_FILES) ReportSearchFailure(walk, level.directory, code);
    } catch (const std::exception&) {
        ReportWalkFailure(walk);
    }
    return false;
}

// Visits the entries of the directory whose paths the shared ones hold, and
// of every directory below it, depth first. The levels are kept on the heap,
// not in nested calls: a tree as deep as a path may be goes no deeper into
// the stack than its top.
void WalkEntries(Walk& walk, Directory top) {
    std::vector<std::unique_ptr<Level>> levels;
    // Cuts the shared paths back to a directory's own on every way out of
    // its level, as if the level had worked on copies of its own.
    auto leave = [&] {
        const Directory directory = levels.back()->directory;
        levels.pop_back();
        walk.longPath.Text[directory.longEnd] = 0;
        walk.displayPath.Text[directory.displayEnd] = 0;
    };
    auto enter = [&](Directory directory) {
        try {
            levels.push_back(std::make_unique<Level>());
        } catch (const std::exception&) {
            ReportWalkFailure(walk);
            return;
        }
        levels.back()->directory = directory;
        if (!StartSearch(walk, *levels.back())) leave();
    };
    enter(top);
    while (!levels.empty()) {
        Level& level = *levels.back();
        TerminateNames(walk.found);
        const bool isDirectory = (walk.found.dwFileAttributes & os::FILE_ATTRIBUTE_DIRECTORY) != 0;
        Directory below{};
        bool walkBelow = false;
        if (!isDirectory || !IsDotEntry(walk.found.cFileName)) {
            try {
                walkBelow = VisitEntry(walk, level.directory, isDirectory, below);
            } catch (const std::exception&) {
                ReportError({FailedStep::VisitingEntry, 0, WithoutPrefix(walk.longPath.Text)});
            }
        }
        if (walkBelow) {
            const std::size_t depth = levels.size();
            enter(below);
            if (levels.size() > depth) continue;  // its first entry is in the find record
        }
        // The next entry: of this directory, or of the first one above whose
        // walk goes on.
        while (!levels.empty() && !NextEntry(walk, *levels.back())) leave();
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
