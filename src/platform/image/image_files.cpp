// Searches, open files and directories, their stream lists and the backup
// stream of a directory, on a volume in an image.
//
// Opening an object reads its record and builds its list of streams; a
// record the library reads only in part gives ERROR_FILE_CORRUPT rather than
// a short list:
//  - a record without $STANDARD_INFORMATION has lost its attributes (the
//    library loads a record with a broken attribute offset as empty);
//  - the library drops the names of empty resident streams whose name length
//    is a multiple of 4 units, so a file with more than one nameless $DATA
//    (a directory with any) has its streams read from its raw records;
//  - a file with an attribute list has its streams read from its records as
//    the list names them, so that a record that cannot be read is an error,
//    not a stream left out.
// The unnamed stream's size is its attribute's, never the file's size the
// library reports. Encrypted files are opened like any other: the names and
// sizes of their streams are not encrypted.
#include "image_volume.h"

#include "../stream_formats.h"
#include "../utf8_codepage.h"
#include "ntfs_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace os::image {

namespace {

// A stream's data as its own records give it, for the streams the library
// loses (it drops a stream of a file with an attribute list when another
// extension record uses the same attribute id, and pairs the id with the
// other stream): a resident value, or the runs of every piece, each with the
// VCN it starts at.
struct HeldData {
    std::vector<std::uint8_t> value;
    bool resident = true;
    TSK_FS_INFO* fs = nullptr;
    std::vector<std::pair<std::uint64_t, ntfs::Run>> runs;
    std::uint64_t initialized = 0;  // non-resident: zeros from here
};

struct Stream {
    std::u16string name;  // ":name:$DATA", "::$DATA" for the unnamed one
    std::int64_t size = 0;
    const TSK_FS_ATTR* attr = nullptr;  // for reading the data; null when the library lost it
    std::shared_ptr<const HeldData> held;  // when set, the data is read from the records instead
};

// Reads up to `size` bytes of a stream's data at `offset`: through the
// library, or from the records when they hold it; -1 when the read fails or
// the stream is lost.
ssize_t ReadStreamData(const TSK_FS_ATTR* attr, const HeldData* held, std::int64_t offset, std::uint8_t* buffer,
                       std::size_t size) {
    if (held == nullptr) {
        tsk_error_reset();
        return attr == nullptr ? -1
                               : tsk_fs_attr_read(attr, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(buffer), size,
                                                  TSK_FS_FILE_READ_FLAG_NONE);
    }
    if (offset < 0) return -1;
    const auto at = static_cast<std::uint64_t>(offset);
    if (held->resident) {
        if (at >= held->value.size()) return -1;
        const std::size_t take = std::min<std::size_t>(size, held->value.size() - at);
        std::memcpy(buffer, held->value.data() + at, take);
        return static_cast<ssize_t>(take);
    }
    // One run's part at a time: zeros past the initialized bytes and in a
    // sparse run, the clusters of the volume otherwise.
    const std::uint64_t cluster = held->fs->block_size;
    const std::uint64_t vcn = at / cluster;
    const auto run = std::find_if(held->runs.begin(), held->runs.end(), [&](const auto& piece) {
        return vcn >= piece.first && vcn - piece.first < piece.second.clusters;
    });
    if (run == held->runs.end()) return -1;
    const std::uint64_t within = at - run->first * cluster;
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, run->second.clusters * cluster - within));
    if (at >= held->initialized || run->second.sparse) {
        if (at < held->initialized) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, held->initialized - at));
        std::memset(buffer, 0, take);
        return static_cast<ssize_t>(take);
    }
    take = static_cast<std::size_t>(std::min<std::uint64_t>(take, held->initialized - at));
    if (run->second.lcn < 0) return -1;
    tsk_error_reset();
    const auto from = static_cast<TSK_OFF_T>(static_cast<std::uint64_t>(run->second.lcn) * cluster + within);
    return tsk_fs_read(held->fs, from, reinterpret_cast<char*>(buffer), take);
}

