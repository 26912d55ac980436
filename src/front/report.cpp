/*
 * Routes messages, stream events and errors to the one writer the parameters choose, and holds the
 * text helpers for building lines. Messages given before BeginReport wait in a list and are
 * written, in order, right after the writer's opening. A run starts with ResetReport, so neither
 * the writer nor waiting messages of an earlier run carry over. WriteText turns a failed write
 * into an OutputFailure exception.
 */
#include "report.h"

#include "dido.h"
#include "platform/platform.h"
#include "streams/stream_contents.h"

#include <charconv>
#include <iterator>
#include <memory>
#include <vector>

namespace {

// The writer, once the parameters have chosen it; the messages given before.
ReportWriter* Writer = nullptr;
std::vector<std::string> KeptMessages;
// Under /H, the run's stream reader, made when the first stream is read.
std::unique_ptr<StreamReader> Reader;

}  // namespace

void ReportMessage(std::string line) {
    if (Writer == nullptr) {
        KeptMessages.push_back(std::move(line));
    } else {
        WriteText(Writer->MessageLine(line));
    }
}

void BeginReport() {
    Writer = Run.FlagJ ? &JsonReport() : &TextReport();
    std::vector<std::string> kept;
    // Emptying the shared list before writing means that a failing write cannot leave messages
    // behind to be printed again.
    kept.swap(KeptMessages);
    Writer->Begin();
    for (const std::string& line : kept) WriteText(Writer->MessageLine(line));
}

std::string FatalLine(std::string_view message) {
    // The line is returned, not written, so the caller can try the output without risking a second
    // OutputFailure.
    return Writer != nullptr ? Writer->MessageLine(message) : std::string(message) + "\r\n";
}

ReportWriter& Report() { return Writer != nullptr ? *Writer : TextReport(); }

void ResetReport() {
    Writer = nullptr;
    KeptMessages.clear();
    Reader.reset();
}

void ReportStream(const StreamEvent& stream) {
    if (!Run.FlagH) return Report().Stream(stream);
    StreamContents contents;
    // Streams of an encrypted file are not read; their contents stay as default-constructed.
    if (stream.owner != StreamOwner::EncryptedFile) {
        if (!Reader) Reader = std::make_unique<StreamReader>();
        contents = Reader->Read(stream.longPath, std::u16string(stream.name),
                                stream.owner == StreamOwner::Directory, stream.size);
    }
    StreamEvent read = stream;
    // Points to a local, so a writer may use the contents only during its Stream call.
    read.contents = &contents;
    Report().Stream(read);
    if (contents.readError != 0) {
        ReportError({FailedStep::ReadingStreamData, contents.readError, stream.path, stream.name});
    }
}

void ReportError(const ErrorEvent& error) {
    Report().Error(error);
    Run.ErrorSeen = true;
}

std::u16string_view WithoutPrefix(const char16_t* longPath) {
    const std::u16string_view text(longPath);
    // Cuts the four characters of \\?\, so \\?\C:\a gives C:\a; shorter text gives an empty view,
    // where a fixed substr(4) would throw.
    return text.substr(text.size() < 4 ? text.size() : 4);
}

void WriteText(std::string_view text) {
    if (!os::WriteStandardOutput(text.data(), text.size())) throw OutputFailure{};
}

void WriteLine(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    WriteText(line);
}

std::string TenWide(std::int64_t number) {
    char digits[24];
    const std::size_t length = static_cast<std::size_t>(std::to_chars(digits, std::end(digits), number).ptr - digits);
    // 1234 gets six spaces in front; a number of ten or more characters gets none and is never
    // cut.
    std::string text(length < 10 ? 10 - length : 0, ' ');
    return text.append(digits, length);
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string SystemMessageText(std::uint32_t code) {
    char buffer[256] = {};
    const os::DWORD stored = os::FormatMessageA(code, buffer, sizeof buffer);
    // Limits the length to 255, should the reported count reach or exceed the buffer size.
    std::string text(buffer, stored < sizeof buffer ? stored : sizeof buffer - 1);
    while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        if (last != ' ' && last != '.' && last >= 0x20 && last != 0x7F) break;
        text.pop_back();
    }
    return text;
}
