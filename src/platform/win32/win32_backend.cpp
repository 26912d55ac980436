// The win32 backend: every os:: operation passed straight to the Win32 API.
//
// The seam's record structs have the documented Windows layouts; the checks
// below prove that field by field against the system's own declarations, so
// the records are handed to the system as they are. UTF-16 text is char16_t
// in the seam and wchar_t here, both 16 bits wide on this target.
//
// The seam's header comes first: the Windows headers define many of its
// constant names (ERROR_SUCCESS, INVALID_HANDLE_VALUE, ...) as macros, so
// after <windows.h> this file names no os:: constant.
#include "../platform.h"
#include "wide_path.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <fcntl.h>
#include <io.h>

// --- The seam's types are the system's types --------------------------------

static_assert(sizeof(wchar_t) == sizeof(char16_t));
// The scalar types are passed by value or through a cast pointer, so a difference in size would
// make the system read or write beyond the seam's variable.
static_assert(sizeof(os::BOOL) == sizeof(::BOOL));
static_assert(sizeof(os::DWORD) == sizeof(::DWORD));
static_assert(sizeof(os::NTSTATUS) == sizeof(::NTSTATUS));
// The disk space counts are received through pointers cast to ULARGE_INTEGER, which this equality
// makes possible.
static_assert(sizeof(std::uint64_t) == sizeof(::ULARGE_INTEGER));

// Compares both offset and size, since a field of the right size in the wrong place, or the
// reverse, would garble the record. The message names the field that fails.
#define SAME_FIELD(Seam, System, field)                                        \
    static_assert(offsetof(os::Seam, field) == offsetof(::System, field) &&    \
                      sizeof(os::Seam::field) == sizeof(::System::field),      \
                  #Seam "::" #field " differs from the system's layout")

// FILETIME is checked on its own because the records below embed it, and their checks compare just
// the offset and size of the embedded field, not what lies inside.
static_assert(sizeof(os::FILETIME) == sizeof(::FILETIME));
SAME_FIELD(FILETIME, FILETIME, dwLowDateTime);
SAME_FIELD(FILETIME, FILETIME, dwHighDateTime);

// The wide and the narrow record have the same field names and differ in the character type of the
// two name arrays, so one list serves both. The last line has no semicolon because the place of
// use supplies it.
#define SAME_FIND_DATA(Seam, System)                     \
    static_assert(sizeof(os::Seam) == sizeof(::System)); \
    SAME_FIELD(Seam, System, dwFileAttributes);          \
    SAME_FIELD(Seam, System, ftCreationTime);            \
    SAME_FIELD(Seam, System, ftLastAccessTime);          \
    SAME_FIELD(Seam, System, ftLastWriteTime);           \
    SAME_FIELD(Seam, System, nFileSizeHigh);             \
    SAME_FIELD(Seam, System, nFileSizeLow);              \
    SAME_FIELD(Seam, System, dwReserved0);               \
    SAME_FIELD(Seam, System, dwReserved1);               \
    SAME_FIELD(Seam, System, cFileName);                 \
    SAME_FIELD(Seam, System, cAlternateFileName)
SAME_FIND_DATA(WIN32_FIND_DATAW, WIN32_FIND_DATAW);
SAME_FIND_DATA(WIN32_FIND_DATAA, WIN32_FIND_DATAA);

// The field checks alone would miss a record that is too short at its end. The system fills the
// whole structure, so a shorter one in the seam would be overrun.
static_assert(sizeof(os::BY_HANDLE_FILE_INFORMATION) == sizeof(::BY_HANDLE_FILE_INFORMATION));
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, dwFileAttributes);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, ftCreationTime);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, ftLastAccessTime);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, ftLastWriteTime);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, dwVolumeSerialNumber);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, nFileSizeHigh);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, nFileSizeLow);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, nNumberOfLinks);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, nFileIndexHigh);
SAME_FIELD(BY_HANDLE_FILE_INFORMATION, BY_HANDLE_FILE_INFORMATION, nFileIndexLow);

static_assert(sizeof(os::LUID) == sizeof(::LUID));
SAME_FIELD(LUID, LUID, LowPart);
SAME_FIELD(LUID, LUID, HighPart);

// Built on the LUID check above and embedded in turn in TOKEN_PRIVILEGES below, so the three have
// to agree from the inside out.
static_assert(sizeof(os::LUID_AND_ATTRIBUTES) == sizeof(::LUID_AND_ATTRIBUTES));
SAME_FIELD(LUID_AND_ATTRIBUTES, LUID_AND_ATTRIBUTES, Luid);
SAME_FIELD(LUID_AND_ATTRIBUTES, LUID_AND_ATTRIBUTES, Attributes);

