// The platform seam: every operation of the system that DIDO calls.
//
// The names are the Win32 names, so the callers read like the Windows program
// they are; the types are the project's own portable ones (char16_t for UTF-16
// units, fixed-width integers, record structs with the documented layouts).
// Exactly one backend is linked into a binary:
//   src/platform/win32  the real API, passed through
//   src/platform/posix  a Windows view of a Linux file system
//   tests/              an in-memory volume that plays any result
// Every operation keeps the documented Windows behaviour: results, the error
// code left for GetLastError, and how buffers are filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Calling convention of system routines reached through run-time bindings.
#if defined(_WIN32) && !defined(_WIN64)
#define SYSAPI __stdcall
#else
#define SYSAPI
#endif

namespace os {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using NTSTATUS = std::int32_t;
using HANDLE = void*;
using HMODULE = void*;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Error codes the callers test or produce.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_BAD_NETPATH = 53;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD ERROR_UNRECOGNIZED_MEDIA = 1785;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr DWORD ERROR_FILE_ENCRYPTED = 6002;

constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005u);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);

// File attributes.
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

// CreateFile arguments.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

// Token access, privilege attributes.
constexpr DWORD TOKEN_QUERY = 0x8;
constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x20;
constexpr DWORD SE_PRIVILEGE_ENABLED = 0x2;

// FileEncryptionStatusW.
constexpr DWORD FILE_ENCRYPTABLE = 0;
constexpr DWORD FILE_IS_ENCRYPTED = 1;

// Code pages and conversion flags.
constexpr DWORD CP_UTF8 = 65001;
constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

// NtQueryInformationFile information class.
constexpr std::uint32_t FileStreamInformation = 22;

// Backup stream record kinds (WIN32_STREAM_ID.dwStreamId).
constexpr DWORD BACKUP_DATA = 1;
constexpr DWORD BACKUP_EA_DATA = 2;
constexpr DWORD BACKUP_SECURITY_DATA = 3;
constexpr DWORD BACKUP_ALTERNATE_DATA = 4;
constexpr DWORD BACKUP_LINK = 5;
constexpr DWORD BACKUP_OBJECT_ID = 7;
constexpr DWORD BACKUP_REPARSE_DATA = 8;
constexpr DWORD BACKUP_SPARSE_BLOCK = 9;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char16_t cFileName[260];
    char16_t cAlternateFileName[14];
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[260];
    char cAlternateFileName[14];
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

struct LUID {
    DWORD LowPart;
    std::int32_t HighPart;
};

struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};

struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};

struct IO_STATUS_BLOCK {
    union {
        NTSTATUS Status;
        void* Pointer;
    };
    std::uintptr_t Information;
};

// Routines bound at run time (GetProcAddress). A backend that lacks one
// answers null for its name.
using FileEncryptionStatusW_fn = BOOL(SYSAPI*)(const char16_t* lpFileName, DWORD* lpStatus);
using PFE_EXPORT_FUNC = DWORD(SYSAPI*)(std::uint8_t* pbData, void* pvCallbackContext, std::uint32_t ulLength);
using OpenEncryptedFileRawW_fn = DWORD(SYSAPI*)(const char16_t* lpFileName, std::uint32_t ulFlags, void** pvContext);
using ReadEncryptedFileRaw_fn = DWORD(SYSAPI*)(PFE_EXPORT_FUNC pfExportCallback, void* pvCallbackContext, void* pvContext);
using CloseEncryptedFileRaw_fn = void(SYSAPI*)(void* pvContext);
using NtQueryInformationFile_fn = NTSTATUS(SYSAPI*)(HANDLE FileHandle, IO_STATUS_BLOCK* IoStatusBlock, void* FileInformation,
                                                    std::uint32_t Length, std::uint32_t FileInformationClass);
// The Win32 error code of an NTSTATUS (ntdll); ERROR_MR_MID_NOT_FOUND (317)
// for a status it has no code for.
using RtlNtStatusToDosError_fn = DWORD(SYSAPI*)(NTSTATUS Status);

