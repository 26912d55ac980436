#include "streams/stream_listing.h"

#include "dido.h"
#include "platform/bindings.h"
#include "report.h"

bool IsEncrypted(const char16_t* longPath) {
    if (Bound.FileEncryptionStatusW == nullptr) throw Failure("FileEncryptionStatusW is not available");
    os::DWORD status = 0;
    return Bound.FileEncryptionStatusW(longPath, &status) != 0 && status == os::FILE_IS_ENCRYPTED;
}

void ReportOpenError(std::uint32_t code, const std::string& path) {
    std::string line = "Error " + std::to_string(code) + " opening " + path;
    if (Run.FlagV) line += ": " + SystemMessageText(code);
    WriteLine(line);
    Run.ErrorSeen = true;
}
