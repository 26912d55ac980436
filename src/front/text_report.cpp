// The text report, for people: 8-bit text in the ANSI code page, every line
// ended by CR LF.
#include "dido.h"
#include "report.h"
#include "wide_path.h"

namespace {

const char* const Banner[] = {
    "",
    "DIDO version " DIDO_VERSION,
    "Copyright (c) 2026 the DIDO developers",
    "This program lists files with alternate data streams (ADS)",
    "Use DIDO on your own risk!",
};

// Every name and path of a line prints through the display functions of
// wide_path.h (ToDisplayName, DisplayStreamName): no control character of a
// name reaches the report.

std::string TenWideSigned(std::uint64_t value) { return TenWide(static_cast<std::int64_t>(value)); }

// The error line of a failure inside DIDO, or the empty text for the system's.
std::string OwnFailureLine(const ErrorEvent& error) {
    switch (error.failed) {
    case FailedStep::ReadingFile: return "Exception reading file " + ToDisplayName(error.path);
    case FailedStep::ReadingDirectory: return "Exception reading directory " + ToDisplayName(error.path);
    case FailedStep::WalkingDirectory: return "Error 7101: " + ToDisplayName(error.path);
    case FailedStep::VisitingEntry: return "Could not open \"" + ToDisplayName(error.path) + "\" !";
    case FailedStep::JoiningPaths: return "Error 7001";
    case FailedStep::ListingFile: return "Error 7002";
    case FailedStep::ExtendingPaths: return "Error 7003";
    case FailedStep::ListingDirectoryStreams: return "Error 7004";
    case FailedStep::WalkingSubdirectory: return "Error 7005";
    case FailedStep::ExtendingPath: return "Error 7201 ";
    // The empty text tells Error to build the line from the system's error code instead.
    default: return {};
    }
}

// A stream's name as its line shows it behind the path: the full name less
// its first character and ":$DATA", behind a colon; a directory's record name
// less ":$DATA"; a raw export's name whole.
std::string ShownName(const StreamEvent& stream) {
    // Only this view is shortened below; the event keeps its full name.
    std::u16string_view name = stream.name;
    switch (stream.owner) {
    case StreamOwner::File: return ":" + DisplayStreamName(StreamNameOf(name));
    // Six characters are the length of ":$DATA": ":note:$DATA" becomes ":note". A name of six
    // characters or fewer becomes empty, since removing more than the view holds is undefined.
    case StreamOwner::Directory: name.remove_suffix(name.size() > 6 ? 6 : name.size()); break;
    case StreamOwner::EncryptedFile: break;
    }
    return DisplayStreamName(name);
}

// Turns each report event into text lines and writes them at once. It keeps no state of its own:
// totals, flags and the target directory are read from Run at the time of the call, so Summary
// must come after the walk has finished.
class TextWriter final : public ReportWriter {
public:
    void Begin() override {
        for (const char* line : Banner) WriteLine(line);
    }

    // Only builds the line, so that ReportMessage can write it and FatalLine can hand it to a
    // caller that does its own writing.
    std::string MessageLine(std::string_view line) override { return DisplayText(line) + "\r\n"; }

    void Heading() override {
        // The target already ends in a backslash here, because Scan appends one before it asks for
        // the heading.
        WriteText("\r\nScanning directory " + ToDisplayName(Run.TargetDir));
        if (Run.FlagS) WriteText(" with subdirectories");
        WriteText("\r\n\r\n");
        WriteLine("      size  ADS in file");
        WriteLine("----------  ---------------------------------");
    }

    void Checking(std::u16string_view longPath) override { WriteLine("Checking " + ToDisplayName(longPath)); }

    void Stream(const StreamEvent& stream) override {
        // The size takes at least ten columns to stand under the heading: 1234 bytes in stream
        // note of C:\a.txt print as six spaces, 1234, two spaces and C:\a.txt:note.
        WriteLine(TenWide(stream.size) + "  " + ToDisplayName(stream.path) + ShownName(stream));
    }

    void Error(const ErrorEvent& error) override {
        std::string line = OwnFailureLine(error);
        if (line.empty()) {
            line = "Error " + std::to_string(error.code) + " opening " + ToDisplayName(error.path);
            // The system's text is added only under /V and only to lines with a system error code;
            // the failures named by OwnFailureLine have none to explain.
            if (Run.FlagV) line += ": " + SystemMessageText(error.code);
        }
        WriteLine(line);
    }

    void Summary(const DiskSpace* disk) override {
        // ReportError sets this flag after any error, since an entry that failed may be absent
        // from the totals below.
        if (Run.ErrorSeen) {
            WriteLine("");
            WriteLine("The following summary might be incorrect because there was at least one error!");
        }
        WriteLine("");
        WriteLine(TenWideSigned(Run.ListedBytes) + " bytes in " +
                  std::to_string(static_cast<std::int32_t>(Run.ListedCount)) + " ADS listed");
        if (Run.FlagX) {
            // Only the first Count entries of the table are filled. Each /X option adds one, so
            // the lines come in the order in which the options were read.
            for (int i = 0; i < Run.Exclusions.Count; ++i) {
                const ExclusionEntry& entry = Run.Exclusions.Entries[i];
                WriteLine(TenWideSigned(entry.ByteSum) + " bytes in " +
                          std::to_string(static_cast<std::int32_t>(entry.HitCount)) + " ADS with the name " + DisplayStreamName(PlainWide(entry.Name)) +
                          " skipped");
            }
        }
        if (!Run.FlagA) return;
        std::string used = TenWideSigned(Run.AllBytes) + " bytes (uncompressed) used by " + ToDisplayName(Run.TargetDir);
        if (Run.FlagS) used += " and subdirectories";
        WriteLine(used);
        WriteLine("");
        // The disk is null when the space query failed; its lines are then left out, while the
        // line of used bytes above still stands.
        if (disk != nullptr) DiskLines(*disk);
        WriteLine("");
    }

private:
    static void DiskLines(const DiskSpace& disk) {
        // Equal figures mean that the caller can use all the free space, so two lines are enough.
        // Otherwise the caller's share is listed apart from the rest: with 500 bytes free and 200
        // available to the caller, the last line shows 300.
        if (disk.availableToCaller == disk.totalFree) {
            WriteLine(TenWideSigned(disk.total) + " total bytes on this disk");
            WriteLine(TenWideSigned(disk.availableToCaller) + " free bytes on this disk");
        } else {
            WriteLine(TenWideSigned(disk.total) + " total bytes available on this disk for current user");
            WriteLine(TenWideSigned(disk.availableToCaller) + " free bytes available on this disk for current user");
            WriteLine(TenWideSigned(disk.totalFree - disk.availableToCaller) +
                      " free bytes available on this disk for all users");
        }
    }
};

}  // namespace

ReportWriter& TextReport() {
    // Built on the first call and kept until the program ends, so the pointer that BeginReport
    // stores stays valid across runs.
    static TextWriter writer;
    return writer;
}