static_assert(sizeof(os::TOKEN_PRIVILEGES) == sizeof(::TOKEN_PRIVILEGES));
SAME_FIELD(TOKEN_PRIVILEGES, TOKEN_PRIVILEGES, PrivilegeCount);
// Privileges is an array in the system's declaration; comparing its size also holds the seam to
// the same number of elements.
SAME_FIELD(TOKEN_PRIVILEGES, TOKEN_PRIVILEGES, Privileges);

static_assert(sizeof(os::IO_STATUS_BLOCK) == sizeof(::IO_STATUS_BLOCK));
// Status and Pointer share one place in the system's structure, a union, so both checks demand the
// same offset.
SAME_FIELD(IO_STATUS_BLOCK, IO_STATUS_BLOCK, Status);
SAME_FIELD(IO_STATUS_BLOCK, IO_STATUS_BLOCK, Pointer);
SAME_FIELD(IO_STATUS_BLOCK, IO_STATUS_BLOCK, Information);

#undef SAME_FIND_DATA
#undef SAME_FIELD

namespace {

// The text is viewed under another type and not copied, so the system writes straight into the
// caller's buffer. A null pointer stays null, which the optional outputs below depend on.
wchar_t* Wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
::DWORD* Dword(os::DWORD* value) { return reinterpret_cast<::DWORD*>(value); }
::HMODULE Module(os::HMODULE module) { return static_cast<::HMODULE>(module); }

// Empty until StartProcess fills it.
std::vector<std::string> Arguments;
bool OutputToConsole = false;  // standard output is a console, asked once at start

// The redirection calls of WOW64, bound at start; null on 32-bit Windows,
// which has no such redirection and lacks them. kernel32 is always loaded, so
// binding them loads nothing.
using Wow64Disable_fn = ::BOOL(WINAPI*)(void** oldValue);
using Wow64Revert_fn = ::BOOL(WINAPI*)(void* oldValue);
// Both stay null until BindRedirectionCalls has run, so the wrappers test them before a call.
Wow64Disable_fn Wow64Disable = nullptr;
Wow64Revert_fn Wow64Revert = nullptr;

// The two functions are looked up by name at run time because a direct import would keep the
// program from loading on a system that lacks them.
void BindRedirectionCalls() {
    ::HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) return;
    // Through the generic function pointer type, which converts to any other.
    Wow64Disable = reinterpret_cast<Wow64Disable_fn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "Wow64DisableWow64FsRedirection")));
    Wow64Revert = reinterpret_cast<Wow64Revert_fn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(kernel32, "Wow64RevertWow64FsRedirection")));
    // The pair is of use just as a whole: a redirection switched off without the means to restore
    // it would stay off. Clearing the first pointer is enough, since no old value to restore can
    // then arise.
    if (Wow64Disable == nullptr || Wow64Revert == nullptr) Wow64Disable = nullptr;
}

}  // namespace

