/*
 * Builds the error line for paths that could not be opened, searched or joined, and flags the run.
 */
#include "streams/stream_listing.h"

#include "dido.h"
#include "report.h"

void ReportOpenError(std::uint32_t code, const std::string& path) {
    std::string line = "Error " + std::to_string(code) + " opening " + path;
    if (Run.FlagV) line += ": " + SystemMessageText(code);
    WriteLine(line);
    Run.ErrorSeen = true;
}
