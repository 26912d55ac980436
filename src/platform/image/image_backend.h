// Disk images and devices in the Linux build: a path whose component is a
// regular file or block device holding a volume (a raw or split image, E01,
// VHD, VMDK, a partition or a whole disk) goes on inside that volume, read
// through The Sleuth Kit's library. For a disk with a partition table the
// component after the image names the partition by its number.
//
// The posix backend hands each operation on such a path or handle over to
// these functions. The way into an image is the directory parameter: a
// volume is opened when SetCurrentDirectoryA is asked for a directory inside
// it, and stays open for the run; every other path is matched against the
// volumes open, which costs nothing when there are none.
#pragma once

#include "../posix/posix_backend.h"

namespace os::image {

// --- Paths (each returns false, doing nothing, for a path outside every open volume)

// Also opens the volume the path runs into. `ran` is false for a path that
// runs through no image.
BOOL SetCurrentDirectory(const posix::LinuxPath& path, bool& ran);
bool FindFirstFile(const posix::LinuxPath& path, WIN32_FIND_DATAW& data, HANDLE& result);
bool CreateFile(const posix::LinuxPath& path, DWORD access, DWORD flags, HANDLE& result);
// The stream `name` (":name:$DATA") of the object at path, read by
// ReadFile; ERROR_FILE_ENCRYPTED for an encrypted file's, whose data on the
// volume is ciphertext.
bool CreateStream(const posix::LinuxPath& path, std::u16string_view name, DWORD flags, HANDLE& result);
bool FileEncryptionStatus(const posix::LinuxPath& path, DWORD& status, BOOL& result);
bool GetDiskFreeSpace(const posix::LinuxPath& path, std::uint64_t& availableToCaller, std::uint64_t& total,
                      std::uint64_t& totalFree, BOOL& result);

// The file system of the volume that the run's target lies in, when that is
// inside an image; null otherwise.
const char16_t* TargetFileSystem();

// Closes every volume (between runs in one process): a path into an image
// opens it again.
void CloseVolumes();

// --- Handles (for the handles these functions made)

bool Owns(HANDLE handle);
BOOL FindNextFile(HANDLE search, WIN32_FIND_DATAW& data);
BOOL Close(HANDLE handle);
BOOL ReadFile(HANDLE stream, void* buffer, DWORD size, DWORD* read);
NTSTATUS QueryStreams(HANDLE file, IO_STATUS_BLOCK* status, void* buffer, std::uint32_t length);
BOOL BackupRead(HANDLE directory, std::uint8_t* buffer, DWORD size, DWORD* read, BOOL abort, BOOL security, void** context);

}  // namespace os::image