struct ImageObject : posix::Object {
    ImageObject() : Object(Kind::Image) {}
};

struct SearchObject final : ImageObject {
    std::shared_ptr<const Directory> directory;
    std::size_t next = 0;
};

struct FileObject final : ImageObject {
    Volume* volume = nullptr;
    LibraryFile file;
    bool directory = false;
    // Its security descriptor: an attribute of its own (volumes of NTFS 1.2),
    // or an id into $Secure.
    const TSK_FS_ATTR* security = nullptr;
    std::uint32_t securityId = 0;
    std::vector<Stream> streams;
};

// An open stream (CreateStreamFileW): its file stays open for the attribute.
struct StreamObject final : ImageObject {
    LibraryFile file;
    const TSK_FS_ATTR* attr = nullptr;
    std::shared_ptr<const HeldData> held;
    std::int64_t size = 0;
    std::int64_t position = 0;
};

template <typename T>
T* As(HANDLE handle) {
    if (!Owns(handle)) return nullptr;
    return dynamic_cast<T*>(static_cast<ImageObject*>(static_cast<posix::Object*>(handle)));
}

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::u16string StreamName(const std::u16string& name) { return u":" + name + u":$DATA"; }

std::u16string Wide(const char* text) {
    std::u16string wide;
    const int length = static_cast<int>(std::strlen(text));
    if (length == 0) return wide;
    wide.resize(static_cast<std::size_t>(utf8::ToWide(text, length, nullptr, 0)));
    utf8::ToWide(text, length, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

bool Nameless(const TSK_FS_ATTR* attr) { return attr->name == nullptr || attr->name[0] == '\0'; }

// Whether the library holds a data stream of this name.
bool LibraryHolds(const TSK_FS_FILE* file, const std::u16string& name) {
    const int count = file != nullptr ? tsk_fs_file_attr_getsize(const_cast<TSK_FS_FILE*>(file)) : 0;
    for (int i = 0; i < count; ++i) {
        const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(const_cast<TSK_FS_FILE*>(file), i);
        if (attr != nullptr && TypeOf(attr) == TSK_FS_ATTR_TYPE_NTFS_DATA &&
            (Nameless(attr) ? name.empty() : Wide(attr->name) == name)) {
            return true;
        }
    }
    return false;
}

// The library's attribute for the data of a stream read from the records:
// the $DATA of the same id and name; else of the same name (ids are each
// record's own, so streams in different records of an attribute list share
// them); else of the same id (the library may have lost the name or
// converted it).
const TSK_FS_ATTR* LibraryData(const TSK_FS_FILE* file, std::uint16_t id, const std::u16string& name) {
    const TSK_FS_ATTR* byName = nullptr;
    const TSK_FS_ATTR* byId = nullptr;
    const int count = file != nullptr ? tsk_fs_file_attr_getsize(const_cast<TSK_FS_FILE*>(file)) : 0;
    for (int i = 0; i < count; ++i) {
        const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(const_cast<TSK_FS_FILE*>(file), i);
        if (attr == nullptr || TypeOf(attr) != TSK_FS_ATTR_TYPE_NTFS_DATA) continue;
        const bool named = Nameless(attr) ? name.empty() : Wide(attr->name) == name;
        if (named && attr->id == id) return attr;
        if (named && byName == nullptr) byName = attr;
        if (attr->id == id && byId == nullptr) byId = attr;
    }
    return byName != nullptr ? byName : byId;
}

// The value of a non-resident attribute list, from the runs its record
// holds (the library may refuse the file for another stream's runs, such as
// a sparse run longer than the volume). False where a run lies outside the
// volume, or is sparse: zeros hold no entry of a list.
bool ReadListValue(TSK_FS_INFO* fs, const std::vector<std::uint8_t>& record, const ntfs::RecordAttribute& attribute,
                   std::vector<std::uint8_t>& value) {
    const std::uint64_t cluster = fs->block_size;
    value.clear();
    for (const ntfs::Run& run : ntfs::ReadRuns(record.data(), attribute.offset)) {
        const std::uint64_t left = attribute.size - value.size();
        if (left == 0) break;
        if (run.sparse || run.lcn < 0) return false;
        const std::uint64_t bytes = run.clusters > left / cluster ? left : run.clusters * cluster;
        const std::size_t at = value.size();
        value.resize(at + static_cast<std::size_t>(bytes));
        tsk_error_reset();
        if (tsk_fs_read(fs, static_cast<TSK_OFF_T>(static_cast<std::uint64_t>(run.lcn) * cluster),
                        reinterpret_cast<char*>(value.data() + at), bytes) != static_cast<ssize_t>(bytes)) {
            return false;
        }
    }
    return value.size() == attribute.size;
}

// The streams of a file from its raw records, with their names as the
// records hold them: the base record, and with an attribute list every
// record it names. False where the records are not whole or do not agree
// with the list: an entry whose piece is not in the record it names, a piece
// that no entry names, a stream continued in pieces of which the first is
// missing.
bool ReadRawStreams(FileObject& object, TSK_INUM_T base, std::vector<Stream>& named, Stream& unnamed, bool& hasUnnamed) {
    Volume& volume = *object.volume;
    std::vector<std::uint8_t> record;
    struct RawData {
        std::uint64_t record;
        ntfs::RecordAttribute attribute;
        std::vector<ntfs::Run> runs;
        std::vector<std::uint8_t> value;  // resident
        bool listed = false;
    };
    std::vector<RawData> found;
    std::vector<ntfs::RecordAttribute> attributes;
    auto readRecord = [&](std::uint64_t number) {
        if (!volume.ReadRecord(number, record) || !ntfs::ReadAttributes(record.data(), record.size(), attributes)) return false;
        for (const auto& attribute : attributes) {
            if (attribute.type != ntfs::Data) continue;
            found.push_back(RawData{number, attribute, {}, {}});
            if (attribute.resident) {
                const auto from = record.begin() + static_cast<std::ptrdiff_t>(attribute.value);
                found.back().value.assign(from, from + static_cast<std::ptrdiff_t>(attribute.size));
            } else {
                found.back().runs = ntfs::ReadRuns(record.data(), attribute.offset);
            }
        }
        return true;
    };
    if (!readRecord(base)) return false;
    const ntfs::RecordHeader header = ntfs::ReadHeader(record.data());
    bool standard = false;
    std::vector<std::uint8_t> value;
    bool listed = false;
    for (const auto& attribute : attributes) {
        standard = standard || attribute.type == ntfs::StandardInformation;
        if (attribute.type != ntfs::AttributeList) continue;
        listed = true;
        if (attribute.resident) {
            value.assign(record.begin() + static_cast<std::ptrdiff_t>(attribute.value),
                         record.begin() + static_cast<std::ptrdiff_t>(attribute.value + attribute.size));
        } else if (!ReadListValue(volume.FileSystem(), record, attribute, value)) {
            return false;
        }
    }
    if (!header.inUse || header.directory != object.directory || !standard) return false;
    std::vector<ntfs::ListEntry> entries;
    if (listed) {
        if (!ntfs::ReadAttributeList(value.data(), value.size(), entries)) return false;
        std::set<std::uint64_t> records;
        for (const auto& entry : entries) {
            if (entry.type == ntfs::Data && entry.record != base) records.insert(entry.record);
        }
        for (std::uint64_t number : records) {
            if (!readRecord(number)) return false;
        }
        for (const auto& entry : entries) {
            if (entry.type != ntfs::Data) continue;
            const auto raw = std::find_if(found.begin(), found.end(), [&](const RawData& data) {
                return !data.listed && data.record == entry.record && data.attribute.name == entry.name &&
                       data.attribute.firstVcn == entry.firstVcn;
            });
            if (raw == found.end()) return false;
            raw->listed = true;
        }
        if (std::any_of(found.begin(), found.end(), [](const RawData& data) { return !data.listed; })) return false;
    } else {
        for (const auto& data : found) {
            entries.push_back(ntfs::ListEntry{ntfs::Data, data.attribute.name, data.attribute.firstVcn, base});
        }
    }
    for (const auto& entry : entries) {
        if (entry.type != ntfs::Data) continue;
        const auto first = std::find_if(found.begin(), found.end(), [&](const RawData& data) {
            return data.attribute.name == entry.name && data.attribute.firstVcn == 0;
        });
        if (first == found.end()) return false;  // a piece of a stream whose first piece is gone
        if (entry.firstVcn != 0) continue;
        const ntfs::RecordAttribute& attribute = first->attribute;
        Stream stream{StreamName(entry.name), static_cast<std::int64_t>(attribute.size),
                      LibraryData(object.file.get(), attribute.id, entry.name), nullptr};
        constexpr std::uint16_t Transformed = 0x40FF;  // compressed or encrypted: only the library reads it
        if (!LibraryHolds(object.file.get(), entry.name) && (attribute.flags & Transformed) == 0) {
            auto held = std::make_shared<HeldData>();
            held->resident = attribute.resident;
            held->value = first->value;
            held->fs = volume.FileSystem();
            held->initialized = attribute.initialized;
            std::vector<const RawData*> pieces;
            for (const RawData& data : found) {
                if (data.attribute.name == entry.name && !data.attribute.resident) pieces.push_back(&data);
            }
            std::sort(pieces.begin(), pieces.end(),
                      [](const RawData* a, const RawData* b) { return a->attribute.firstVcn < b->attribute.firstVcn; });
            for (const RawData* piece : pieces) {
                std::uint64_t vcn = piece->attribute.firstVcn;
                for (const ntfs::Run& run : piece->runs) {
                    held->runs.emplace_back(vcn, run);
                    vcn += run.clusters;
                }
            }
            stream.attr = nullptr;
            stream.held = std::move(held);
        }
        if (entry.name.empty()) {
            unnamed = stream;
            hasUnnamed = true;
        } else {
            named.push_back(std::move(stream));
        }
    }
    return true;
}

// Builds the object's stream list; false with the error code set.
bool ListStreams(FileObject& object) {
    TSK_FS_FILE* file = object.file.get();
    const TSK_FS_ATTR* standard = nullptr;
    tsk_error_reset();
    const int count = tsk_fs_file_attr_getsize(file);
    for (int i = 0; i < count; ++i) {
        const TSK_FS_ATTR* attr = tsk_fs_file_attr_get_idx(file, i);
        if (attr == nullptr) continue;
        if (TypeOf(attr) == TSK_FS_ATTR_TYPE_NTFS_SI) standard = attr;
        if (TypeOf(attr) == TSK_FS_ATTR_TYPE_NTFS_SEC) object.security = attr;
    }
    std::vector<Stream> named;
    Stream unnamed{u"::$DATA", 0, nullptr, nullptr};
    bool hasUnnamed = false;
    if (standard == nullptr || !ReadRawStreams(object, file->meta->addr, named, unnamed, hasUnnamed)) {
        SetLastError(ERROR_FILE_CORRUPT);
        return false;
    }
    std::uint8_t flags[56] = {};
    if (tsk_fs_attr_read(standard, 0, reinterpret_cast<char*>(flags), std::min<TSK_OFF_T>(standard->size, sizeof flags),
                         TSK_FS_FILE_READ_FLAG_NONE) >= 56) {
        std::memcpy(&object.securityId, flags + 52, 4);
    }
    object.streams.clear();
    if (!object.directory && hasUnnamed) object.streams.push_back(std::move(unnamed));
    for (Stream& stream : named) object.streams.push_back(std::move(stream));
    return true;
}

void FillFind(const Entry& entry, WIN32_FIND_DATAW& data) {
    constexpr std::size_t Capacity = 259;
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = entry.attributes;
    std::u16string name = entry.wide;
    if (name.size() > Capacity) {
        name.resize(Capacity - 1);
        name += char16_t{0xD800};  // no name converts to this: an open fails instead of reaching another object
    }
    std::memcpy(data.cFileName, name.data(), name.size() * sizeof(char16_t));
}

// The backup stream of a directory: its security descriptor when asked for,
// then each named stream with its data.
class DirectoryBackup final : public format::BackupStreamWriter {
public:
    DirectoryBackup(FileObject& directory, bool security) : directory_(directory), security_(security) {}

protected:
    bool NextRecord(format::BackupRecord& record) override {
        position_ = 0;
        current_ = nullptr;
        if (security_) {
            security_ = false;
            const TSK_FS_ATTR* own = directory_.security;
            descriptor_ = own != nullptr ? Volume::Descriptor{own, 0, static_cast<std::uint32_t>(own->size)}
                                         : directory_.volume->SecurityDescriptor(directory_.securityId);
            if (descriptor_.length > 0) {
                record = format::BackupRecord{BACKUP_SECURITY_DATA, 0, u"", descriptor_.length};
                reading_ = Reading::Security;
                return true;
            }
        }
        if (next_ >= directory_.streams.size()) return false;
        current_ = &directory_.streams[next_++];
        record = format::BackupRecord{BACKUP_ALTERNATE_DATA, 0, current_->name, current_->size};
        reading_ = Reading::Stream;
        return true;
    }

    bool ReadData(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& read) override {
        read = 0;
        const bool security = reading_ == Reading::Security;
        const TSK_FS_ATTR* attr = security ? descriptor_.attr : current_->attr;
        const ssize_t got = ReadStreamData(attr, security ? nullptr : current_->held.get(),
                                           static_cast<std::int64_t>((security ? descriptor_.offset : 0) + position_), buffer, size);
        if (got <= 0) {
            SetLastError(attr == nullptr ? ERROR_FILE_CORRUPT : LibraryError());
            return false;
        }
        read = static_cast<std::uint32_t>(got);
        position_ += read;
        return true;
    }

private:
    enum class Reading { Security, Stream };
    FileObject& directory_;
    bool security_;
    std::size_t next_ = 0;
    const Stream* current_ = nullptr;
    Volume::Descriptor descriptor_;
    Reading reading_ = Reading::Stream;
    std::uint64_t position_ = 0;
};

// Whether $STANDARD_INFORMATION marks the file encrypted; false when it
// cannot be read.
bool IsEncrypted(const FileObject& object, bool& encrypted) {
    std::uint32_t flags = 0;
    const TSK_FS_ATTR* standard =
        object.file == nullptr ? nullptr : tsk_fs_file_attr_get_type(object.file.get(), TSK_FS_ATTR_TYPE_NTFS_SI, 0, 0);
    if (standard == nullptr ||
        tsk_fs_attr_read(standard, 32, reinterpret_cast<char*>(&flags), 4, TSK_FS_FILE_READ_FLAG_NONE) != 4) {
        return false;
    }
    encrypted = (flags & FILE_ATTRIBUTE_ENCRYPTED) != 0;
    return true;
}

}  // namespace

bool Owns(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    return static_cast<posix::Object*>(handle)->kind == posix::Object::Kind::Image;
}

bool FindFirstFile(const posix::LinuxPath& path, WIN32_FIND_DATAW& data, HANDLE& result) {
    Volume* volume = VolumeOf(path);
    if (volume == nullptr) return false;
    result = INVALID_HANDLE_VALUE;
    Entry found;
    if (!volume->Resolve(path, path.Count(), found)) return true;
    if (!path.wildcard) {
        if (path.Count() == volume->Consumed()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return true;
        }
        FillFind(found, data);
        result = static_cast<posix::Object*>(new SearchObject);
        return true;
    }
    if (!found.directory) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return true;
    }
    if (volume->ResolvedRepeatsAncestor()) {
        // Listing it again would walk the same directories for ever.
        SetLastError(ERROR_FILE_CORRUPT);
        return true;
    }
    auto search = std::make_unique<SearchObject>();
    search->directory = volume->Read(found.inum);
    if (search->directory == nullptr) return true;
    if (search->directory->entries.empty()) {
        const DWORD end = search->directory->end;
        SetLastError(end == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : end);
        return true;
    }
    FillFind(search->directory->entries[search->next++], data);
    result = static_cast<posix::Object*>(search.release());
    return true;
}

