// The raw export of an encrypted file as the encrypted-file lister parses it:
// header, blocks, window boundaries, any piece sizes, with and without /CEF.
// Every run: the summary is the exact sum of the lines, /A counts every byte
// delivered, and the /CEF dump holds every byte delivered, in order. Built
// cases: every named stream is listed once, in order, with its size, up to a
// name longer than NTFS allows, which marks the export as malformed; when the
// export fails part-way, the first ones in order.
#include "cases.h"
#include "fuzz_run.h"

#include <algorithm>

namespace {

constexpr std::size_t LongestStreamName = 255;

// The streams that are listed, in order: the named ones up to the first name
// longer than NTFS allows.
std::vector<const fuzz::RawExportCase::Stream*> Listed(const fuzz::RawExportCase& c) {
    std::vector<const fuzz::RawExportCase::Stream*> listed;
    for (const auto& s : c.streams) {
        if (s.main) continue;
        if (s.name.Units() > LongestStreamName) break;
        if (!s.name.letters.empty()) listed.push_back(&s);
    }
    return listed;
}

bool HasLongName(const fuzz::RawExportCase& c) {
    for (const auto& s : c.streams) {
        if (!s.main && s.name.Units() > LongestStreamName) return true;
    }
    return false;
}

void RunCase(fuzz::RawExportCase c) {
    mem::RawExport raw;
    raw.endWithEmptyPiece = c.endWithEmptyPiece;
    if (c.fails) raw.failAfterPieces = c.failAfter;
    // The system never delivers an empty piece before the end; pieces may be
    // longer than the parse window.
    for (std::uint32_t& piece : c.pieces) piece = std::max<std::uint32_t>(1, piece % 300000);
    raw.pieces = c.pieces;
    if (c.raw) {
        raw.bytes = c.bytes;
    } else {
        std::vector<os::format::RawStream> streams;
        std::uint32_t largest = 0;
        for (const auto& s : c.streams) {
            largest = std::max(largest, s.size);
            streams.push_back({s.main ? u"::$DATA" : mem::StreamName(s.name.Wide()), s.size});
        }
        // A data block is whole in the parse window (196608 bytes, 36 of
        // them the block's fields); at most 512 of them to a stream keeps a
        // case quick.
        c.dataBlock = std::max(1 + c.dataBlock % (196608 - 36 - 1), largest / 512 + 1);
        raw.bytes = os::format::WriteRawExport(streams, c.dataBlock, c.closeWithEmptyBlock);
    }

    // What the export routine delivers.
    std::size_t delivered = 0;
    for (std::size_t piece = 0; delivered < raw.bytes.size(); ++piece) {
        if (raw.failAfterPieces && piece == *raw.failAfterPieces) break;
        const std::uint32_t size = raw.pieces.empty() ? 4096 : raw.pieces[std::min(piece, raw.pieces.size() - 1)];
        const std::size_t n = std::min<std::size_t>(size, raw.bytes.size() - delivered);
        delivered += n;
    }
    const bool whole = delivered == raw.bytes.size();

    mem::Volume volume;
    mem::Node& file = volume.Dir("C:\\data").File("e");
    file.openError = os::ERROR_ACCESS_DENIED;
    file.encrypted = true;
    file.raw = raw;
    std::vector<std::string> parameters = {"C:\\data"};
    if (c.all) parameters.push_back("/A");
    if (c.dump) parameters.push_back("/CEF");
    const std::string report = fuzz::RunInOrder(volume, parameters);
    const fuzz::Listing listing = fuzz::ReadListing(report, "\\\\?\\C:\\data\\e", 0, c.all);

    if (c.all) {
        // The dump is a file of the directory too, listed after the file:
        // the test volume gives it a main stream of 0 bytes, 20 + 14 in all.
        fuzz::Check(listing.allBytes == static_cast<std::int64_t>(delivered) + (c.dump ? 34 : 0),
                    "/A counts every byte delivered", report);
    }
    if (c.dump) {
        const mem::Node* dump = volume.Find(u"C:\\data\\e.dat");
        fuzz::Check(dump != nullptr && dump->content == std::string(raw.bytes.begin(), raw.bytes.begin() + delivered),
                    "the dump holds every byte delivered, in order", report);
    }
    fuzz::Check(listing.sizes.size() <= raw.bytes.size(), "no more lines than bytes", report);
    if (c.raw) return;

    std::string expected;
    for (const auto* s : Listed(c)) expected += fuzz::StreamLine(s->size, "\\\\?\\C:\\data\\e:" + s->name.Narrow());
    std::string lines;
    std::string names;
    for (std::size_t i = 0; i < listing.sizes.size(); ++i) {
        lines += fuzz::StreamLine(listing.sizes[i], "\\\\?\\C:\\data\\e" + listing.names[i]);
        names += listing.names[i] + "\r\n";
    }
    if (whole) {
        fuzz::Check(lines == expected, "every named stream is listed once, in order, with its size", report, expected);
        fuzz::Check(listing.errorMark == HasLongName(c), "a whole export is malformed where a name is too long", report);
        return;
    }
    // Cut short: the first streams, the last of them with the bytes it got.
    std::string expectedNames;
    for (const auto* s : Listed(c)) expectedNames += ":" + s->name.Narrow() + "\r\n";
    fuzz::Check(expectedNames.rfind(names, 0) == 0, "an export cut short lists the first streams, in order", report);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunCase(fuzz::ReadCase<fuzz::RawExportCase>(data, size));
    return 0;
}
