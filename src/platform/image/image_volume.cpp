// Volumes in images: opening an image that a path runs through (and the
// partition the next component names), resolving paths inside a volume, and
// reading directories in the order of the volume's index.
//
// A directory lists what Windows lists: no deleted names, no metafiles (the
// records below 16: $MFT, $Extend, ... and the root's own entry), none of the
// library's virtual entries ($OrphanFiles) or names it found only by a scan.
// The library gives each file once even where the index holds its long and
// its short name, and a hard link once per name. The index is sorted by the
// volume's upper-case table; the library gives its entries in the order of
// its index blocks, so they are sorted again here.
#include "image_volume.h"

#include "../utf8_codepage.h"
#include "ntfs_records.h"
#include "record_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace os::image {

namespace {

constexpr TSK_INUM_T FirstUserRecord = 16;
constexpr TSK_INUM_T BitmapRecord = 6;
constexpr TSK_INUM_T SecureRecord = 9;
constexpr TSK_INUM_T UpcaseRecord = 10;
constexpr std::size_t RecentDirectories = 8;

struct ImageCloser {
    void operator()(TSK_IMG_INFO* image) const {
        UnguardImage(image);
        tsk_img_close(image);
    }
};
struct SystemCloser {
    void operator()(TSK_VS_INFO* system) const { tsk_vs_close(system); }
};

}  // namespace

// An image file or device, and its partition table when it has one.
class Image {
public:
    std::string path;  // the Linux path
    std::unique_ptr<TSK_IMG_INFO, ImageCloser> image;
    std::unique_ptr<TSK_VS_INFO, SystemCloser> partitions;
};

namespace {

std::vector<std::unique_ptr<Volume>> Volumes;
const Volume* Target = nullptr;

bool StartsWith(const posix::LinuxPath& path, const std::string& prefix, std::size_t consumed) {
    return path.Count() >= consumed && path.ends[consumed - 1] == prefix.size() &&
           std::memcmp(path.bytes.data(), prefix.data(), prefix.size()) == 0;
}

// The partition that a number names, as partitioning tools number them: on a
// DOS disk the four primary slots 1 to 4 and the logical partitions from 5 in
// the order of their chain; on other tables the entry's number in its table.
const TSK_VS_PART_INFO* PartitionNumbered(TSK_VS_INFO* system, std::string_view number) {
    if (number.empty() || number.size() > 3 || number[0] == '0') return nullptr;
    unsigned wanted = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return nullptr;
        wanted = wanted * 10 + static_cast<unsigned>(c - '0');
    }
    const bool dos = system->vstype == TSK_VS_TYPE_DOS;
    unsigned logical = 4;
    for (TSK_PNUM_T i = 0; i < system->part_count; ++i) {
        const TSK_VS_PART_INFO* part = tsk_vs_part_get(system, i);
        if (part == nullptr || (part->flags & TSK_VS_PART_FLAG_ALLOC) == 0) continue;
        unsigned numbered = static_cast<unsigned>(part->slot_num) + 1;
        if (dos && part->table_num > 0) numbered = ++logical;
        if (numbered == wanted) return part;
    }
    return nullptr;
}

// The name Windows gives a file system; for those Windows does not read, the
// library's name in capitals.
std::u16string FileSystemNameOf(TSK_FS_TYPE_ENUM type) {
    if (TSK_FS_TYPE_ISNTFS(type)) return u"NTFS";
    if (type == TSK_FS_TYPE_FAT32) return u"FAT32";
    if (type == TSK_FS_TYPE_EXFAT) return u"exFAT";
    if (TSK_FS_TYPE_ISFAT(type)) return u"FAT";
    if (type == TSK_FS_TYPE_ISO9660) return u"CDFS";
    std::u16string name;
    for (const char* c = tsk_fs_type_toname(type); *c != 0; ++c) {
        name += static_cast<char16_t>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : static_cast<unsigned char>(*c));
    }
    return name;
}

// EWF (E01) sets: segments named base.E01 to .E99, then .EAA to .EZZ, .FAA
// and on to .ZZZ, in the case of the segment named (a set may be written in
// lower case). Each segment begins with the signature and its number, and
// its sections end with "next", the last segment's with "done". The library
// opens a set with a segment missing and reads zeros in its place.
constexpr std::size_t MaxSegment = 99 + 26 * 26 * 22;  // ZZZ