// Hashing (CNG, bcrypt.dll). Handles are the system's; a routine fails with
// a negative status.
using BCryptOpenAlgorithmProvider_fn = NTSTATUS(SYSAPI*)(void** phAlgorithm, const char16_t* pszAlgId,
                                                         const char16_t* pszImplementation, std::uint32_t dwFlags);
using BCryptGetProperty_fn = NTSTATUS(SYSAPI*)(void* hObject, const char16_t* pszProperty, std::uint8_t* pbOutput,
                                               std::uint32_t cbOutput, std::uint32_t* pcbResult, std::uint32_t dwFlags);
using BCryptCreateHash_fn = NTSTATUS(SYSAPI*)(void* hAlgorithm, void** phHash, std::uint8_t* pbHashObject,
                                              std::uint32_t cbHashObject, std::uint8_t* pbSecret, std::uint32_t cbSecret,
                                              std::uint32_t dwFlags);
using BCryptHashData_fn = NTSTATUS(SYSAPI*)(void* hHash, std::uint8_t* pbInput, std::uint32_t cbInput, std::uint32_t dwFlags);
using BCryptFinishHash_fn = NTSTATUS(SYSAPI*)(void* hHash, std::uint8_t* pbOutput, std::uint32_t cbOutput,
                                              std::uint32_t dwFlags);
using BCryptDestroyHash_fn = NTSTATUS(SYSAPI*)(void* hHash);
using BCryptCloseAlgorithmProvider_fn = NTSTATUS(SYSAPI*)(void* hAlgorithm, std::uint32_t dwFlags);

// --- Process --------------------------------------------------------------

// First thing the program does: the backend takes the process's arguments and
// prepares the process (binary standard output and error, the redirection calls).
void StartProcess(int argc, char** argv);

// The command line as the system keeps it, or null where the system keeps
// none (Linux).
const char16_t* GetCommandLineW();
// Where GetCommandLineW gives null: the arguments the process was started
// with, its own name first.
std::vector<std::string> GetArgumentList();
// 8-bit text that a parameter is made of (an argument, a line of a parameter
// file) as wide text, without loss: the code page's own conversion on
// Windows; on Linux UTF-8 with every byte that is not part of UTF-8 carried
// as U+DC00 + byte, as in Linux names, so that the path it names is found.
std::u16string ParameterTextToWide(const std::string& text);
// Whether a parameter is a Linux path although it begins like an option
// (/srv/share, /var): on Linux, an absolute path written with "/" that holds
// a second "/" or names an existing directory; never on Windows, where an
// option's letters decide alone.
bool ParameterIsLinuxPath(const std::u16string& parameter);
// The lines the usage text ends with on this system (on Linux, how such a
// path is read); none on Windows.
std::vector<std::string> UsageNotes();

DWORD GetLastError();
void SetLastError(DWORD code);

HMODULE LoadLibraryA(const char* lpLibFileName);
void* GetProcAddress(HMODULE hModule, const char* lpProcName);

HANDLE GetCurrentProcess();
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle);
BOOL LookupPrivilegeValueA(const char* lpSystemName, const char* lpName, LUID* lpLuid);
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, TOKEN_PRIVILEGES* NewState, DWORD BufferLength,
                           TOKEN_PRIVILEGES* PreviousState, DWORD* ReturnLength);

// --- WOW64 file-system redirection -------------------------------------------

// A 32-bit process on 64-bit Windows sees System32 redirected to SysWOW64.
// DIDO turns that off only around the calls that open a path, since a DLL
// cannot be loaded while it is off (LoadLibraryA, GetProcAddress,
// FormatMessageA and the routines bound at run time may load one). Where
// there is no such redirection, the disabling call fails and changes nothing.
BOOL Wow64DisableWow64FsRedirection(void** OldValue);
BOOL Wow64RevertWow64FsRedirection(void* OldValue);

// Runs call, which opens a path, with the redirection off, and turns it back
// on before returning, also when call throws; the error code that call left
// stays.
template <typename Call>
auto WithoutRedirection(Call call) -> decltype(call()) {
    struct Scope {
        void* old = nullptr;
        bool off = Wow64DisableWow64FsRedirection(&old) != 0;
        ~Scope() {
            if (!off) return;
            const DWORD error = GetLastError();
            Wow64RevertWow64FsRedirection(old);
            SetLastError(error);
        }
    } scope;
    return call();
}

