/*
 * Keeps the library from parsing damaged MFT records: an image's read function is replaced by one
 * that zeroes the ranges of such records in what it returns. GuardImage installs the replacement
 * and has to come first, GuardVolume adds the ranges found in one NTFS volume, and UnguardImage
 * puts the image's own function back. They share a table keyed by the image's address. GuardVolume
 * finds $MFT through the boot sector, maps its clusters and checks its records, reading through
 * the image's own function so that ranges already hidden do not affect the check.
 */
#include "record_guard.h"

#include "ntfs_records.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace os::image {

namespace {

using ReadFunction = ssize_t (*)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t);

struct Guard {
    ReadFunction read = nullptr;                              // the image format's own read
    std::vector<std::pair<TSK_OFF_T, TSK_OFF_T>> hidden;     // sorted, disjoint [start, end) in the image
};

// Never destroyed: images are closed while the program's statics go.
std::unordered_map<const TSK_IMG_INFO*, Guard>& Guards() {
    static auto* guards = new std::unordered_map<const TSK_IMG_INFO*, Guard>;
    return *guards;
}

ssize_t GuardedRead(TSK_IMG_INFO* image, TSK_OFF_T offset, char* buffer, size_t length) {
    const Guard& guard = Guards().at(image);
    const ssize_t got = guard.read(image, offset, buffer, length);
    // Errors and the end of the image pass through; after a short read only the bytes received are
    // looked at.
    if (got <= 0) return got;
    const TSK_OFF_T end = offset + got;
    // The ranges are sorted and disjoint, so their ends ascend too, and this finds the first that
    // ends after offset. With [4096, 5120) hidden, a read of 1024 bytes at 4608 gets bytes 0 to
    // 511 of its buffer zeroed.
    auto it = std::upper_bound(guard.hidden.begin(), guard.hidden.end(), offset,
                               [](TSK_OFF_T at, const auto& range) { return at < range.second; });
    for (; it != guard.hidden.end() && it->first < end; ++it) {
        const TSK_OFF_T from = std::max(it->first, offset);
        const TSK_OFF_T to = std::min(it->second, end);
        std::memset(buffer + (from - offset), 0, static_cast<std::size_t>(to - from));
    }
    return got;
}