BOOL FindNextFile(HANDLE search, WIN32_FIND_DATAW& data) {
    auto* object = As<SearchObject>(search);
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (object->directory == nullptr || object->next >= object->directory->entries.size()) {
        SetLastError(object->directory == nullptr ? ERROR_NO_MORE_FILES : object->directory->end);
        return 0;
    }
    FillFind(object->directory->entries[object->next++], data);
    return 1;
}

bool CreateFile(const posix::LinuxPath& path, DWORD access, DWORD flags, HANDLE& result) {
    Volume* volume = VolumeOf(path);
    if (volume == nullptr) return false;
    result = INVALID_HANDLE_VALUE;
    // The image is only ever read.
    if ((access & GENERIC_WRITE) != 0) {
        Fail(ERROR_ACCESS_DENIED);
        return true;
    }
    Entry found;
    if (!volume->Resolve(path, path.Count(), found)) return true;
    if (found.directory && (flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        Fail(ERROR_ACCESS_DENIED);
        return true;
    }
    if (!found.directory && path.trailingSeparator) {
        Fail(ERROR_INVALID_NAME);
        return true;
    }
    auto object = std::make_unique<FileObject>();
    object->volume = volume;
    object->directory = found.directory;
    tsk_error_reset();
    object->file.reset(tsk_fs_file_open_meta(volume->FileSystem(), nullptr, found.inum));
    if (object->file == nullptr && volume->IsNtfs()) {
        // The library refuses some records that Windows reads (a sparse run
        // longer than the volume): their streams come from the record itself.
        const DWORD error = LibraryError();
        std::vector<Stream> named;
        Stream unnamed{u"::$DATA", 0, nullptr, nullptr};
        bool hasUnnamed = false;
        if (!ReadRawStreams(*object, found.inum, named, unnamed, hasUnnamed)) {
            Fail(error);
            return true;
        }
        if (!object->directory && hasUnnamed) object->streams.push_back(std::move(unnamed));
        for (Stream& stream : named) object->streams.push_back(std::move(stream));
        result = static_cast<posix::Object*>(object.release());
        return true;
    }
    if (object->file == nullptr || object->file->meta == nullptr) {
        Fail(object->file == nullptr ? LibraryError() : ERROR_FILE_CORRUPT);
        return true;
    }
    const TSK_FS_META* meta = object->file->meta;
    const bool stale = (meta->flags & TSK_FS_META_FLAG_ALLOC) == 0 || (found.sequence != 0 && meta->seq != found.sequence);
    if (stale || (meta->type == TSK_FS_META_TYPE_DIR) != found.directory) {
        Fail(ERROR_FILE_CORRUPT);
        return true;
    }
    if (volume->IsNtfs() && !ListStreams(*object)) return true;
    result = static_cast<posix::Object*>(object.release());
    return true;
}

bool CreateStream(const posix::LinuxPath& path, std::u16string_view name, DWORD flags, HANDLE& result) {
    HANDLE opened = INVALID_HANDLE_VALUE;
    if (!CreateFile(path, GENERIC_READ, flags, opened)) return false;
    result = INVALID_HANDLE_VALUE;
    if (opened == INVALID_HANDLE_VALUE) return true;
    const std::unique_ptr<FileObject> object(As<FileObject>(opened));
    const auto found = std::find_if(object->streams.begin(), object->streams.end(),
                                    [&](const Stream& stream) { return stream.name == name && name != u"::$DATA"; });
    if (found == object->streams.end()) {
        Fail(ERROR_FILE_NOT_FOUND);
        return true;
    }
    if (found->attr == nullptr && found->held == nullptr) {
        Fail(ERROR_FILE_CORRUPT);
        return true;
    }
    // An encrypted file's data lies on the volume as ciphertext.
    if (bool encrypted = false; IsEncrypted(*object, encrypted) && encrypted) {
        Fail(ERROR_FILE_ENCRYPTED);
        return true;
    }
    auto stream = std::make_unique<StreamObject>();
    stream->attr = found->attr;
    stream->held = found->held;
    stream->size = found->size;
    stream->file = std::move(object->file);
    result = static_cast<posix::Object*>(stream.release());
    return true;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD size, DWORD* read) {
    if (read != nullptr) *read = 0;
    auto* stream = As<StreamObject>(handle);
    if (stream == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Sparse runs and data past the initialized size read as zeros.
    const auto wanted = static_cast<DWORD>(std::min<std::int64_t>(size, stream->size - stream->position));
    DWORD total = 0;
    while (total < wanted) {
        const ssize_t got = ReadStreamData(stream->attr, stream->held.get(), stream->position,
                                           static_cast<std::uint8_t*>(buffer) + total, wanted - total);
        if (got <= 0) {
            SetLastError(LibraryError());
            return 0;
        }
        total += static_cast<DWORD>(got);
        stream->position += got;
    }
    if (read != nullptr) *read = total;
    return 1;
}

BOOL Close(HANDLE handle) {
    if (!Owns(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    delete static_cast<ImageObject*>(static_cast<posix::Object*>(handle));
    return 1;
}

NTSTATUS QueryStreams(HANDLE file, IO_STATUS_BLOCK* status, void* buffer, std::uint32_t length) {
    auto* object = As<FileObject>(file);
    if (object == nullptr) return static_cast<NTSTATUS>(0xC0000008u);  // STATUS_INVALID_HANDLE
    std::vector<format::StreamInfo> streams;
    for (const Stream& stream : object->streams) streams.push_back(format::StreamInfo{stream.name, stream.size, stream.size});
    return format::WriteStreamInformation(streams, buffer, length, status);
}

BOOL BackupRead(HANDLE directory, std::uint8_t* buffer, DWORD size, DWORD* read, BOOL abort, BOOL security, void** context) {
    if (read != nullptr) *read = 0;
    auto* backup = static_cast<DirectoryBackup*>(*context);
    if (abort) {
        delete backup;
        *context = nullptr;
        return 1;
    }
    if (backup == nullptr) {
        auto* object = As<FileObject>(directory);
        if (object == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (!object->directory) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return 0;
        }
        backup = new DirectoryBackup(*object, security != 0);
        *context = backup;
    }
    DWORD got = 0;
    const BOOL result = backup->Read(buffer, size, &got);
    if (read != nullptr) *read = got;
    return result;
}

bool FileEncryptionStatus(const posix::LinuxPath& path, DWORD& status, BOOL& result) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (!CreateFile(path, GENERIC_READ, FILE_FLAG_BACKUP_SEMANTICS, handle)) return false;
    result = 0;
    if (handle == INVALID_HANDLE_VALUE) return true;
    bool encrypted = false;
    if (IsEncrypted(*As<FileObject>(handle), encrypted)) {
        status = encrypted ? FILE_IS_ENCRYPTED : FILE_ENCRYPTABLE;
        result = 1;
    } else {
        SetLastError(ERROR_FILE_CORRUPT);
    }
    Close(handle);
    return true;
}

bool GetDiskFreeSpace(const posix::LinuxPath& path, std::uint64_t& availableToCaller, std::uint64_t& total,
                      std::uint64_t& totalFree, BOOL& result) {
    Volume* volume = VolumeOf(path);
    if (volume == nullptr) return false;
    std::uint64_t free = 0;
    result = volume->Space(total, free) ? 1 : 0;
    if (result == 0) SetLastError(ERROR_FILE_CORRUPT);
    availableToCaller = free;
    totalFree = free;
    return true;
}

}  // namespace os::image