// FormatMessageA with FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS
// in the default language: the number of characters stored (0 on failure).
DWORD FormatMessageA(DWORD dwMessageId, char* lpBuffer, DWORD nSize);

// --- Standard streams -------------------------------------------------------

// Writes all bytes to standard output, or keeps them for a later write: false
// when a write failed. FlushStandardOutput writes what is kept; false when
// that write failed. Nothing kept is written twice.
bool WriteStandardOutput(const char* data, std::size_t size);
bool FlushStandardOutput();
// Writes all bytes to standard error, as well as it can.
void WriteStandardError(const char* data, std::size_t size);

// --- Text conversion (CP_ACP) ------------------------------------------------

// The ANSI code page.
DWORD GetACP();

// Both take a source length in units (not counting any zero) and a destination
// capacity; they return the units written, or with a capacity of 0 the units
// needed. A result that does not fit gives 0 and ERROR_INSUFFICIENT_BUFFER.
// WideCharToMultiByte takes WC_NO_BEST_FIT_CHARS as its only flag, in every
// code page (where the system allows no flags, as in UTF-8, there is no best
// fit to leave out).
int MultiByteToWideChar(const char* lpMultiByteStr, int cbMultiByte, char16_t* lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(const char16_t* lpWideCharStr, int cchWideChar, char* lpMultiByteStr, int cbMultiByte,
                        DWORD dwFlags = 0);

// --- Directories and volumes ------------------------------------------------

// Windows semantics: the length stored without its zero, or, when the buffer
// is too small, the size needed including the zero; 0 on failure.
// The path as the host system names it, where it is not the Windows path
// itself: on Linux the Linux path (Z:\a\b is /a/b), by the text alone, the
// names' bytes exact. False where the host is Windows, and for a path that
// names nothing on the host.
bool NativePath(std::u16string_view windowsPath, std::string& native);

DWORD GetCurrentDirectoryW(DWORD nBufferLength, char16_t* lpBuffer);
BOOL SetCurrentDirectoryW(const char16_t* lpPathName);
DWORD GetFullPathNameA(const char* lpFileName, DWORD nBufferLength, char* lpBuffer);

BOOL GetVolumeInformationW(const char16_t* lpRootPathName, char16_t* lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           DWORD* lpVolumeSerialNumber, DWORD* lpMaximumComponentLength, DWORD* lpFileSystemFlags,
                           char16_t* lpFileSystemNameBuffer, DWORD nFileSystemNameSize);
BOOL GetDiskFreeSpaceExW(const char16_t* lpDirectoryName, std::uint64_t* lpFreeBytesAvailableToCaller,
                         std::uint64_t* lpTotalNumberOfBytes, std::uint64_t* lpTotalNumberOfFreeBytes);

HANDLE FindFirstFileA(const char* lpFileName, WIN32_FIND_DATAA* lpFindFileData);
HANDLE FindFirstFileW(const char16_t* lpFileName, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// --- Files ------------------------------------------------------------------

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Opens the named stream lpStreamName (":name:$DATA") of the file or
// directory lpFileName for reading its data with ReadFile, as CreateFileW
// opens "lpFileName:name:$DATA" on Windows (GENERIC_READ, OPEN_EXISTING);
// the flags are those the object itself is opened with, so that the stream
// read is one of the object that was listed. The stream's name is given
// apart from the path so that no backend mistakes a colon in a name for it.
// A stream that is not there gives ERROR_FILE_NOT_FOUND; one whose data can
// be had only as ciphertext (an encrypted file read from the volume's
// records) ERROR_FILE_ENCRYPTED.
HANDLE CreateStreamFileW(const char16_t* lpFileName, const char16_t* lpStreamName, DWORD dwShareMode,
                         DWORD dwFlagsAndAttributes);
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead);
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten);
BOOL SetEndOfFile(HANDLE hFile);
BOOL GetFileInformationByHandle(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* lpFileInformation);
BOOL CloseHandle(HANDLE hObject);

BOOL BackupRead(HANDLE hFile, std::uint8_t* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead, BOOL bAbort,
                BOOL bProcessSecurity, void** lpContext);

}  // namespace os
