// The backup stream of a directory as the directory lister reads it: record
// headers, names and data, in any piece sizes, with reads that fail or run
// dry. Every run: the summary is the sum of the lines, and under /A every
// byte the backup reads delivered is counted. Built cases: the lines are the
// alternate data streams in order, each once with its size; all of them when
// every read delivers what the record holds, the first ones in order when a
// fault cuts the stream short.
#include "cases.h"
#include "fuzz_run.h"

namespace {

void RunCase(const fuzz::BackupCase& c) {
    mem::Volume volume;
    mem::Node& directory = volume.Dir("C:\\data");
    if (c.fault) directory.backupFault = mem::Node::BackupFault{c.faultRead, c.faultDeliversNothing};

    std::vector<std::string> expected;  // the stream lines of the whole stream
    bool whole = !c.fault;              // every record is delivered as it says
    if (c.raw) {
        directory.backupBytes = c.bytes;
        directory.backupPieces = c.pieces;
    } else {
        for (const auto& r : c.records) {
            const std::u16string name = r.nameless ? u"" : mem::StreamName(r.name.Wide());
            mem::Record record{{r.id, 0, name, r.size}, r.security};
            if (r.runsDry && r.delivered < r.size) {
                record.delivered = r.delivered;
                whole = false;
            }
            directory.backup.push_back(record);
            if (r.security && !c.all) continue;
            if (r.id == os::BACKUP_ALTERNATE_DATA && !r.nameless) {
                expected.push_back(fuzz::StreamLine(r.size, "C:\\data\\:" + r.name.Narrow()));
            }
        }
    }
    const std::string report = fuzz::RunInOrder(volume, c.all ? std::vector<std::string>{"C:\\data", "/A"}
                                                              : std::vector<std::string>{"C:\\data"});
    const fuzz::Listing listing = fuzz::ReadListing(report, "C:\\data\\", 0, c.all);
    if (c.all) {
        fuzz::Check(listing.allBytes == static_cast<std::int64_t>(volume.backupBytesDelivered),
                    "every byte the backup reads delivered is counted", report);
    }
    if (c.raw) {
        // A listed record's header has its kind and its name's size: 17 bytes at least.
        fuzz::Check(listing.sizes.size() <= c.bytes.size() / 17, "no more lines than record headers fit the stream", report);
        return;
    }
    const std::size_t n = listing.sizes.size();
    fuzz::Check(n <= expected.size(), "no more lines than the directory has streams", report);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string line = fuzz::StreamLine(listing.sizes[i], "C:\\data\\" + listing.names[i]);
        // A fault may cut the last record's name read short: its name is
        // then missing, its size still the record's.
        const std::string head = expect::Padded(std::to_string(listing.sizes[i])) + "  C:\\data\\:";
        const bool nameLost = !whole && i + 1 == n && listing.names[i].empty() && expected[i].rfind(head, 0) == 0;
        fuzz::Check(line == expected[i] || nameLost,
                    "the lines are the first of the directory's streams, in order, each with its size", report);
    }
    if (whole) {
        fuzz::Check(listing.sizes.size() == expected.size(), "a stream read whole lists every alternate data stream", report);
        fuzz::Check(!listing.errorMark, "a stream read whole marks no error", report);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    RunCase(fuzz::ReadCase<fuzz::BackupCase>(data, size));
    return 0;
}
