// Writing the report, and the failures that end a run.
//
// The listers, the walk and the front end tell the report what they find, as
// events; one writer turns them into the report: the text for people (the
// default) or JSON Lines for tools (/J). Every rule of how a line reads lives
// in its writer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

// A write to standard output failed. It is not a std::exception on purpose:
// the guards of the walk absorb std::exception failures, and a report that
// cannot be written ends the run at once (exit code 1).
struct OutputFailure {};

// A failure raised by DIDO itself (a missing entry point, a directory that
// cannot be restored, ...).
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --- Events ------------------------------------------------------------------

enum class StreamOwner { File, Directory, EncryptedFile };

struct StreamContents;

// A stream listed.
struct StreamEvent {
    StreamOwner owner;
    // The path its line shows: a file's or directory's display path (a
    // directory's with its backslash), an encrypted file's long path.
    std::u16string_view path;
    // The stream's full name as the system gives it (":name:$DATA"); from a
    // raw export less its ":$DATA" (":name").
    std::u16string_view name;
    std::int64_t size;
    // The long path of the file or directory the stream belongs to, through
    // which its data can be read (zero-terminated).
    const char16_t* longPath;
    // Under /H: what was read of its data (none for an encrypted file's).
    const StreamContents* contents = nullptr;
};

// The stream name of a file's full name ":name:$DATA": empty for the main
// stream "::$DATA" and for full names of seven characters or fewer.
inline std::u16string_view StreamNameOf(std::u16string_view fullName) {
    return fullName.size() > 7 ? fullName.substr(1, fullName.size() - 7) : std::u16string_view();
}

// What failed. The first group are the system's failures, with its error
// code; the others are DIDO's own, with DIDO's code or none.
enum class FailedStep {
    Opening,              // the file or directory could not be opened
    ListingDirectory,     // its entries could not be listed; the path is the search pattern
    ReadingStreamList,    // a file's stream list could not be read, or is malformed (13)
    ReadingBackupStream,  // a directory's backup stream, likewise
    ReadingRawExport,     // an encrypted file's raw export, likewise
    ReadingStreamData,    // under /H, a stream's data could not be read
    PathTooLong,          // the entry's path would exceed the capacity (206)
    ReadingFile,          // a failure inside the file's lister (no code)
    ReadingDirectory,     // a failure inside the directory's lister (no code)
    WalkingDirectory,     // a failure inside the walk of a directory (7101)
    VisitingEntry,        // a failure while an entry was visited (no code), after its step's event
    JoiningPaths,         // the steps of a visit: 7001
    ListingFile,          // 7002
    ExtendingPaths,       // 7003
    ListingDirectoryStreams,  // 7004
    WalkingSubdirectory,  // 7005
    ExtendingPath,        // a path could not be extended (7201)
};

struct ErrorEvent {
    FailedStep failed;
    std::uint32_t code = 0;         // the system's code for the first group
    std::u16string_view path;       // as the line shows it; empty for the steps
    std::u16string_view stream{};   // the stream's full name, for ReadingStreamData
};

// The disk's figures for /A, where the system gave them.
struct DiskSpace {
    std::uint64_t availableToCaller = 0;
    std::uint64_t total = 0;
    std::uint64_t totalFree = 0;
};

// --- Writers -----------------------------------------------------------------

class ReportWriter {
public:
    virtual ~ReportWriter() = default;
    // Once the parameters are read: the banner, or the run's object.
    virtual void Begin() = 0;
    // A line of DIDO's about the parameters or the volume, before the scan,
    // or the line of a failure that ends the run: its bytes.
    virtual std::string MessageLine(std::string_view line) = 0;
    // The scan begins: the heading of the listing.
    virtual void Heading() = 0;
    // Under /D, before a file or directory is opened.
    virtual void Checking(std::u16string_view longPath) = 0;
    virtual void Stream(const StreamEvent& stream) = 0;
    virtual void Error(const ErrorEvent& error) = 0;
    // The run's figures (RunState); disk is null when /A was not asked or
    // the system did not answer.
    virtual void Summary(const DiskSpace* disk) = 0;
};

// The writer the parameters ask for (text, or JSON Lines under /J). Until
// BeginReport messages are kept and the writer is not chosen; a step run
// on its own, outside a run, reports to the text writer.
void ReportMessage(std::string line);
void BeginReport();
ReportWriter& Report();
void ResetReport();  // a run begins: no writer, no message kept
// The line that ends a run a failure broke off, as the report writes it.
std::string FatalLine(std::string_view message);

// The events the listers and the walk raise; every error marks the summary.
// Under /H a stream's data is read and hashed before its event is written
// (an encrypted file's is not: its export is ciphertext); data that cannot
// be read is an error of its own, right after the stream.
void ReportStream(const StreamEvent& stream);
void ReportError(const ErrorEvent& error);
inline void ReportOpenError(std::uint32_t code, FailedStep failed, std::u16string_view path) {
    ReportError({failed, code, path});
}

// A long path less its first four units (the "\\?\" of the long form), as
// error lines show it.
std::u16string_view WithoutPrefix(const char16_t* longPath);

// --- Writing -----------------------------------------------------------------

// Write to standard output; both throw OutputFailure when the write fails.
void WriteText(std::string_view text);
void WriteLine(std::string_view text);  // text and CR LF

// The number in decimal, right-aligned in ten columns; longer numbers whole.
std::string TenWide(std::int64_t number);

// ASCII letters a to z upper-cased, every other byte unchanged.
std::string UpperAscii(std::string text);

// The system's text for an error code: FormatMessage into 256 bytes, with
// trailing spaces, control characters and periods removed.
std::string SystemMessageText(std::uint32_t code);

// The writers (text_report.cpp, json_report.cpp).
ReportWriter& TextReport();
ReportWriter& JsonReport();