template <typename T>
T At(const std::uint8_t* bytes, std::size_t offset) {
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

// $MFT's data as the volume maps it: each extent's first VCN, its clusters
// and where they are.
struct Extent {
    std::uint64_t vcn = 0;
    ntfs::Run run;
};

// ForPieces and Read need extents to be filled; ReadDirect does without, which is how $MFT's first
// record is read before there is a map.
class MftReader {
public:
    MftReader(TSK_IMG_INFO* image, ReadFunction read, TSK_OFF_T volume, std::uint32_t cluster)
        : image_(image), read_(read), volume_(volume), cluster_(cluster) {}

    std::vector<Extent> extents;

    // Calls piece(image offset, bytes, offset into the range) for each part
    // of [offset, offset + length) of $MFT's data; false when a part is not
    // mapped to clusters.
    template <typename Piece>
    bool ForPieces(std::uint64_t offset, std::uint64_t length, Piece piece) const {
        // One range can cross extents. With clusters of 4096 bytes, VCNs 0 to 3 from cluster 100
        // and VCN 4 at cluster 50, 2048 bytes from 15360 become 1024 bytes at 424960 and 1024 at
        // 204800, before the volume's offset is added.
        std::uint64_t done = 0;
        while (done < length) {
            const std::uint64_t vcn = (offset + done) / cluster_;
            const auto it = std::find_if(extents.begin(), extents.end(), [&](const Extent& extent) {
                return vcn >= extent.vcn && vcn - extent.vcn < extent.run.clusters;
            });
            // The parts before an unmapped one have already been passed to piece when this returns
            // false.
            if (it == extents.end() || it->run.sparse || it->run.lcn < 0) return false;
            const std::uint64_t within = offset + done - it->vcn * cluster_;
            const std::uint64_t room = it->run.clusters * cluster_ - within;
            const std::uint64_t take = std::min(room, length - done);
            const auto at = static_cast<std::uint64_t>(it->run.lcn) * cluster_ + within;
            if (at > static_cast<std::uint64_t>(INT64_MAX) / 2) return false;
            piece(volume_ + static_cast<TSK_OFF_T>(at), take, done);
            done += take;
        }
        return true;
    }

    bool Read(std::uint64_t offset, std::uint8_t* buffer, std::size_t length) const {
        bool read = true;
        const bool mapped = ForPieces(offset, length, [&](TSK_OFF_T at, std::uint64_t bytes, std::uint64_t into) {
            // Once a part fails or comes back short, the ones after it are not read, though
            // ForPieces runs on.
            read = read && read_(image_, at, reinterpret_cast<char*>(buffer + into), bytes) == static_cast<ssize_t>(bytes);
        });
        return mapped && read;
    }

    bool ReadDirect(TSK_OFF_T at, std::uint8_t* buffer, std::size_t length) const {
        return read_(image_, at, reinterpret_cast<char*>(buffer), length) == static_cast<ssize_t>(length);
    }

private:
    TSK_IMG_INFO* image_;
    ReadFunction read_;
    TSK_OFF_T volume_;
    std::uint32_t cluster_;
};

// The unnamed $DATA pieces of an MFT record (fixups applied): their first
// VCNs, runs, and the data size of the first.
void DataPieces(const std::vector<std::uint8_t>& record, std::vector<std::pair<std::uint64_t, std::vector<ntfs::Run>>>& pieces,
                std::uint64_t& size, std::vector<ntfs::ListEntry>& list) {
    std::vector<ntfs::RecordAttribute> attributes;
    if (!ntfs::ReadAttributes(record.data(), record.size(), attributes)) return;
    for (const auto& attribute : attributes) {
        if (attribute.type == ntfs::AttributeList && attribute.resident) {
            ntfs::ReadAttributeList(record.data() + attribute.value, attribute.size, list);
        }
        if (attribute.type != ntfs::Data || !attribute.name.empty() || attribute.resident) continue;
        // The data size is taken from the piece at VCN 0; a record without that piece leaves size
        // alone.
        if (attribute.firstVcn == 0) size = attribute.size;
        pieces.emplace_back(attribute.firstVcn, ntfs::ReadRuns(record.data(), attribute.offset));
    }
}

bool Power(std::uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void GuardImage(TSK_IMG_INFO* image) {
    auto [it, added] = Guards().try_emplace(image);
    // A second call must not store image->read again: by then it is GuardedRead, which would call
    // itself without end.
    if (!added) return;
    it->second.read = image->read;
    image->read = GuardedRead;
}

void UnguardImage(TSK_IMG_INFO* image) {
    const auto it = Guards().find(image);
    if (it == Guards().end()) return;
    // GuardedRead looks the image up with at(), which throws when there is no entry, so the
    // function is put back before the entry goes.
    image->read = it->second.read;
    Guards().erase(it);
}

void GuardVolume(TSK_IMG_INFO* image, TSK_OFF_T offset) {
    const auto found = Guards().find(image);
    if (found == Guards().end()) return;
    Guard& guard = found->second;
    std::uint8_t boot[512];
    if (guard.read(image, offset, reinterpret_cast<char*>(boot), sizeof boot) != static_cast<ssize_t>(sizeof boot) ||
        std::memcmp(boot + 3, "NTFS    ", 8) != 0) {
        return;
    }
    const std::uint32_t sector = At<std::uint16_t>(boot, 0x0B);
    // Above 0x80 the byte is a negated exponent: F4 gives 1 << 12, or 4096 sectors. The limit of
    // 31 keeps the shift within 32 bits.
    const std::uint32_t perCluster = boot[0x0D] > 0x80 ? 1u << std::min(256 - boot[0x0D], 31) : boot[0x0D];
    const std::uint64_t cluster = std::uint64_t{sector} * perCluster;
    const auto perRecord = static_cast<std::int8_t>(boot[0x40]);
    // F6 is -10 and gives records of 1024 bytes, while a positive value counts clusters. 0 and
    // values below -31 give a size of 0, which is refused below.
    const std::uint64_t recordSize = perRecord < 0 ? (perRecord < -31 ? 0 : std::uint64_t{1} << -perRecord)
                                                   : cluster * static_cast<std::uint64_t>(perRecord);
    const auto mftCluster = At<std::uint64_t>(boot, 0x30);
    if (!Power(sector) || !Power(cluster) || cluster > (1u << 24) || recordSize < 512 || recordSize > 65536 ||
        !Power(recordSize) || mftCluster > (std::uint64_t{1} << 40)) {
        return;
    }
    MftReader mft(image, guard.read, offset, static_cast<std::uint32_t>(cluster));
    std::vector<std::pair<TSK_OFF_T, TSK_OFF_T>> hidden;
    const auto hide = [&](std::uint64_t at, std::uint64_t length) {
        mft.ForPieces(at, length, [&](TSK_OFF_T start, std::uint64_t bytes, std::uint64_t) {
            hidden.emplace_back(start, start + static_cast<TSK_OFF_T>(bytes));
        });
    };

    // $MFT's own record, at the cluster the boot sector names; with an
    // attribute list, the pieces in its extension records too.
    const TSK_OFF_T first = offset + static_cast<TSK_OFF_T>(mftCluster * cluster);
    std::vector<std::uint8_t> record(recordSize);
    if (!mft.ReadDirect(first, record.data(), record.size())) return;
    std::vector<std::pair<std::uint64_t, std::vector<ntfs::Run>>> pieces;
    std::uint64_t size = 0;
    std::vector<ntfs::ListEntry> list;
    // If $MFT's own record is damaged there is no map to follow: size stays 0, the loops below
    // find nothing to do, and this one range is hidden.
    if (!ntfs::RecordIsWhole(record.data(), record.size(), static_cast<std::uint32_t>(cluster))) {
        guard.hidden.emplace_back(first, first + static_cast<TSK_OFF_T>(recordSize));
    } else {
        ntfs::ApplyFixups(record.data(), record.size());
        DataPieces(record, pieces, size, list);
    }
    const auto build = [&] {
        std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        mft.extents.clear();
        for (const auto& [vcn, runs] : pieces) {
            std::uint64_t at = vcn;
            for (const ntfs::Run& run : runs) {
                mft.extents.push_back(Extent{at, run});
                at += run.clusters;
            }
        }
    };
    // Maps the pieces in the base record, through which the extension records are read; the second
    // build adds the pieces found in those.
    build();
    for (const ntfs::ListEntry& entry : list) {
        if (entry.type != ntfs::Data || !entry.name.empty() || entry.record == 0) continue;
        if (!mft.Read(entry.record * recordSize, record.data(), record.size())) continue;
        if (ntfs::RecordIsWhole(record.data(), record.size(), static_cast<std::uint32_t>(cluster)) &&
            ntfs::ApplyFixups(record.data(), record.size())) {
            std::uint64_t ignored = 0;
            std::vector<ntfs::ListEntry> none;
            DataPieces(record, pieces, ignored, none);
        }
    }
    build();

    // Every record the data holds, a batch at a time: no more than the image
    // can hold, whatever the record's sizes say.
    constexpr std::uint64_t Batch = 64;
    const std::uint64_t records = std::min(size, static_cast<std::uint64_t>(std::max<TSK_OFF_T>(image->size, 0))) / recordSize;
    std::vector<std::uint8_t> batch(Batch * recordSize);
    for (std::uint64_t number = 0; number < records; number += Batch) {
        const std::uint64_t count = std::min(Batch, records - number);
        const bool whole = mft.Read(number * recordSize, batch.data(), count * recordSize);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t* bytes = batch.data() + i * recordSize;
            // A batch fails as a whole when one part is unmapped or unreadable, so its records are
            // then tried singly and only those that fail are passed over.
            if (!whole && !mft.Read((number + i) * recordSize, bytes, recordSize)) continue;
            if (std::memcmp(bytes, "FILE", 4) != 0) continue;
            if (!ntfs::RecordIsWhole(bytes, recordSize, static_cast<std::uint32_t>(cluster))) {
                // Goes through the extents again, since a record larger than a cluster can lie in
                // separate places and then gives more than one range.
                hide((number + i) * recordSize, recordSize);
            }
        }
    }
    // Records come in the order of their numbers, not of their places in the image, and another
    // volume may have added ranges before, while GuardedRead's search needs them sorted.
    guard.hidden.insert(guard.hidden.end(), hidden.begin(), hidden.end());
    std::sort(guard.hidden.begin(), guard.hidden.end());
    // What the library read before (a partition table, the boot sector) may
    // be in its cache: it reads again from here on.
    for (std::size_t i = 0; i < TSK_IMG_INFO_CACHE_NUM; ++i) image->cache_len[i] = 0;
}

}  // namespace os::image
