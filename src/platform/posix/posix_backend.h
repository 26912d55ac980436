// Inside the posix backend: what its files share. The backend shows a Linux
// file system as drive Z: of a Windows system (see posix_paths.cpp for the
// path forms, posix_names.cpp for the name mapping, posix_streams.cpp for
// where named streams are kept).
#pragma once

#include "../platform.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace os::posix {

// --- Errors -------------------------------------------------------------------

// Codes of the module calls that platform.h does not name.
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;

// The Windows code for an errno value.
DWORD ErrorFromErrno(int error);
// The same for a directory on the way to the object: a missing or non-directory
// component is ERROR_PATH_NOT_FOUND, as on Windows.
DWORD PathErrorFromErrno(int error);
// Sets the last error from errno (or from the given errno value).
void FailFromErrno();
void FailFromErrno(int error);

// The NTSTATUS that carries a Win32 error code (facility FACILITY_NTWIN32),
// as the backend's NT calls fail; RtlNtStatusToDosError gives the code back.
constexpr NTSTATUS NtStatusFromWin32(DWORD code) { return static_cast<NTSTATUS>(0xC0070000u | (code & 0xFFFFu)); }

// --- Descriptors --------------------------------------------------------------

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset(int fd = -1);
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// openat(), and when the process has run out of descriptors, once more after
// the backend gave back those it keeps only to be quicker (the cached
// directories, the directories of listings that are not being read; never
// directory itself).
int OpenAt(int directory, const char* name, int flags, mode_t mode = 0);

// Closes the directories of all listings but the one open as keep; each goes
// on where it stopped when it is read again.
void CloseIdleListings(int keep);
// Gives back the descriptors kept only to be quicker (the cached directories,
// the directories of listings that are not being read), all but keep.
void GiveBackSpareDescriptors(int keep);

// Writes all bytes to a descriptor, through interruptions and partial writes;
// false with errno set on failure. `written` is what went out either way.
bool WriteAll(int fd, const char* data, std::size_t size, std::size_t& written);
// Reads from a descriptor until `size` bytes or its end, through
// interruptions and partial reads; false with the last error set on failure.
// `got` is what came in either way.
bool ReadAll(int fd, char* data, DWORD size, DWORD& got);

// --- Names --------------------------------------------------------------------

// A Linux name (bytes) as a Windows name (UTF-16), appended to out. Exact:
// NameToLinux gives the same bytes back.
void NameToWindows(std::string_view name, std::u16string& out);
// Text that names a path (a parameter) as UTF-16, appended to out: carried
// like a name, but the backslash, "?" and the other ASCII characters stay
// themselves, so that a typed path keeps its separators. NameToLinux gives
// each name in it back as the same bytes.
void TextToWindows(std::string_view text, std::u16string& out);
// A stream name (UTF-8 as Windows wrote it) as UTF-16, appended to out:
// decoded as it stands, without stand-ins; a byte that is not UTF-8 becomes
// its surrogate as in NameToWindows.
void StreamNameToWindows(std::string_view name, std::u16string& out);
// A Windows name as Linux bytes, appended to out; false when the name holds a
// unit no Linux name can stand for (a slash, U+F022, a stray surrogate).
bool NameToLinux(std::u16string_view name, std::string& out);
// A stream name back as the bytes StreamNameToWindows took it from,
// appended to out; false when it holds a unit none of them gives (a
// surrogate that is not U+DC80-U+DCFF nor part of a pair, a NUL).
bool StreamNameToLinux(std::u16string_view name, std::string& out);

// --- Paths --------------------------------------------------------------------

// An absolute Linux path as its components: "a/b/c" for /a/b/c, no leading
// slash; ends[i] is where component i ends in bytes.
struct LinuxPath {
    std::string bytes;
    std::vector<std::uint32_t> ends;
    bool trailingSeparator = false;  // written with a separator at its end
    bool wildcard = false;           // a search pattern ending in "\*"

    std::size_t Count() const { return ends.size(); }
    std::string_view Component(std::size_t i) const;
    void Append(std::string_view component);
    void Pop();
};

// Parses a Windows path (Z:\a, \\?\Z:\a, \a, a\b, Z:a) or a Linux one (/a/b,
// ../b); relative paths start at the emulated current directory. With
// pattern set, a last component "*" sets wildcard instead of being a name.
// ERROR_SUCCESS or the Windows error code.
DWORD ParsePath(std::u16string_view path, LinuxPath& out, bool pattern = false);
std::u16string NarrowToWide(const char* text);