namespace os {

// --- Process --------------------------------------------------------------

void StartProcess(int argc, char** argv) {
    // Has to run before the argument list is read and before the first output, because it fills
    // what the other functions here rely on.
    Arguments.assign(argv, argv + argc);
    // The report and the fatal message end their lines themselves; text mode
    // would double every CR.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // _isatty is true for character devices in general, so a serial port also counts as a console
    // here, while a file or a pipe does not.
    OutputToConsole = _isatty(_fileno(stdout)) != 0;
    // setvbuf has to come before the first write to the stream. A console keeps its default
    // buffer, because WriteStandardOutput flushes after each write there.
    if (!OutputToConsole) std::setvbuf(stdout, nullptr, _IOFBF, 65536);
    BindRedirectionCalls();
}

// The text belongs to the system and lasts as long as the process; the caller must not free it.
const char16_t* GetCommandLineW() { return reinterpret_cast<const char16_t*>(::GetCommandLineW()); }

// Returns a copy, so the caller may change it freely.
std::vector<std::string> GetArgumentList() { return Arguments; }

// The code page's own conversion is the plain one.
std::u16string ParameterTextToWide(const std::string& text) { return PlainWide(text); }

bool ParameterIsLinuxPath(const std::u16string&) { return false; }

std::vector<std::string> UsageNotes() { return {}; }

// Switches redirection off for the calling thread alone. The value stored in OldValue has to go
// back to Wow64RevertWow64FsRedirection on the same thread.
BOOL Wow64DisableWow64FsRedirection(void** OldValue) {
    if (Wow64Disable == nullptr) {
        ::SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        // The error code lets a caller tell a system without redirection from a call that failed.
        return 0;
    }
    return Wow64Disable(OldValue);
}

// Without a bound function this returns 0 and, unlike the disabling call, leaves the error code as
// it was. The && turns a nonzero result into 1.
BOOL Wow64RevertWow64FsRedirection(void* OldValue) { return Wow64Revert != nullptr && Wow64Revert(OldValue); }

// The code is kept per thread and later system calls may overwrite it, so it has to be fetched
// right after the call that failed.
DWORD GetLastError() { return ::GetLastError(); }

void SetLastError(DWORD code) { ::SetLastError(code); }

// Only the system's own libraries are loaded, and from the system directory:
// never a DLL of the same name beside the program or in the current directory.
HMODULE LoadLibraryA(const char* lpLibFileName) {
    char directory[MAX_PATH];
    const UINT length = ::GetSystemDirectoryA(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    const std::string path = std::string(directory, length) + "\\" + lpLibFileName;
    return ::LoadLibraryA(path.c_str());
}

// The address comes back as a plain pointer; the caller has to cast it to the exact signature and
// calling convention before use.
void* GetProcAddress(HMODULE hModule, const char* lpProcName) {
    return reinterpret_cast<void*>(::GetProcAddress(Module(hModule), lpProcName));
}

// A pseudo handle that stands for the calling process and needs no closing.
HANDLE GetCurrentProcess() { return ::GetCurrentProcess(); }

// On success the caller owns the token handle and gives it back through CloseHandle.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, HANDLE* TokenHandle) {
    return ::OpenProcessToken(ProcessHandle, DesiredAccess, TokenHandle);
}

// The system guarantees the value just until it restarts, so it is to be looked up by name in each
// run and not stored.
BOOL LookupPrivilegeValueA(const char* lpSystemName, const char* lpName, LUID* lpLuid) {
    return ::LookupPrivilegeValueA(lpSystemName, lpName, reinterpret_cast<::LUID*>(lpLuid));
}

// A nonzero result does not mean that the privileges were granted: the system also returns it when
// the token lacks some of them and then leaves ERROR_NOT_ALL_ASSIGNED. Callers have to read
// GetLastError right after this call.
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, TOKEN_PRIVILEGES* NewState, DWORD BufferLength,
                           TOKEN_PRIVILEGES* PreviousState, DWORD* ReturnLength) {
    return ::AdjustTokenPrivileges(TokenHandle, DisableAllPrivileges, reinterpret_cast<::TOKEN_PRIVILEGES*>(NewState),
                                   BufferLength, reinterpret_cast<::TOKEN_PRIVILEGES*>(PreviousState),
                                   Dword(ReturnLength));
}

DWORD FormatMessageA(DWORD dwMessageId, char* lpBuffer, DWORD nSize) {
    // System messages may contain inserts such as %1. No arguments are passed here, so without the
    // ignore flag such a message could not be formatted. Language 0 lets the system choose one,
    // and the result is the length without the terminator, or 0 on failure.
    return ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, dwMessageId, 0,
                            lpBuffer, nSize, nullptr);
}

// --- Standard streams -------------------------------------------------------

// To a console every write goes out at once; to a file or a pipe the report
// goes out in blocks, and the flush at the end tells whether all of it did.
bool WriteStandardOutput(const char* data, std::size_t size) {
    // The error mark of the stream stays set, so after one failed write the later ones report
    // failure as well.
    bool const written = std::fwrite(data, 1, size, stdout) == size && !std::ferror(stdout);
    if (!OutputToConsole) return written;
    // The flush stands first so that a short write still brings out what was taken in.
    return std::fflush(stdout) == 0 && written;
}

// Up to 65536 bytes may still wait in the buffer, and a full disk may show just when they go out.
// The ferror test adds failures from earlier blocks, which the final flush itself may not report.
bool FlushStandardOutput() { return std::fflush(stdout) == 0 && !std::ferror(stdout); }

void WriteStandardError(const char* data, std::size_t size) {
    std::fwrite(data, 1, size, stderr);
    std::fflush(stderr);
}

// --- Text conversion (CP_ACP) ------------------------------------------------

DWORD GetACP() { return ::GetACP(); }

