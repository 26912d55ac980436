// Error codes: the last error of the calling thread, errno turned into the
// Windows code, and the backend's own message table for FormatMessageA.
#include "posix_backend.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace os {

namespace {

// Turns failures into Windows error codes and keeps the latest one per thread. A failing call
// hands its errno to FailFromErrno, which maps it through ErrorFromErrno and stores the result
// here for GetLastError; a caller may then pass that code to FormatMessageA for its text. Codes
// that travel inside an NTSTATUS are unpacked by RtlNtStatusToDosError, which returns them without
// touching this variable. Nothing here resets the value on success, so it means something only
// right after a call that reported failure.
thread_local DWORD LastError = ERROR_SUCCESS;

constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

struct Message {
    DWORD code;
    const char* text;
};

// Every code this backend leaves for GetLastError, in the style of the
// system's own texts (a sentence ending in a period and CR LF).
constexpr Message Messages[] = {
    {ERROR_SUCCESS, "The operation succeeded.\r\n"},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file.\r\n"},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory to complete this operation.\r\n"},
    {ERROR_NO_MORE_FILES, "There are no more files.\r\n"},
    {ERROR_GEN_FAILURE, "The device or file system reported a failure.\r\n"},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process.\r\n"},
    {ERROR_HANDLE_EOF, "The end of the file has been reached.\r\n"},
    {ERROR_NOT_SUPPORTED, "This request is not supported.\r\n"},
    {ERROR_BAD_NETPATH, "The network path cannot be found.\r\n"},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid.\r\n"},
    {ERROR_DISK_FULL, "The disk is full.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not available on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer given to the system call is too small.\r\n"},
    {ERROR_INVALID_NAME, "The file name, directory name or volume label syntax is not valid.\r\n"},
    {posix::ERROR_MOD_NOT_FOUND, "The module cannot be found.\r\n"},
    {posix::ERROR_PROC_NOT_FOUND, "The procedure cannot be found.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long.\r\n"},
    {ERROR_DIRECTORY, "The directory name is not valid.\r\n"},
    {ERROR_IO_DEVICE, "An input/output error occurred on the device.\r\n"},
    {ERROR_FILE_CORRUPT, "The file or directory is corrupted and unreadable.\r\n"},
    {ERROR_CANT_RESOLVE_FILENAME, "The file name cannot be resolved: too many symbolic links.\r\n"},
};

}  // namespace

DWORD GetLastError() { return LastError; }

void SetLastError(DWORD code) { LastError = code; }

// Searches the table linearly and returns the text's length without its NUL, or 0 with the last
// error set. "Access is denied.\r\n" has 19 characters, so nSize must be at least 20.
DWORD FormatMessageA(DWORD dwMessageId, char* lpBuffer, DWORD nSize) {
    for (const Message& message : Messages) {
        if (message.code != dwMessageId) continue;
        const std::size_t length = std::strlen(message.text);
        // Equality fails too, because the terminating NUL needs one more byte; a text is never cut
        // short.
        if (lpBuffer == nullptr || nSize <= length) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, message.text, length + 1);
        return static_cast<DWORD>(length);
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

namespace posix {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        // A failure that left no errno must still yield an error code, not ERROR_SUCCESS.
        case 0: return ERROR_GEN_FAILURE;
        case ENOENT:
        case ENODATA: return ERROR_FILE_NOT_FOUND;  // ENODATA: an attribute that is gone
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;  // EISDIR: a directory opened for writing
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case E2BIG: return ERROR_INSUFFICIENT_BUFFER;  // an attribute list or value over 64 KiB
        case EIO: return ERROR_IO_DEVICE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        default: return ERROR_GEN_FAILURE;
    }
}

// Only ENOENT needs changing, as ErrorFromErrno already turns ENOTDIR into ERROR_PATH_NOT_FOUND.
DWORD PathErrorFromErrno(int error) {
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error);
}

// Call it directly after the failure: a library call in between may overwrite errno.
void FailFromErrno() { SetLastError(ErrorFromErrno(errno)); }

void FailFromErrno(int error) { SetLastError(ErrorFromErrno(error)); }

DWORD SYSAPI RtlNtStatusToDosError(NTSTATUS Status) {
    const auto status = static_cast<std::uint32_t>(Status);
    // Undoes NtStatusFromWin32: code 5 travels as 0xC0070005 and comes back as 5. Only the low 16
    // bits survive the trip.
    if ((status & 0xFFFF0000u) == 0xC0070000u) return status & 0xFFFFu;
    switch (status) {
        case 0xC0000008u: return ERROR_INVALID_HANDLE;     // STATUS_INVALID_HANDLE
        case 0xC000000Du: return ERROR_INVALID_PARAMETER;  // STATUS_INVALID_PARAMETER
        default: return ERROR_MR_MID_NOT_FOUND;
    }
}

// The old descriptor is closed before the new one is stored, so fd must not be the one already
// held. An empty object makes no close call, which keeps the errno of a failed open passed
// straight in, as OpenForReading relies on.
void UniqueFd::Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

}  // namespace posix

}  // namespace os