// The descriptor (O_PATH) of the directory named by the first count
// components of path, opened from the cached chain of the last directory
// reached: a walk costs no open for a file in the same directory as the
// last one, one for a step down. The descriptor stays owned by the chain and
// is valid until the next call. -1 with errno on failure.
int OpenDirectory(const LinuxPath& path, std::size_t count);

// A NUL-terminated copy of component i, for the calls that take C strings.
std::string ComponentString(const LinuxPath& path, std::size_t i);

// --- Directory searches ---------------------------------------------------------

// Where a path names the entry a directory search returned last, as the
// caller joins it to the search's pattern ("dir\\name", or "dir\\name\\" with
// trailingSeparator): the search's open directory and the entry's Linux name;
// for an entry that is no directory, the search's device and where it was
// read ahead, if it was. Valid until the next search call.
struct FileAhead;
struct DirectoryAhead;
struct ReadAheadBatch;
struct FoundPlace {
    int directory = -1;
    const std::string* name = nullptr;
    bool trailingSeparator = false;
    bool file = false;  // the listing gave no directory
    bool link = false;  // the listing gave a symbolic link
    bool entered = false;  // a directory the walk goes into: no link, no mount point
    dev_t device = 0;
    FileAhead* ahead = nullptr;
    ReadAheadBatch* batch = nullptr;  // that ahead is in
    DirectoryAhead* directoryAhead = nullptr;
};
bool FoundEntryPlace(std::u16string_view path, FoundPlace& place);
// The entry found last, a directory, is not the one its listing gave any
// more, and has had its error line: its own listing is not begun.
void FoundEntryChanged();

// Opens the subdirectory name of the directory open as parent (on device) to
// read its entries, as the listing of parent gave it: relative to parent,
// never through a symbolic link, and only while it is a directory on device
// and no mount point (a mount made there since, of another file system or
// of a directory of this one); with enter, one that may be entered too
// (EACCES). -1 with errno on failure: ENOTDIR where the name holds anything
// else now (a file, a link, a mount), as when the tree changed while it was
// read. (The inode a listing gives is no check: on overlayfs a merged
// directory's is not the one the directory has, and FUSE file systems
// without inode numbers of their own give none.) Safe on any thread; gives
// back no descriptor.
int OpenListedDirectory(int parent, const char* name, dev_t device, bool enter);
// The Windows code of OpenListedDirectory's failure: ERROR_DIRECTORY where
// the entry is no longer the directory listed.
DWORD ListedDirectoryError(int error);

// --- Files read by name ---------------------------------------------------------

struct NamedStream {
    std::string name;
    std::int64_t size;
};

// The named streams of an object with their sizes, or the Windows code of
// why they cannot be had.
struct StreamList {
    DWORD error = ERROR_SUCCESS;
    std::vector<NamedStream> streams;
};

// A file as its name in a directory shows it, without opening it: what
// fstatat() gives and, for a regular file on the device given (a device of
// Samba's store, where the kernel reads attributes by name), whether the
// user may read it and its named streams. Safe on any thread.
struct NamedFile {
    int statError = 0;  // errno of fstatat(); 0 when it worked
    struct stat info {};
    bool readByName = false;  // a regular file on the device: the rest is filled
    int accessError = 0;      // errno of faccessat(..., R_OK)
    StreamList list;
};
// A name the listing gave as a regular file is looked at as itself, never
// through a link it may have become since; one it gave as a link (follow) is
// followed to its target.
void LookAtByName(int directory, const char* name, dev_t device, NamedFile& file, bool follow = false);

// Whether this kernel reads attributes by a name relative to a directory
// (listxattrat, getxattrat; Linux 6.13) and lets this process do it.
bool ReadsAttributesByName();
// Whether the regular files on a device are read by name: its streams are in
// Samba's store, and the kernel reads attributes by name.
bool ReadsByName(dev_t device);

// The streams of the entry name of the directory open as fd, read from
// Samba's store by name (through a link only with follow); with no name,
// those of fd itself.
StreamList ListSambaStreams(int fd, const char* name, bool follow = false);

// --- Read-ahead ---------------------------------------------------------------

// A regular file of a listing, read by name ahead of the walk.
struct FileAhead {
    const char* name = nullptr;  // in the copy of the entries it came with
    std::size_t index = 0;       // of its entry among them
    std::atomic<unsigned char> state{0};
    NamedFile file;
};