// With flags 0, malformed bytes are replaced instead of failing the call. A target size of 0 asks
// for the number of units needed, and a source length of -1 means a terminated text whose
// terminator is converted too.
int MultiByteToWideChar(const char* lpMultiByteStr, int cbMultiByte, char16_t* lpWideCharStr, int cchWideChar) {
    return ::MultiByteToWideChar(CP_ACP, 0, lpMultiByteStr, cbMultiByte, Wide(lpWideCharStr), cchWideChar);
}

int WideCharToMultiByte(const char16_t* lpWideCharStr, int cchWideChar, char* lpMultiByteStr, int cbMultiByte,
                        DWORD dwFlags) {
    // UTF-8 takes no WC_NO_BEST_FIT_CHARS (ERROR_INVALID_FLAGS), and has no best fit.
    if (::GetACP() == CP_UTF8) dwFlags = 0;
    // The two nulls are the default character and the flag that tells whether it was used. UTF-8
    // requires both to be null, so a caller does not learn from this call that a character was
    // replaced.
    return ::WideCharToMultiByte(CP_ACP, dwFlags, Wide(lpWideCharStr), cchWideChar, lpMultiByteStr, cbMultiByte, nullptr,
                                 nullptr);
}

// --- Directories and volumes ------------------------------------------------

bool NativePath(std::u16string_view, std::string&) { return false; }

DWORD GetCurrentDirectoryW(DWORD nBufferLength, char16_t* lpBuffer) {
    // Sizes count characters, and the result has two meanings. For "C:\Dir" a buffer of 7 returns
    // the length 6, while a buffer of 6 returns 7, the size needed with the terminator. A result
    // below the buffer size is thus a success, and 0 is an error.
    return ::GetCurrentDirectoryW(nBufferLength, Wide(lpBuffer));
}

// The current directory belongs to the whole process, so this changes how relative paths resolve
// in all threads.
BOOL SetCurrentDirectoryW(const char16_t* lpPathName) { return ::SetCurrentDirectoryW(Wide(lpPathName)); }

DWORD GetFullPathNameA(const char* lpFileName, DWORD nBufferLength, char* lpBuffer) {
    // The unused last argument would point at the file name within the buffer. The path is worked
    // out as text, so the file need not exist; the result reads as for GetCurrentDirectoryW.
    return ::GetFullPathNameA(lpFileName, nBufferLength, lpBuffer, nullptr);
}

BOOL GetVolumeInformationW(const char16_t* lpRootPathName, char16_t* lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           DWORD* lpVolumeSerialNumber, DWORD* lpMaximumComponentLength, DWORD* lpFileSystemFlags,
                           char16_t* lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
    // The system expects the root with its trailing backslash. Outputs the caller does not want
    // may be null.
    return ::GetVolumeInformationW(Wide(lpRootPathName), Wide(lpVolumeNameBuffer), nVolumeNameSize,
                                   Dword(lpVolumeSerialNumber), Dword(lpMaximumComponentLength), Dword(lpFileSystemFlags),
                                   Wide(lpFileSystemNameBuffer), nFileSystemNameSize);
}

BOOL GetDiskFreeSpaceExW(const char16_t* lpDirectoryName, std::uint64_t* lpFreeBytesAvailableToCaller,
                         std::uint64_t* lpTotalNumberOfBytes, std::uint64_t* lpTotalNumberOfFreeBytes) {
    // The count available to the caller can be smaller than the total free count when the user has
    // a disk quota.
    return ::GetDiskFreeSpaceExW(Wide(lpDirectoryName), reinterpret_cast<::ULARGE_INTEGER*>(lpFreeBytesAvailableToCaller),
                                 reinterpret_cast<::ULARGE_INTEGER*>(lpTotalNumberOfBytes),
                                 reinterpret_cast<::ULARGE_INTEGER*>(lpTotalNumberOfFreeBytes));
}

// Failure is INVALID_HANDLE_VALUE and not null, so a test against null would miss it.
HANDLE FindFirstFileA(const char* lpFileName, WIN32_FIND_DATAA* lpFindFileData) {
    return ::FindFirstFileA(lpFileName, reinterpret_cast<::WIN32_FIND_DATAA*>(lpFindFileData));
}

// The first match is already in the record on return, so a loop has to use it before it calls
// FindNextFileW.
HANDLE FindFirstFileW(const char16_t* lpFileName, WIN32_FIND_DATAW* lpFindFileData) {
    return ::FindFirstFileW(Wide(lpFileName), reinterpret_cast<::WIN32_FIND_DATAW*>(lpFindFileData));
}

