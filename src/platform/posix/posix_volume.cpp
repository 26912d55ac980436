// The volume: every path lies on drive Z:, which reports NTFS (the backend
// shows the named streams of every Linux file system), and the disk space of
// the file system that holds a directory.
#include "posix_backend.h"

#include "../image/image_backend.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace os {

using namespace posix;

namespace {

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
constexpr DWORD FILE_NAMED_STREAMS = 0x40000;

}  // namespace

BOOL GetVolumeInformationW(const char16_t* lpRootPathName, char16_t* lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           DWORD* lpVolumeSerialNumber, DWORD* lpMaximumComponentLength, DWORD* lpFileSystemFlags,
                           char16_t* lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    // A null pointer cannot initialise a string view, so it is turned into an empty text first and
    // takes the same path as a root that does not match.
    const std::u16string_view root = lpRootPathName != nullptr ? lpRootPathName : u"";
    // The root must match as a whole, trailing backslash included, in either letter case: "Z:" or
    // "Z:\dir\" ends in this branch. ParsePath serves here just to choose the error code. A path
    // that it accepts is still no root, so the call fails with ERROR_INVALID_NAME.
    if (root != u"Z:\\" && root != u"z:\\") {
        LinuxPath path;
        const DWORD error = ParsePath(root, path);
        SetLastError(error != ERROR_SUCCESS ? error : ERROR_INVALID_NAME);
        return 0;
    }
    // Z: is NTFS, or a target in a disk image has its volume's file system.
    const char16_t* const inImage = image::TargetFileSystem();
    const std::u16string_view FileSystem = inImage != nullptr ? inImage : u"NTFS";
    // A size equal to the name's length is too small, because the terminator needs a unit as well:
    // "NTFS" takes 5. Both buffers are checked before the first output is stored, so this failure
    // leaves the caller's variables as they were.
    if ((lpFileSystemNameBuffer != nullptr && nFileSystemNameSize <= FileSystem.size()) ||
        (lpVolumeNameBuffer != nullptr && nVolumeNameSize == 0)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The label is reported as empty, which takes one unit for the terminator; the check above has
    // ruled out a size of 0.
    if (lpVolumeNameBuffer != nullptr) lpVolumeNameBuffer[0] = u'\0';
    if (lpVolumeSerialNumber != nullptr) *lpVolumeSerialNumber = 0;
    if (lpMaximumComponentLength != nullptr) *lpMaximumComponentLength = 255;
    if (lpFileSystemFlags != nullptr) {
        *lpFileSystemFlags = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK | FILE_NAMED_STREAMS;
    }
    if (lpFileSystemNameBuffer != nullptr) {
        // The size of the view counts UTF-16 units and memcpy counts bytes, so "NTFS" copies 8
        // bytes. The terminator is not part of the view and is stored separately.
        std::memcpy(lpFileSystemNameBuffer, FileSystem.data(), FileSystem.size() * sizeof(char16_t));
        lpFileSystemNameBuffer[FileSystem.size()] = u'\0';
    }
    return 1;
}

BOOL GetDiskFreeSpaceExW(const char16_t* lpDirectoryName, std::uint64_t* lpFreeBytesAvailableToCaller,
                         std::uint64_t* lpTotalNumberOfBytes, std::uint64_t* lpTotalNumberOfFreeBytes) {
    LinuxPath path;
    const DWORD error = ParsePath(lpDirectoryName != nullptr ? lpDirectoryName : u"", path);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    std::uint64_t available = 0, total = 0, free = 0;
    // The image is asked first. When it returns true it has dealt with the call, and inImage
    // becomes this function's own result, so inImage is read in that case alone. Otherwise the
    // file system of the host answers below.
    if (BOOL inImage; image::GetDiskFreeSpace(path, available, total, free, inImage)) {
        if (lpFreeBytesAvailableToCaller != nullptr) *lpFreeBytesAvailableToCaller = available;
        if (lpTotalNumberOfBytes != nullptr) *lpTotalNumberOfBytes = total;
        if (lpTotalNumberOfFreeBytes != nullptr) *lpTotalNumberOfFreeBytes = free;
        return inImage;
    }
    const int directory = OpenDirectory(path, path.Count());
    if (directory < 0) {
        // errno has to be read right after the failed open, before another library call can change
        // it.
        SetLastError(PathErrorFromErrno(errno));
        return 0;
    }
    struct statvfs space {};
    if (::fstatvfs(directory, &space) < 0) {
        FailFromErrno();
        return 0;
    }
    // statvfs counts its blocks in units of f_frsize, not f_bsize. With f_frsize 4096 and f_bavail
    // 1000 the caller gets 4096000 bytes. f_bavail leaves out the blocks reserved for privileged
    // processes, while f_bfree includes them, so the two free counts can differ.
    const std::uint64_t unit = space.f_frsize;
    if (lpFreeBytesAvailableToCaller != nullptr) *lpFreeBytesAvailableToCaller = space.f_bavail * unit;
    if (lpTotalNumberOfBytes != nullptr) *lpTotalNumberOfBytes = space.f_blocks * unit;
    if (lpTotalNumberOfFreeBytes != nullptr) *lpTotalNumberOfFreeBytes = space.f_bfree * unit;
    return 1;
}

}  // namespace os