// The regular files among a batch of entries that getdents64() read.
struct FilesAhead {
    std::unique_ptr<char[]> entries;     // a copy of the batch, for the names
    std::unique_ptr<FileAhead[]> files;  // in the order of the listing
    std::size_t count = 0;
};

// A subdirectory read ahead as the walk would begin its listing: entered
// (an X_OK check), opened, its first batch of entries read and handed out in
// turn (batch): its regular files, where files are read by name, and its
// subdirectories, each ready once its state says so. The walk takes the
// listing and goes on with that batch while they are being read.
struct DirectoryRead {
    UniqueFd listing;      // open for reading, past its first batch
    std::size_t size = 0;  // of the batch, in batch->files.entries
    bool complete = false; // the batch holds every entry
    std::shared_ptr<ReadAheadBatch> batch;
    // Where its files are read by name: the directory's own streams too.
    bool ownListed = false;
    struct stat info {};
    StreamList own;
};

// A subdirectory of a listing, or the rest of the listing after a batch, to
// be read ahead. Once ready, mountPoint and device say what IsMountPoint()
// said of a subdirectory, and read holds what was read unless it is a mount
// point or could not be read.
struct DirectoryAhead {
    const char* name = nullptr;
    std::size_t index = 0;
    std::atomic<unsigned char> state{0};
    bool mountPoint = false;
    dev_t device = 0;
    std::shared_ptr<DirectoryRead> read;
};

// One batch of a listing's entries, read by getdents64(), whose regular
// files and subdirectories are read ahead (posix_readahead.cpp).
struct ReadAheadBatch {
    ~ReadAheadBatch();
    UniqueFd fd;                          // the listing's directory
    dev_t device = 0;                     // its device
    bool byName = false;                  // its regular files are read by name
    bool descending = false;              // its subdirectories are read ahead
    std::atomic<std::size_t> reached{0};  // entries the walk has been given
    FilesAhead files;
    std::atomic<std::size_t> nextFile{0};  // the next to be read ahead
    std::unique_ptr<DirectoryAhead[]> directories;  // with descending
    std::size_t directoryCount = 0;
    // Where the listing may hold more: its next batch, read with a
    // descriptor of its own from end, the listing's position after this one.
    bool restAhead = false;
    std::uint64_t end = 0;
    DirectoryAhead rest;
};
// Hands a batch of entries read from directory (on device) to the
// read-ahead threads: its regular files where the device's files are read by
// name, with descending its subdirectories, and with more the rest of the
// listing after it; prepared is what was read ahead for this batch, whose
// own batch it returns. Null where nothing is read ahead.
std::shared_ptr<ReadAheadBatch> ReadAhead(int directory, dev_t device, const char* entries, std::size_t size,
                                          bool descending, bool more, std::shared_ptr<DirectoryRead> prepared);
// The walk takes a file of batch read ahead when it comes to it: true and
// the file moved out if it was ready; false when it was not, and then it is
// no longer read ahead. While a thread is reading it, the walk reads files
// further on in the batch that none has begun.
bool TakeAhead(ReadAheadBatch& batch, FileAhead& ahead, NamedFile& file);
// The same for a subdirectory, or the rest of a listing: what was read ahead
// as the beginning of its listing (the rest's descriptor positioned after
// it), or null. Its files may still be being read.
std::shared_ptr<DirectoryRead> TakeAhead(DirectoryAhead& ahead);
// What was read ahead for a subdirectory, kept for the walk to take later;
// null where it is not ready.
const DirectoryRead* HoldAhead(DirectoryAhead& ahead);
// Whether a subdirectory read ahead is ready: then its mountPoint and device
// may be read.
bool IsReady(const DirectoryAhead& ahead);