// Returns 0 at the end of the list as well as on an error; ERROR_NO_MORE_FILES marks the plain
// end.
BOOL FindNextFileW(HANDLE hFindFile, WIN32_FIND_DATAW* lpFindFileData) {
    return ::FindNextFileW(hFindFile, reinterpret_cast<::WIN32_FIND_DATAW*>(lpFindFileData));
}

// Search handles are closed here and not through CloseHandle, which is for files and tokens.
BOOL FindClose(HANDLE hFindFile) { return ::FindClose(hFindFile); }

// --- Files ------------------------------------------------------------------

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    // The seam declares the attributes as an untyped pointer, so the compiler cannot check them:
    // they must be null or point to a real SECURITY_ATTRIBUTES.
    return ::CreateFileA(lpFileName, dwDesiredAccess, dwShareMode, static_cast<::SECURITY_ATTRIBUTES*>(lpSecurityAttributes),
                         dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    return ::CreateFileW(Wide(lpFileName), dwDesiredAccess, dwShareMode,
                         static_cast<::SECURITY_ATTRIBUTES*>(lpSecurityAttributes), dwCreationDisposition,
                         dwFlagsAndAttributes, hTemplateFile);
}

namespace {

// Whether a path with its separator at the end names a volume's root:
// "C:\\", "\\server\\share\\", with or without the long form's prefix.
bool IsRoot(std::u16string_view path) {
    if (path.starts_with(u"\\\\?\\UNC\\")) {
        path.remove_prefix(8);
    } else if (path.starts_with(u"\\\\?\\")) {
        path.remove_prefix(4);
    } else if (path.starts_with(u"\\\\")) {
        path.remove_prefix(2);
    } else {
        return path.size() == 3 && path[1] == u':';
    }
    if (path.size() == 3 && path[1] == u':') return true;
    // server\share\: two names, each ended by a separator.
    std::size_t separators = 0;
    for (const char16_t unit : path) separators += unit == u'\\' ? 1 : 0;
    return separators == 2;
}

}  // namespace

HANDLE CreateStreamFileW(const char16_t* lpFileName, const char16_t* lpStreamName, DWORD dwShareMode,
                         DWORD dwFlagsAndAttributes) {
    // A stream's name follows its object's ("C:\\data:name:$DATA"); only a
    // root keeps its separator before it ("C:\\:name:$DATA").
    std::u16string path(lpFileName);
    if (path.size() > 1 && path.back() == u'\\' && !IsRoot(path)) path.pop_back();
    path += lpStreamName;
    return ::CreateFileW(Wide(path.c_str()), GENERIC_READ, dwShareMode, nullptr, OPEN_EXISTING, dwFlagsAndAttributes,
                         nullptr);
}

// No OVERLAPPED is passed, so the read starts at the file pointer and moves it, and the count
// pointer must not be null. For a file, success with 0 bytes means its end.
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead) {
    return ::ReadFile(hFile, lpBuffer, nNumberOfBytesToRead, Dword(lpNumberOfBytesRead), nullptr);
}

// Writes at the file pointer and, like ReadFile, needs a count pointer and a handle that was not
// opened for overlapped use.
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten) {
    return ::WriteFile(hFile, lpBuffer, nNumberOfBytesToWrite, Dword(lpNumberOfBytesWritten), nullptr);
}

// Cuts or extends the file at the current file pointer, so the position has to be right before the
// call.
BOOL SetEndOfFile(HANDLE hFile) { return ::SetEndOfFile(hFile); }

// Size and index come in halves, to be joined as high * 2^32 + low: a high half of 1 and a low
// half of 2 make 4294967298. The index identifies a file just together with the volume's serial
// number.
BOOL GetFileInformationByHandle(HANDLE hFile, BY_HANDLE_FILE_INFORMATION* lpFileInformation) {
    return ::GetFileInformationByHandle(hFile, reinterpret_cast<::BY_HANDLE_FILE_INFORMATION*>(lpFileInformation));
}

BOOL CloseHandle(HANDLE hObject) { return ::CloseHandle(hObject); }

// The context pointer must be null before the first call and then be passed on unchanged for the
// same file. The system keeps its state behind it, and a last call with bAbort set is needed to
// free that.
BOOL BackupRead(HANDLE hFile, std::uint8_t* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead, BOOL bAbort,
                BOOL bProcessSecurity, void** lpContext) {
    return ::BackupRead(hFile, lpBuffer, nNumberOfBytesToRead, Dword(lpNumberOfBytesRead), bAbort, bProcessSecurity,
                        lpContext);
}

}  // namespace os