// The number of the segment whose extension is the last three bytes of
// name (case ignored); 0 when they are no segment's.
std::size_t SegmentNumber(const std::string& name) {
    if (name.size() < 5 || name[name.size() - 4] != '.') return 0;
    auto upper = [&](std::size_t i) {
        const char c = name[name.size() - 3 + i];
        return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    const char a = upper(0), b = upper(1), c = upper(2);
    if (a == 'E' && b >= '0' && b <= '9' && c >= '0' && c <= '9') return static_cast<std::size_t>((b - '0') * 10 + (c - '0'));
    if (a < 'E' || a > 'Z' || b < 'A' || b > 'Z' || c < 'A' || c > 'Z') return 0;
    return 100 + static_cast<std::size_t>((a - 'E') * 676 + (b - 'A') * 26 + (c - 'A'));
}

// The name of segment `number` of the set that `named` belongs to.
std::string SegmentName(const std::string& named, std::size_t number) {
    std::string name = named;
    const bool lower = named[named.size() - 3] >= 'a';
    char* end = name.data() + name.size() - 3;
    if (number <= 99) {
        end[0] = 'E';
        end[1] = static_cast<char>('0' + number / 10);
        end[2] = static_cast<char>('0' + number % 10);
    } else {
        const std::size_t k = number - 100 + ('E' - 'A') * 676;
        end[0] = static_cast<char>('A' + k / 676);
        end[1] = static_cast<char>('A' + k / 26 % 26);
        end[2] = static_cast<char>('A' + k % 26);
    }
    if (lower) {
        for (int i = 0; i < 3; ++i) end[i] = static_cast<char>(end[i] >= 'A' && end[i] <= 'Z' ? end[i] - 'A' + 'a' : end[i]);
    }
    return name;
}

constexpr char EwfSignature[] = "EVF\x09\x0d\x0a\xff\x00";

// Whether the file at path begins with the EWF signature.
bool IsEwfSegment(const std::string& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::uint8_t header[8];
    return fd.Valid() && ::pread(fd.Get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           std::memcmp(header, EwfSignature, 8) == 0;
}

// Whether the set that `named` belongs to has all its segments, from the
// first to the one that ends with "done".
bool SegmentsComplete(const std::string& named) {
    constexpr std::size_t SectionSize = 76;  // type[16], next u64, size u64, ...
    for (std::size_t number = 1; number <= MaxSegment; ++number) {
        posix::UniqueFd fd(::open(SegmentName(named, number).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat info {};
        if (!fd.Valid() || ::fstat(fd.Get(), &info) < 0) return false;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        std::uint8_t header[13];
        if (::pread(fd.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
            std::memcmp(header, EwfSignature, 8) != 0 || static_cast<std::size_t>(header[9] | header[10] << 8) != number) {
            return false;
        }
        std::uint64_t offset = sizeof header;
        for (;;) {
            std::uint8_t section[SectionSize];
            if (offset + SectionSize > size ||
                ::pread(fd.Get(), section, sizeof section, static_cast<off_t>(offset)) != static_cast<ssize_t>(sizeof section)) {
                return false;
            }
            std::uint64_t next;
            std::memcpy(&next, section + 16, 8);
            if (std::memcmp(section, "done", 5) == 0) return true;
            if (std::memcmp(section, "next", 5) == 0) break;
            if (next <= offset) return false;
            offset = next;
        }
    }
    return false;
}

// Formats of disk images that the library cannot read, by their first bytes:
// qcow2, and VDI (its signature at 64).
bool InUnreadFormat(const std::string& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    std::uint8_t header[68];
    if (!fd.Valid() || ::pread(fd.Get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
    return std::memcmp(header, "QFI\xfb", 4) == 0 ||
           (std::memcmp(header, "<<< ", 4) == 0 && std::memcmp(header + 64, "\x7f\x10\xda\xbe", 4) == 0);
}

// Opens the image whose path is the first `count` components of path; null
// when it cannot be read, with ERROR_UNRECOGNIZED_MEDIA set for a format
// that is not read (any other failure leaves the caller's code).
std::shared_ptr<Image> OpenImage(const posix::LinuxPath& path, std::size_t count) {
    auto image = std::make_shared<Image>();
    image->path.assign(1, '/');
    image->path.append(path.bytes, 0, path.ends[count - 1]);
    std::string opened = image->path;
    if (InUnreadFormat(opened)) {
        // The library would take it for a raw image and find nothing in it.
        SetLastError(ERROR_UNRECOGNIZED_MEDIA);
        return nullptr;
    }
    if (SegmentNumber(opened) != 0 && IsEwfSegment(opened)) {
        if (!SegmentsComplete(opened)) return nullptr;
        opened = SegmentName(opened, 1);  // the library finds the set from its first segment
    }
    tsk_error_reset();
    image->image.reset(tsk_img_open_utf8_sing(opened.c_str(), TSK_IMG_TYPE_DETECT, 0));
    if (image->image == nullptr) return nullptr;
    GuardImage(image->image.get());
    return image;
}

// Opens the volume the path runs into at component `at` (a regular file or
// block device); null when it holds none.
Volume* OpenVolume(const posix::LinuxPath& path, std::size_t at) {
    std::shared_ptr<Image> image = OpenImage(path, at + 1);
    if (image == nullptr) return nullptr;
    GuardVolume(image->image.get(), 0);
    tsk_error_reset();
    TSK_FS_INFO* fs = tsk_fs_open_img(image->image.get(), 0, TSK_FS_TYPE_DETECT);
    std::size_t consumed = at + 1;
    if (fs == nullptr) {
        tsk_error_reset();
        image->partitions.reset(tsk_vs_open(image->image.get(), 0, TSK_VS_TYPE_DETECT));
        if (image->partitions == nullptr || path.Count() <= consumed) return nullptr;
        const TSK_VS_PART_INFO* part = PartitionNumbered(image->partitions.get(), path.Component(consumed));
        if (part == nullptr) return nullptr;
        GuardVolume(image->image.get(), image->partitions->offset + static_cast<TSK_OFF_T>(part->start * image->partitions->block_size));
        tsk_error_reset();
        fs = tsk_fs_open_vol(part, TSK_FS_TYPE_DETECT);
        if (fs == nullptr) return nullptr;
        ++consumed;
    }
    Volumes.push_back(std::make_unique<Volume>(std::move(image), fs, path.bytes.substr(0, path.ends[consumed - 1]), consumed));
    return Volumes.back().get();
}

// Whether component i of path is a regular file or a block device.
bool HoldsVolume(const posix::LinuxPath& path, std::size_t i) {
    const int directory = posix::OpenDirectory(path, i);
    if (directory < 0) return false;
    struct stat info {};
    if (::fstatat(directory, posix::ComponentString(path, i).c_str(), &info, 0) < 0) return false;
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

// Orders a directory's entries as the volume's index does: by their names
// upper-cased by the volume's table, names equal so by their units, names
// the same in both in the order read; and indexes them by the name a path
// gives.
void Sort(Directory& directory) {
    std::stable_sort(directory.entries.begin(), directory.entries.end(), [](const Entry& a, const Entry& b) {
        return a.key != b.key ? a.key < b.key : a.wide < b.wide;
    });
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const Entry& entry = directory.entries[i];
        if (entry.name.empty()) continue;  // no path names it
        const auto [it, added] = directory.byName.emplace(entry.name, i);
        if (!added) it->second = Directory::Ambiguous;
    }
}

}  // namespace

DWORD LibraryError() {
    const std::uint32_t code = tsk_error_get_errno();
    if ((code & TSK_ERR_IMG) != 0) return ERROR_IO_DEVICE;
    if (code == TSK_ERR_AUX_MALLOC) return ERROR_NOT_ENOUGH_MEMORY;
    return ERROR_FILE_CORRUPT;
}

Volume::Volume(std::shared_ptr<Image> image, TSK_FS_INFO* fs, std::string prefix, std::size_t consumed)
    : image_(std::move(image)), fs_(fs), prefix_(std::move(prefix)), consumed_(consumed), name_(FileSystemNameOf(fs->ftype)) {
    LoadUpcase();
}

Volume::~Volume() { tsk_fs_close(fs_); }

bool Volume::IsNtfs() const { return TSK_FS_TYPE_ISNTFS(fs_->ftype); }

void Volume::LoadUpcase() {
    if (!IsNtfs()) return;
    tsk_error_reset();
    LibraryFile file(tsk_fs_file_open_meta(fs_, nullptr, UpcaseRecord));
    if (file == nullptr) return;
    std::vector<char16_t> table(65536);
    const ssize_t got = tsk_fs_file_read(file.get(), 0, reinterpret_cast<char*>(table.data()), table.size() * 2,
                                         TSK_FS_FILE_READ_FLAG_NONE);
    if (got == static_cast<ssize_t>(table.size() * 2)) upcase_ = std::move(table);
}

std::u16string Volume::Upper(const std::u16string& name) const {
    std::u16string upper = name;
    for (char16_t& unit : upper) {
        if (!upcase_.empty()) {
            unit = upcase_[unit];
        } else if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    return upper;
}

std::shared_ptr<const Directory> Volume::Load(TSK_INUM_T inum) {
    if (IsNtfs()) return LoadIndex(inum);
    tsk_error_reset();
    TSK_FS_DIR* opened = tsk_fs_dir_open_meta(fs_, inum);
    if (opened == nullptr) {
        SetLastError(LibraryError());
        return nullptr;
    }
    std::unique_ptr<TSK_FS_DIR, void (*)(TSK_FS_DIR*)> dir(opened, tsk_fs_dir_close);
    auto directory = std::make_shared<Directory>();
    directory->inum = inum;
    const std::size_t count = tsk_fs_dir_getsize(dir.get());
    for (std::size_t i = 0; i < count; ++i) {
        const TSK_FS_NAME* name = tsk_fs_dir_get_name(dir.get(), i);
        if (name == nullptr || name->name == nullptr || (name->flags & TSK_FS_NAME_FLAG_UNALLOC) != 0) continue;
        if (name->type == TSK_FS_NAME_TYPE_UNDEF || name->type == TSK_FS_NAME_TYPE_VIRT ||
            name->type == TSK_FS_NAME_TYPE_VIRT_DIR || name->meta_addr == TSK_FS_ORPHANDIR_INUM(fs_)) {
            continue;
        }
        const std::string_view text(name->name);
        if (text.empty() || text == "." || text == "..") continue;
        Entry entry;
        entry.name = text;
        posix::NameToWindows(text, entry.wide);
        entry.key = Upper(entry.wide);
        entry.inum = name->meta_addr;
        entry.sequence = name->meta_seq;
        entry.directory = TSK_FS_IS_DIR_NAME(name->type);
        entry.attributes = entry.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        directory->entries.push_back(std::move(entry));
    }
    Sort(*directory);
    return directory;
}

// Whether an entry of the index of the directory `parent` (its reference)
// names its file truly: the record it names is in use with the entry's
// sequence number, a base record, and holds the name under this directory,
// itself or in a record its attribute list names. Fills in what the record
// says of the file. A record that cannot be read whole is the file's damage,
// not the index's: the entry is kept, and opening the file reports it.
bool Volume::CheckEntry(const ntfs::IndexEntry& indexed, std::uint64_t parent, Entry& entry) {
    constexpr std::uint32_t KeyDirectory = 0x10000000;  // in a $FILE_NAME's flags: the file has an index
    constexpr std::uint32_t FileName = 0x30;
    entry.directory = (indexed.attributes & KeyDirectory) != 0;
    std::vector<std::uint8_t> record;
    if (!ReadRecord(entry.inum, record)) return true;
    const ntfs::RecordHeader header = ntfs::ReadHeader(record.data());
    auto baseOf = [](const std::vector<std::uint8_t>& bytes) {
        std::uint64_t base;
        std::memcpy(&base, bytes.data() + 0x20, sizeof base);
        return base;
    };
    if (!header.inUse || header.sequence != entry.sequence || baseOf(record) != 0) return false;
    entry.directory = header.directory;
    std::vector<ntfs::RecordAttribute> attributes;
    if (!ntfs::ReadAttributes(record.data(), record.size(), attributes)) return true;
    auto holdsName = [&](const std::vector<std::uint8_t>& bytes, const std::vector<ntfs::RecordAttribute>& held) {
        for (const auto& attribute : held) {
            if (!attribute.resident || attribute.type != FileName || attribute.size < 0x42) continue;
            const std::uint8_t* value = bytes.data() + attribute.value;
            std::uint64_t holder;
            std::memcpy(&holder, value, sizeof holder);
            const std::size_t units = value[0x40];
            if (holder == parent && 0x42 + 2 * units <= attribute.size && units == indexed.name.size() &&
                std::memcmp(value + 0x42, indexed.name.data(), 2 * units) == 0) {
                return true;
            }
        }
        return false;
    };
    const ntfs::RecordAttribute* list = nullptr;
    for (const auto& attribute : attributes) {
        if (attribute.type == ntfs::AttributeList) list = &attribute;
        if (attribute.resident && attribute.type == ntfs::StandardInformation && attribute.size >= 36 && entry.directory) {
            // A directory that is a reparse point is not entered: its flags
            // are in its $STANDARD_INFORMATION.
            std::uint32_t flags;
            std::memcpy(&flags, record.data() + attribute.value + 32, sizeof flags);
            entry.attributes |= flags & ~FILE_ATTRIBUTE_DIRECTORY;
        }
    }
    if (holdsName(record, attributes)) return true;
    if (list == nullptr) return false;
    // The records the attribute list places names in.
    std::vector<std::uint8_t> value;
    if (list->resident) {
        value.assign(record.begin() + static_cast<std::ptrdiff_t>(list->value),
                     record.begin() + static_cast<std::ptrdiff_t>(list->value + list->size));
    } else {
        tsk_error_reset();
        LibraryFile file(tsk_fs_file_open_meta(fs_, nullptr, entry.inum));
        const TSK_FS_ATTR* attr =
            file != nullptr ? tsk_fs_file_attr_get_type(file.get(), TSK_FS_ATTR_TYPE_NTFS_ATTRLIST, 0, 0) : nullptr;
        constexpr TSK_OFF_T ListLimit = 256 * 1024;  // what an attribute list may hold
        if (attr == nullptr || attr->size <= 0 || attr->size > ListLimit) return true;
        value.resize(static_cast<std::size_t>(attr->size));
        if (tsk_fs_attr_read(attr, 0, reinterpret_cast<char*>(value.data()), value.size(), TSK_FS_FILE_READ_FLAG_NONE) !=
            static_cast<ssize_t>(value.size())) {
            return true;
        }
    }
    std::vector<ntfs::ListEntry> entries;
    if (!ntfs::ReadAttributeList(value.data(), value.size(), entries)) return true;
    const std::uint64_t self = entry.inum | std::uint64_t{header.sequence} << 48;
    for (const auto& listed : entries) {
        if (listed.type != FileName || listed.record == entry.inum) continue;
        std::vector<std::uint8_t> extension;
        std::vector<ntfs::RecordAttribute> held;
        if (!ReadRecord(listed.record, extension) || !ntfs::ReadAttributes(extension.data(), extension.size(), held)) {
            return true;
        }
        if (baseOf(extension) == self && holdsName(extension, held)) return true;
    }
    return false;
}

// A directory of an NTFS volume from its index as the volume holds it: the
// root node in $INDEX_ROOT, and every block of $INDEX_ALLOCATION that the
// index's $BITMAP marks in use, each checked (signature, fixups, its VCN,
// the lengths of every entry), every block that an entry leads to one of
// them, and every entry against the record it names. The library's own
// reading skips what fails its checks and converts names to UTF-8, losing
// units; here a name is its units. Whatever fails a check is left out, and
// the directory's search ends with ERROR_FILE_CORRUPT after the rest.
std::shared_ptr<const Directory> Volume::LoadIndex(TSK_INUM_T inum) {
    std::vector<std::uint8_t> record;
    if (!ReadRecord(inum, record)) {
        SetLastError(ERROR_FILE_CORRUPT);
        return nullptr;
    }
    const ntfs::RecordHeader header = ntfs::ReadHeader(record.data());
    if (!header.inUse || !header.directory) {
        SetLastError(ERROR_FILE_CORRUPT);
        return nullptr;
    }
    const std::uint64_t self = inum | std::uint64_t{header.sequence} << 48;
    tsk_error_reset();
    LibraryFile file(tsk_fs_file_open_meta(fs_, nullptr, inum));
    if (file == nullptr) {
        SetLastError(LibraryError());
        return nullptr;
    }
    const TSK_FS_ATTR* root = nullptr;
    const TSK_FS_ATTR* allocation = nullptr;
    const TSK_FS_ATTR* bitmap = nullptr;
    const int count = tsk_fs_file_attr_getsize(file.get());
    for (int i = 0; i < count; ++i) {
        const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(file.get(), i);
        if (attr == nullptr || attr->name == nullptr || std::strcmp(attr->name, "$I30") != 0) continue;
        const std::uint32_t type = TypeOf(attr);
        if (type == TSK_FS_ATTR_TYPE_NTFS_IDXROOT) root = attr;
        if (type == TSK_FS_ATTR_TYPE_NTFS_IDXALLOC) allocation = attr;
        if (type == TSK_FS_ATTR_TYPE_NTFS_BITMAP) bitmap = attr;
    }
    auto readValue = [](const TSK_FS_ATTR* attr, TSK_OFF_T offset, std::vector<std::uint8_t>& bytes) {
        tsk_error_reset();
        return tsk_fs_attr_read(attr, offset, reinterpret_cast<char*>(bytes.data()), bytes.size(), TSK_FS_FILE_READ_FLAG_NONE) ==
               static_cast<ssize_t>(bytes.size());
    };
    // The root is resident, within a record.
    if (root == nullptr || root->size <= 0 || static_cast<std::uint64_t>(root->size) > record.size()) {
        SetLastError(ERROR_FILE_CORRUPT);
        return nullptr;
    }
    bool whole = true;
    std::vector<ntfs::IndexEntry> indexed;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(root->size));
    std::uint32_t blockSize = 0;
    ntfs::IndexNode node;
    if (!readValue(root, 0, bytes) || !ntfs::ReadIndexRoot(bytes.data(), bytes.size(), blockSize, node, indexed)) {
        whole = false;
    } else if (node.hasChildren) {
        std::vector<std::uint64_t> children = std::move(node.children);
        // An entry's child is a VCN: in clusters, or in 512-byte units where
        // a block is smaller than a cluster.
        const std::uint64_t unit = fs_->block_size <= blockSize ? fs_->block_size : 512;
        const std::uint64_t blocks = allocation != nullptr ? static_cast<std::uint64_t>(allocation->size) / blockSize : 0;
        std::vector<std::uint8_t> used(bitmap != nullptr && bitmap->size > 0 && static_cast<std::uint64_t>(bitmap->size) <= blocks / 8 + 8
                                           ? static_cast<std::size_t>(bitmap->size)
                                           : 0);
        whole = !used.empty() && readValue(bitmap, 0, used);
        std::vector<bool> read(whole ? blocks : 0);
        bytes.resize(blockSize);
        for (std::uint64_t i = 0; whole && i < used.size() * 8; ++i) {
            if ((used[i / 8] >> (i % 8) & 1) == 0) continue;
            node = ntfs::IndexNode{};
            whole = i < blocks && readValue(allocation, static_cast<TSK_OFF_T>(i * blockSize), bytes) &&
                    ntfs::ApplyIndexFixups(bytes.data(), bytes.size()) &&
                    ntfs::ReadIndexBlock(bytes.data(), bytes.size(), i * blockSize / unit, node, indexed);
            children.insert(children.end(), node.children.begin(), node.children.end());
            if (whole) read[i] = true;
        }
        for (std::uint64_t child : children) {
            const std::uint64_t at = child * unit / blockSize;
            whole = whole && child * unit % blockSize == 0 && at < blocks && read[at];
        }
    }
    auto directory = std::make_shared<Directory>();
    directory->inum = inum;
    for (const ntfs::IndexEntry& one : indexed) {
        if (one.parent != self) {
            whole = false;
            continue;
        }
        Entry entry;
        entry.inum = one.reference & 0xFFFFFFFFFFFFull;
        // A file's short name is the same file again.
        if (one.nameSpace == ntfs::DosNameSpace) continue;
        entry.sequence = static_cast<std::uint32_t>(one.reference >> 48);
        if (!CheckEntry(one, self, entry)) {
            whole = false;
            continue;
        }
        // Metafiles (and the root's own entry) are not listed, once their
        // records show that they are what the entry names.
        if (entry.inum < FirstUserRecord) continue;
        entry.attributes |= entry.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
        entry.wide = one.name;
        // Units that would change what a path means (a separator, the colon
        // before a stream's name) go through the search as the private-use
        // characters that carry them on Linux, which the posix layer's paths
        // read back as those units.
        for (char16_t& unit : entry.wide) {
            if (unit == u'\\') unit = 0xF026;
            if (unit == u':') unit = 0xF03A;
            if (unit == u'/') unit = 0xF022;
        }
        // A search's name ends at a zero unit: one inside a name becomes a
        // lone surrogate, which no path names, so that opening it fails
        // rather than reaching the file of the name cut there.
        std::replace(entry.wide.begin(), entry.wide.end(), u'\0', char16_t{0xD800});
        entry.key = Upper(one.name);
        if (!posix::NameToLinux(entry.wide, entry.name)) entry.name.clear();
        directory->entries.push_back(std::move(entry));
    }
    Sort(*directory);
    if (!whole) directory->end = ERROR_FILE_CORRUPT;
    return directory;
}

std::shared_ptr<const Directory> Volume::Read(TSK_INUM_T inum) {
    auto known = known_.find(inum);
    if (known != known_.end()) {
        if (auto held = known->second.lock()) return held;
    }
    std::shared_ptr<const Directory> directory = Load(inum);
    if (directory == nullptr) return nullptr;
    known_[inum] = directory;
    if (recent_.size() >= RecentDirectories) recent_.erase(recent_.begin());
    recent_.push_back(directory);
    for (auto it = known_.begin(); it != known_.end();) {
        it = it->second.expired() ? known_.erase(it) : std::next(it);
    }
    return directory;
}

bool Volume::Resolve(const posix::LinuxPath& path, std::size_t count, Entry& found) {
    Entry current;
    current.inum = fs_->root_inum;
    current.directory = true;
    current.attributes = FILE_ATTRIBUTE_DIRECTORY;
    // The levels shared with the path last resolved.
    std::size_t level = consumed_;
    std::size_t shared = 0;
    while (shared < chain_.size() && level < count && chain_[shared].first == path.ends[level] &&
           std::memcmp(chainBytes_.data(), path.bytes.data(), path.ends[level]) == 0) {
        current = chain_[shared].second;
        ++shared;
        ++level;
    }
    chain_.resize(shared);
    for (; level < count; ++level) {
        if (!current.directory) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return false;
        }
        std::shared_ptr<const Directory> directory = Read(current.inum);
        if (directory == nullptr) return false;
        const auto it = directory->byName.find(path.Component(level));
        if (it == directory->byName.end()) {
            SetLastError(level + 1 == count ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            return false;
        }
        if (it->second == Directory::Ambiguous) {
            // Two names of the directory that a path cannot tell apart.
            SetLastError(ERROR_FILE_CORRUPT);
            return false;
        }
        current = directory->entries[it->second];
        if (current.directory) {
            chainBytes_.assign(path.bytes, 0, path.ends[level]);
            chain_.emplace_back(path.ends[level], current);
        }
    }
    found = current;
    return true;
}

bool Volume::ResolvedRepeatsAncestor() const {
    if (chain_.empty()) return false;
    const TSK_INUM_T last = chain_.back().second.inum;
    if (last == fs_->root_inum) return true;
    for (std::size_t i = 0; i + 1 < chain_.size(); ++i) {
        if (chain_[i].second.inum == last) return true;
    }
    return false;
}

bool Volume::ReadRecord(TSK_INUM_T inum, std::vector<std::uint8_t>& record) {
    if (recordSize_ == 0) {
        // The record size is in the boot sector: clusters per record, or, when
        // negative, the power of two of its bytes.
        std::uint8_t boot[512];
        tsk_error_reset();
        if (tsk_fs_read(fs_, 0, reinterpret_cast<char*>(boot), sizeof boot) != static_cast<ssize_t>(sizeof boot)) return false;
        const auto perRecord = static_cast<std::int8_t>(boot[0x40]);
        const std::uint32_t cluster = static_cast<std::uint32_t>(boot[0x0B] | boot[0x0C] << 8) * boot[0x0D];
        const std::uint64_t size = perRecord < 0 ? (perRecord < -31 ? 0 : std::uint64_t{1} << -perRecord)
                                                 : std::uint64_t{cluster} * static_cast<std::uint64_t>(perRecord);
        if (size < 512 || size > 65536) return false;
        mft_.reset(tsk_fs_file_open_meta(fs_, nullptr, 0));
        if (mft_ == nullptr) return false;
        recordSize_ = static_cast<std::uint32_t>(size);
    }
    record.assign(recordSize_, 0);
    tsk_error_reset();
    const ssize_t got = tsk_fs_file_read(mft_.get(), static_cast<TSK_OFF_T>(inum * recordSize_),
                                         reinterpret_cast<char*>(record.data()), record.size(), TSK_FS_FILE_READ_FLAG_NONE);
    return got == static_cast<ssize_t>(record.size()) && ntfs::ApplyFixups(record.data(), record.size());
}

bool Volume::Space(std::uint64_t& total, std::uint64_t& free) {
    if (!spaceKnown_) {
        tsk_error_reset();
        LibraryFile bitmap(tsk_fs_file_open_meta(fs_, nullptr, BitmapRecord));
        if (bitmap == nullptr || bitmap->meta == nullptr) return false;
        // A bitmap without a bit for every cluster the boot sector counts
        // means one of the two is damaged.
        const std::uint64_t clusters = fs_->block_count;
        if (clusters > static_cast<std::uint64_t>(bitmap->meta->size) * 8) return false;
        std::vector<std::uint8_t> chunk(65536);
        std::uint64_t counted = 0, clear = 0;
        while (counted < clusters) {
            const std::uint64_t want = std::min<std::uint64_t>(chunk.size(), (clusters - counted + 7) / 8);
            const ssize_t got = tsk_fs_file_read(bitmap.get(), static_cast<TSK_OFF_T>(counted / 8),
                                                 reinterpret_cast<char*>(chunk.data()), want, TSK_FS_FILE_READ_FLAG_NONE);
            if (got != static_cast<ssize_t>(want)) return false;
            const std::uint64_t bits = std::min<std::uint64_t>(want * 8, clusters - counted);
            clear += ntfs::CountClearBits(chunk.data(), want, bits);
            counted += bits;
        }
        totalClusters_ = clusters;
        freeClusters_ = clear;
        spaceKnown_ = true;
    }
    total = totalClusters_ * fs_->block_size;
    free = freeClusters_ * fs_->block_size;
    return true;
}

Volume::Descriptor Volume::SecurityDescriptor(std::uint32_t id) {
    if (!securityKnown_ && IsNtfs()) {
        securityKnown_ = true;
        // $Secure:$SDS holds the descriptors, each behind a 20-byte header
        // (hash, id, offset, length), 16-byte aligned; every 256 KiB block is
        // followed by a copy of itself.
        tsk_error_reset();
        secure_.reset(tsk_fs_file_open_meta(fs_, nullptr, SecureRecord));
        const int count = secure_ != nullptr ? tsk_fs_file_attr_getsize(secure_.get()) : 0;
        for (int i = 0; i < count; ++i) {
            const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(secure_.get(), i);
            if (attr != nullptr && TypeOf(attr) == TSK_FS_ATTR_TYPE_NTFS_DATA && attr->name != nullptr &&
                std::strcmp(attr->name, "$SDS") == 0) {
                descriptors_ = attr;
            }
        }
        constexpr std::uint64_t Block = 262144;
        constexpr std::uint32_t HeaderSize = 20;
        const std::uint64_t size = descriptors_ != nullptr ? static_cast<std::uint64_t>(descriptors_->size) : 0;
        std::uint8_t header[HeaderSize];
        for (std::uint64_t offset = 0; offset + HeaderSize <= size;) {
            if (offset % (2 * Block) >= Block) {
                offset = (offset / (2 * Block) + 1) * 2 * Block;
                continue;
            }
            if (tsk_fs_attr_read(descriptors_, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(header), HeaderSize,
                                 TSK_FS_FILE_READ_FLAG_NONE) != static_cast<ssize_t>(HeaderSize)) {
                break;
            }
            std::uint32_t entryId, length;
            std::uint64_t at;
            std::memcpy(&entryId, header + 4, 4);
            std::memcpy(&at, header + 8, 8);
            std::memcpy(&length, header + 16, 4);
            if (length <= HeaderSize || at != offset || length > Block - offset % Block) {
                offset = (offset / Block + 1) * Block;  // the rest of this block is empty
                continue;
            }
            security_.emplace(entryId, Descriptor{descriptors_, offset + HeaderSize, length - HeaderSize});
            offset += (length + 15u) & ~15u;
        }
    }
    const auto it = security_.find(id);
    return it == security_.end() ? Descriptor{} : it->second;
}

Volume* VolumeOf(const posix::LinuxPath& path) {
    for (const auto& volume : Volumes) {
        const std::size_t consumed = volume->Consumed();
        if (!StartsWith(path, volume->Prefix(), consumed)) continue;
        if (path.Count() > consumed || path.trailingSeparator || path.wildcard) return volume.get();
    }
    return nullptr;
}

BOOL SetCurrentDirectory(const posix::LinuxPath& path, bool& ran) {
    ran = false;
    Volume* volume = nullptr;
    for (const auto& open : Volumes) {
        if (StartsWith(path, open->Prefix(), open->Consumed())) volume = open.get();
    }
    for (std::size_t i = 0; volume == nullptr && i < path.Count(); ++i) {
        if (!HoldsVolume(path, i)) continue;
        volume = OpenVolume(path, i);
        if (volume == nullptr) return 0;  // the caller's own result stands
    }
    if (volume == nullptr) return 0;
    ran = true;
    Entry found;
    if (!volume->Resolve(path, path.Count(), found)) return 0;
    if (!found.directory) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    Target = volume;
    return 1;
}

const char16_t* TargetFileSystem() { return Target != nullptr ? Target->FileSystemName() : nullptr; }

void CloseVolumes() {
    Target = nullptr;
    Volumes.clear();
}

}  // namespace os::image
