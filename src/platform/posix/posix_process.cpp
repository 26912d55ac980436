// The process: its arguments, the modules and routines bound at run time,
// the privilege calls, standard output and error, and text conversion.
#include "posix_backend.h"

#include "../bindings.h"
#include "../openssl_hash.h"
#include "../utf8_codepage.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace os {

namespace posix {

namespace {

std::vector<std::string> Arguments;

// Standard output goes out in blocks of this size, or line by line to a
// terminal, where the user watches the report grow.
constexpr std::size_t OutputBlock = 65536;
std::string Output;
bool OutputToTerminal = false;

// The two libraries the program loads; their handles are these objects'
// addresses.
char AdvApi32;
char NtDll;
char BCrypt;

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

}  // namespace posix

using namespace posix;

void StartProcess(int argc, char** argv) {
    // A standard stream that is closed would be taken by the next file
    // opened; one that is open read-only makes every write to it fail.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    // The walk takes and frees the same large buffers for every directory:
    // they stay with the process instead of going back to the system and
    // coming back as fresh pages each time.
    ::mallopt(M_TRIM_THRESHOLD, 32 << 20);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // A report written to a closed pipe is a failed write, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    // Every level of a walk keeps its directory search open.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    Arguments.assign(argv, argv + argc);
    InitCurrentDirectory();
    OutputToTerminal = ::isatty(STDOUT_FILENO) == 1;
    Output.reserve(OutputBlock);
}

const char16_t* GetCommandLineW() { return nullptr; }

std::vector<std::string> GetArgumentList() { return Arguments; }

std::u16string ParameterTextToWide(const std::string& text) {
    std::u16string wide;
    posix::TextToWindows(text, wide);
    return wide;
}

HMODULE LoadLibraryA(const char* lpLibFileName) {
    if (lpLibFileName != nullptr) {
        if (EqualNoCase(lpLibFileName, "AdvAPI32.dll")) return &AdvApi32;
        if (EqualNoCase(lpLibFileName, "ntdll.dll")) return &NtDll;
        if (EqualNoCase(lpLibFileName, "bcrypt.dll")) return &BCrypt;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

void* GetProcAddress(HMODULE hModule, const char* lpProcName) {
    if (hModule != &AdvApi32 && hModule != &NtDll && hModule != &BCrypt) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const std::string_view name = lpProcName != nullptr ? lpProcName : "";
    // Hashing is OpenSSL's.
    if (hModule == &BCrypt) {
        void* routine = openssl::HashEntryPoint(lpProcName);
        if (routine == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
        return routine;
    }
    // The raw export routines of encrypted files have no Linux counterpart.
    if (hModule == &AdvApi32 && name == "FileEncryptionStatusW") {
        return EntryPoint<FileEncryptionStatusW_fn>(&posix::FileEncryptionStatus);
    }
    if (hModule == &NtDll && name == "NtQueryInformationFile") {
        return EntryPoint<NtQueryInformationFile_fn>(&posix::NtQueryInformationFile);
    }
    if (hModule == &NtDll && name == "RtlNtStatusToDosError") {
        return EntryPoint<RtlNtStatusToDosError_fn>(&posix::RtlNtStatusToDosError);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

// Linux has no file-system redirection to turn off.
BOOL Wow64DisableWow64FsRedirection(void**) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL Wow64RevertWow64FsRedirection(void*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

// The process scans with the user's own rights: there are no privileges to
// enable.
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

BOOL OpenProcessToken(HANDLE, DWORD, HANDLE* TokenHandle) {
    if (TokenHandle != nullptr) *TokenHandle = nullptr;
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL LookupPrivilegeValueA(const char*, const char*, LUID*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL AdjustTokenPrivileges(HANDLE, BOOL, TOKEN_PRIVILEGES*, DWORD, TOKEN_PRIVILEGES*, DWORD*) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

bool WriteStandardOutput(const char* data, std::size_t size) {
    Output.append(data, size);
    if (Output.size() < OutputBlock && !OutputToTerminal) return true;
    return FlushStandardOutput();
}

bool FlushStandardOutput() {
    std::size_t written = 0;
    const bool done = posix::WriteAll(STDOUT_FILENO, Output.data(), Output.size(), written);
    // What could not be written is lost: it is never written twice.
    Output.clear();
    return done;
}

void WriteStandardError(const char* data, std::size_t size) {
    std::size_t written = 0;
    posix::WriteAll(STDERR_FILENO, data, size, written);
}

DWORD GetACP() { return CP_UTF8; }

int MultiByteToWideChar(const char* lpMultiByteStr, int cbMultiByte, char16_t* lpWideCharStr, int cchWideChar) {
    if (lpMultiByteStr == nullptr || cbMultiByte <= 0 || cchWideChar < 0 ||
        (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return utf8::ToWide(lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar);
}

// UTF-8 holds every character: no flag changes the result.
int WideCharToMultiByte(const char16_t* lpWideCharStr, int cchWideChar, char* lpMultiByteStr, int cbMultiByte, DWORD) {
    if (lpWideCharStr == nullptr || cchWideChar <= 0 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return utf8::FromWide(lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte);
}

}  // namespace os