// Whether a listing's entry is "." or "..".
inline bool IsDotName(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Whether the directory name in directory is a mount point: the root of a
// mount, or on another device than device. Its own device in entryDevice.
bool IsMountPoint(int directory, const char* name, dev_t device, dev_t& entryDevice);

// The attributes of entry `name` of the directory open as `directory`, from
// the type the listing gave (DT_*); from the entry itself where the type is
// DT_UNKNOWN (as some file systems give) or a link.
DWORD EntryAttributes(int directory, const char* name, unsigned char type);

// --- Handles ------------------------------------------------------------------

struct Object {
    enum class Kind { File, Search, Image, Stream };  // Image: an object of the image backend
    explicit Object(Kind kind) : kind(kind) {}
    virtual ~Object() = default;
    const Kind kind;
};

// Where the named streams of a file system's objects are kept.
enum class StreamStore {
    Samba,        // user.DosStream.NAME:$DATA, value = data and one NUL
    NtfsXattr,    // ntfs-3g, streams_interface=xattr: user.NAME
    NtfsWindows,  // ntfs-3g, streams_interface=windows: "name:NAME" files
    Unseen,       // a driver that keeps named streams and shows none (ntfs3)
};

// An open file or directory. A special file (FIFO, socket, device) is never
// opened: it has no descriptor and reports only an empty main stream. A
// regular file of Samba's store that a walk found is not opened either once
// it is known to be readable: its streams were read by its name (listed).
struct FileObject final : Object {
    FileObject() : Object(Kind::File) {}
    // A Link is a symbolic link opened as itself (FILE_FLAG_OPEN_REPARSE_POINT):
    // no descriptor; parent and name say where it is.
    enum class Type { Regular, Directory, Special, Link } type = Type::Regular;
    UniqueFd fd;
    std::optional<StreamList> listed;  // a file read by name
    // The named streams as the first stream query found them, where they
    // were not listed already: a query asked again with a larger buffer
    // gives the same list, not another look at every stream.
    std::optional<StreamList> queried;
    struct stat info {};
    StreamStore store = StreamStore::Samba;
    // For StreamStore::NtfsWindows and for a Link: the parent directory and
    // the Linux name in it ("name:NAME" addresses stream NAME), or for the
    // volume's root directory volumeRoot, whose streams are ":NAME" inside it.
    UniqueFd parent;
    std::string name;
    bool volumeRoot = false;
};

FileObject* AsFile(HANDLE handle);

// Opens the object named (parsed as path) for reading as CreateFileW does,
// the walk's entry as its search found it, but with a descriptor of its own
// wherever it has one (never read by name or ahead); null with the last
// error set.
std::unique_ptr<FileObject> OpenObject(std::u16string_view name, const LinuxPath& path, DWORD flags);

// --- Stream data ----------------------------------------------------------------

// The data of one named stream, ready to read: the stream's own descriptor
// (ntfs-3g's windows interface) or the whole value of its attribute (at most
// 64 KiB; Samba's trailing NUL left out). error is the errno of why it
// cannot be read; ENODATA where the object has no such stream.
struct StreamData {
    UniqueFd fd;
    std::string value;
    int error = 0;
};
StreamData OpenStreamData(const FileObject& object, const std::string& name);

// An open stream (CreateStreamFileW), read by ReadFile.
struct StreamObject final : Object {
    StreamObject() : Object(Kind::Stream) {}
    StreamData data;
    std::size_t position = 0;  // in value
};
StreamObject* AsStream(HANDLE handle);
BOOL ReadStream(StreamObject& stream, void* buffer, DWORD size, DWORD* read);

// The store of the file system that holds an open descriptor (O_PATH will
// do); tested once per device.
StreamStore StoreOf(int fd, dev_t device);
// Makes file the symbolic link `name` of the directory open as `directory`,
// the link itself with its own streams (file.info its lstat); false with the
// last error set.
bool OpenLink(FileObject& file, int directory, const std::string& name);
// How StoreOf decides, from the file system's type (statfs's f_type) and
// whether it answers system.ntfs_attrib and ntfs.streams.list.
StreamStore StoreFor(std::uint64_t fileSystemType, bool ntfsAttributes, bool streamList);

// Builds a Windows attribute set from a file type.
DWORD AttributesOf(mode_t mode);

// FILETIME of a Linux time.
FILETIME FileTimeOf(const timespec& time);

// --- Start-up and bound routines ----------------------------------------------

// Takes the process's current directory as the emulated one.
void InitCurrentDirectory();

// What GetProcAddress gives for FileEncryptionStatusW, NtQueryInformationFile
// and RtlNtStatusToDosError.
BOOL SYSAPI FileEncryptionStatus(const char16_t* lpFileName, DWORD* lpStatus);
NTSTATUS SYSAPI NtQueryInformationFile(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock, void* FileInformation,
                                       std::uint32_t Length, std::uint32_t FileInformationClass);
DWORD SYSAPI RtlNtStatusToDosError(NTSTATUS Status);

}  // namespace os::posix
