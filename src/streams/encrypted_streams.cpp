#include "dido.h"
#include "platform/bindings.h"
#include "platform/platform.h"
#include "report.h"

#include <cstring>
#include <exception>

namespace {

constexpr std::uint32_t WindowSize = 196608;
constexpr std::uint32_t ExportHeaderSize = 20;
constexpr std::uint32_t LeadingBlocks = 2;
// NTFS names a stream in at most 255 UTF-16 units.
constexpr std::int32_t LongestStreamName = 255;

// The parse of one file's export. Blocks are parsed only while whole in the
// window; room is made by dropping what lies before the next block. A block
// longer than the window is parsed from its first bytes, which hold its
// fields, and the rest of it is passed over as it comes. Sizes and sums are
// 64-bit: a stream, and an export, may hold many times 4 GiB.
struct RawParseState {
    std::uint64_t ReceivedBytes = 0;
    std::uint64_t FileListedBytes = 0;
    std::uint32_t FileListedCount = 0;
    std::uint64_t OpenStreamSize = 0;
    std::uint32_t WindowFill = 0;
    std::uint32_t BlockPos = 0;
    bool StreamOpen = false;
    std::u16string OpenStreamName;  // ":name"

    std::uint32_t HeaderLeft = ExportHeaderSize;  // export header bytes still to pass over
    std::uint32_t BlocksToPass = LeadingBlocks;   // leading blocks still to pass over
    std::uint32_t SkipLeft = 0;                   // bytes of a long block still to pass over
    bool ParseEnded = false;                      // a malformed or cut-off block ended the parse
    bool FinalSeen = false;                       // the piece of length 0 has come
    std::exception_ptr Failure;                   // raised in the callback, raised again after the read
};

os::HANDLE RawDumpFile = os::INVALID_HANDLE_VALUE;
const WidePath* RawFilePath = nullptr;
std::uint8_t RawWindow[WindowSize];

std::uint32_t Read32(std::uint32_t at) {
    std::uint32_t value;
    std::memcpy(&value, RawWindow + at, 4);
    return value;
}

bool HasSignature(std::uint32_t block, std::uint32_t available, const char16_t (&name)[5]) {
    if (available < 14) return false;
    return std::memcmp(RawWindow + block + 4, name, 10) == 0;
}

void CloseOpenStream(RawParseState& state) {
    ReportStream({StreamOwner::EncryptedFile, RawFilePath->Text, state.OpenStreamName,
                  static_cast<std::int64_t>(state.OpenStreamSize), RawFilePath->Text});
    state.FileListedBytes += state.OpenStreamSize;
    state.OpenStreamSize = 0;
    state.StreamOpen = false;
}

// Parses one block; `available` is how many bytes the window holds from its
// start on. A field is read where it stands, also past a block too short for
// it. False when a field lies beyond the bytes held, or when a stream header
// names no stream NTFS could hold (a name length too short for the colon and
// the suffix, or a name longer than 255 units): the parse must end.
bool ParseBlock(RawParseState& state, std::uint32_t block, std::uint32_t available) {
    if (HasSignature(block, available, u"NTFS")) {
        if (state.StreamOpen) CloseOpenStream(state);
        if (available < 28) return false;
        std::int32_t nameBytes;
        std::memcpy(&nameBytes, RawWindow + block + 24, 4);
        // The colon and the name, without the suffix ":$DATA".
        const std::int32_t units = nameBytes / 2 - 6;
        if (units < 1 || units > 1 + LongestStreamName) return false;
        if (static_cast<std::uint32_t>(units) * 2 > available - 28) return false;
        std::u16string name(static_cast<std::size_t>(units), u'\0');
        std::memcpy(name.data(), RawWindow + block + 28, name.size() * sizeof(char16_t));
        state.OpenStreamSize = 0;
        if (name == u":") {
            state.StreamOpen = false;
            return true;
        }
        state.StreamOpen = true;
        state.OpenStreamName = std::move(name);
        ++state.FileListedCount;
    } else if (HasSignature(block, available, u"GURE")) {
        if (available < 36) return false;
        const std::uint32_t carried = Read32(block + 32);
        if (state.StreamOpen) state.OpenStreamSize += carried;
        if (carried == 0 && state.StreamOpen) CloseOpenStream(state);
    }
    return true;
}

// Parses every block that is whole in the window with data behind it; in the
// final pass also the block at the end of the data.
void ParseBlocks(RawParseState& state, bool final) {
    while (!state.ParseEnded && state.WindowFill - state.BlockPos >= 4) {
        const std::uint32_t length = Read32(state.BlockPos);
        if (length == 0) {
            state.ParseEnded = true;
            return;
        }
        const std::uint64_t end = std::uint64_t{state.BlockPos} + length;
        // A block that ends with the data held waits for more, unless it
        // fills the whole window: nothing more can come in before it.
        if (!final && (end > state.WindowFill || (end == state.WindowFill && state.WindowFill < WindowSize))) return;
        if (state.BlocksToPass > 0) {
            --state.BlocksToPass;
        } else if (!ParseBlock(state, state.BlockPos, state.WindowFill - state.BlockPos)) {
            state.ParseEnded = true;
            return;
        }
        if (end > state.WindowFill) {
            // A block cut off by the end of the export ends it.
            state.ParseEnded = true;
            return;
        }
        state.BlockPos = static_cast<std::uint32_t>(end);
    }
}

// The export has come to its end. A whole export ends where a block ends,
// behind its header and the leading blocks; one that ends anywhere else was
// cut off, in whatever field, and the stream it was in has no known end. The
// stream open at the end of a whole export ends there.
void FinishParse(RawParseState& state) {
    ParseBlocks(state, true);
    if (state.ParseEnded) return;
    if (state.HeaderLeft > 0 || state.BlocksToPass > 0 || state.SkipLeft > 0 || state.BlockPos != state.WindowFill) {
        state.ParseEnded = true;
    } else if (state.StreamOpen) {
        CloseOpenStream(state);
    }
}

// The window holds the first bytes of a block longer than itself: the block
// is parsed from them, and what remains of it is passed over.
void PassOverLongBlock(RawParseState& state) {
    if (state.BlocksToPass > 0) {
        --state.BlocksToPass;
    } else if (!ParseBlock(state, 0, WindowSize)) {
        state.ParseEnded = true;
        return;
    }
    state.SkipLeft = Read32(0) - WindowSize;
    state.WindowFill = 0;
    state.BlockPos = 0;
}

// Takes bytes of the export into the window, parsing as they come.
void TakeBytes(RawParseState& state, const std::uint8_t* data, std::uint32_t size) {
    const std::uint32_t header = size < state.HeaderLeft ? size : state.HeaderLeft;
    state.HeaderLeft -= header;
    data += header;
    size -= header;
    while (size > 0 && !state.ParseEnded) {
        if (state.SkipLeft > 0) {
            const std::uint32_t skip = size < state.SkipLeft ? size : state.SkipLeft;
            state.SkipLeft -= skip;
            data += skip;
            size -= skip;
            continue;
        }
        if (state.WindowFill == WindowSize) {
            if (state.BlockPos == 0) {
                PassOverLongBlock(state);
                continue;
            }
            std::memmove(RawWindow, RawWindow + state.BlockPos, state.WindowFill - state.BlockPos);
            state.WindowFill -= state.BlockPos;
            state.BlockPos = 0;
        }
        const std::uint32_t room = WindowSize - state.WindowFill;
        const std::uint32_t take = size < room ? size : room;
        std::memcpy(RawWindow + state.WindowFill, data, take);
        state.WindowFill += take;
        data += take;
        size -= take;
        ParseBlocks(state, false);
    }
}

void AppendToDump(const std::uint8_t* data, std::uint32_t size) {
    if (RawDumpFile == os::INVALID_HANDLE_VALUE || size == 0) return;
    os::DWORD written = 0;
    if (!os::WriteFile(RawDumpFile, data, size, &written) || written != size) {
        // The listing goes on without a dump.
        os::CloseHandle(RawDumpFile);
        RawDumpFile = os::INVALID_HANDLE_VALUE;
    }
}

os::DWORD SYSAPI RawExportCallback(std::uint8_t* pbData, void* pvCallbackContext, std::uint32_t ulLength) {
    auto& state = *static_cast<RawParseState*>(pvCallbackContext);
    try {
        if (Run.FlagCEF) AppendToDump(pbData, ulLength);
        // Every byte of a piece is parsed, however long the system made it.
        state.ReceivedBytes += ulLength;
        TakeBytes(state, pbData, ulLength);
        if (ulLength == 0) {
            state.FinalSeen = true;
            FinishParse(state);
        }
        return os::ERROR_SUCCESS;
    } catch (...) {
        // Nothing may cross the system's export routine.
        state.Failure = std::current_exception();
        return os::ERROR_GEN_FAILURE;
    }
}

// Creates the dump file under exactly this name; no dump where the name does
// not convert back to the file's own, or where a link or reparse point stands.
os::HANDLE CreateDumpFile(const WidePath& longPath) {
    const std::string name = PlainNarrow(longPath.Text) + ".dat";
    if (PlainWide(name) != std::u16string(longPath.Text) + u".dat") return os::INVALID_HANDLE_VALUE;
    const os::HANDLE file = os::WithoutRedirection([&] {
        return os::CreateFileA(name.c_str(), os::GENERIC_WRITE, 0, nullptr, os::OPEN_ALWAYS, os::FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
    });
    if (file == os::INVALID_HANDLE_VALUE) return file;
    os::BY_HANDLE_FILE_INFORMATION info{};
    const bool plainFile = os::GetFileInformationByHandle(file, &info) &&
                           (info.dwFileAttributes & (os::FILE_ATTRIBUTE_REPARSE_POINT | os::FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                           info.nNumberOfLinks <= 1;
    if (!plainFile || !os::SetEndOfFile(file)) {
        os::CloseHandle(file);
        return os::INVALID_HANDLE_VALUE;
    }
    return file;
}

struct RawContextHandle {
    void* context = nullptr;
    ~RawContextHandle() { Bound.CloseEncryptedFileRaw(context); }
};

struct DumpFileHandle {
    ~DumpFileHandle() {
        if (RawDumpFile != os::INVALID_HANDLE_VALUE) os::CloseHandle(RawDumpFile);
        RawDumpFile = os::INVALID_HANDLE_VALUE;
    }
};

}  // namespace

void ListEncryptedStreams(const WidePath& longPath) {
    if (Bound.OpenEncryptedFileRawW == nullptr || Bound.ReadEncryptedFileRaw == nullptr ||
        Bound.CloseEncryptedFileRaw == nullptr) {
        throw Failure("the raw export routines are not available");
    }
    // An export that cannot be opened leaves the file unread: the file
    // lister's access-denied line.
    void* context = nullptr;
    if (Bound.OpenEncryptedFileRawW(longPath.Text, 0, &context) != os::ERROR_SUCCESS) {
        throw Failure("the raw export cannot be opened");
    }
    const RawContextHandle raw{context};

    RawParseState state;
    const DumpFileHandle dump;
    if (Run.FlagCEF) RawDumpFile = CreateDumpFile(longPath);
    RawFilePath = &longPath;

    const os::DWORD result = Bound.ReadEncryptedFileRaw(RawExportCallback, &state, raw.context);
    if (state.Failure) std::rethrow_exception(state.Failure);
    // An export that ended without its piece of length 0 is finished here.
    if (result == os::ERROR_SUCCESS && !state.FinalSeen) FinishParse(state);
    // An export that broke off or could not be parsed to its end: the stream
    // it was in has no size to show, and the rest of the file is lost.
    const bool whole = result == os::ERROR_SUCCESS && !state.ParseEnded;
    if (state.StreamOpen) --state.FileListedCount;

    Run.ListedCount += state.FileListedCount;
    Run.ListedBytes += state.FileListedBytes;
    Run.AllBytes += state.ReceivedBytes;
    if (!whole) {
        ReportOpenError(result != os::ERROR_SUCCESS ? result : os::ERROR_INVALID_DATA, FailedStep::ReadingRawExport,
                        WithoutPrefix(longPath.Text));
    }
}
