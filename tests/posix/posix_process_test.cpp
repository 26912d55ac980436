// Errors and their messages, the bound routines, text conversion and the
// standard streams.
#include "posix_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Checks the process-wide side of the os layer on a POSIX host: errno values turned into Windows
// codes and message text, routines looked up by library and name, text conversion, and standard
// output. Most tests call a function directly and then read GetLastError, which has to happen
// before another os call can replace the code. The output tests fork, because they replace
// descriptor 1 and provoke failures that must not reach the test runner. Their child reports
// through its exit code, which the parent collects with waitpid.
TEST(PosixErrors, ErrnoBecomesTheWindowsCode) {
    // The mapping is many to one: EMFILE and ENFILE share 4, EACCES and EPERM share 5, EBUSY and
    // ETXTBSY share 32, so an errno cannot be recovered from its code.
    const std::pair<int, os::DWORD> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},  {EMFILE, 4},         {ENFILE, 4},  {EACCES, 5},   {EPERM, 5},
        {ENOMEM, 8},   {EBUSY, 32},   {ETXTBSY, 32},       {ENOSPC, 112}, {ENAMETOOLONG, 206},
        {EIO, 1117},   {ELOOP, 1921}, {EINVAL, 31},        {EXDEV, 31},
    };
    for (const auto& [error, code] : cases) {
        EXPECT_EQ(os::posix::ErrorFromErrno(error), code) << std::strerror(error);
    }
    // ENOENT gave 2 in the table above; the path variant turns the same errno into path not found,
    // so the caller's choice of function decides which is reported.
    EXPECT_EQ(os::posix::PathErrorFromErrno(ENOENT), os::ERROR_PATH_NOT_FOUND);
}

TEST(PosixErrors, EveryCodeProducedHasASystemStyleMessage) {
    for (os::DWORD code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 18u, 31u, 32u, 38u, 50u, 53u, 87u, 112u, 120u, 122u, 123u,
                           126u, 127u, 206u, 267u, 1117u, 1921u}) {
        char text[256] = {};
        const os::DWORD length = os::FormatMessageA(code, text, sizeof text);
        // An assertion, not an expectation: with a shorter text, text + length - 3 below would
        // point before the buffer.
        ASSERT_GT(length, 3u) << code;
        EXPECT_EQ(length, std::strlen(text)) << code;
        EXPECT_EQ(std::string(text + length - 3), ".\r\n") << code;
    }
    char text[256] = {};
    ASSERT_GT(os::FormatMessageA(5, text, sizeof text), 0u);
    EXPECT_STREQ(text, "Access is denied.\r\n");
}

TEST(PosixErrors, UnknownCodeOrShortBufferGivesNoText) {
    char text[256] = {};
    EXPECT_EQ(os::FormatMessageA(9999, text, sizeof text), 0u);
    // Ten bytes cannot hold the message for code 2. The result is 0 rather than a cut text, and
    // the last error read next belongs to this call.
    EXPECT_EQ(os::FormatMessageA(2, text, 10), 0u);
    EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
}

TEST(PosixProcess, BindsTheStreamQueryAndTheEncryptionStatusOnly) {
    // Library names are matched whatever their case.
    os::HMODULE advapi = os::LoadLibraryA("AdvAPI32.dll");
    os::HMODULE ntdll = os::LoadLibraryA("NTDLL.DLL");
    ASSERT_NE(advapi, nullptr);
    ASSERT_NE(ntdll, nullptr);
    EXPECT_NE(os::GetProcAddress(advapi, "FileEncryptionStatusW"), nullptr);
    EXPECT_NE(os::GetProcAddress(ntdll, "NtQueryInformationFile"), nullptr);
    // The last name is one that ntdll does have, which shows that a lookup is bound to its own
    // library.
    for (const char* name : {"OpenEncryptedFileRawW", "ReadEncryptedFileRaw", "CloseEncryptedFileRaw", "NtQueryInformationFile"}) {
        EXPECT_EQ(os::GetProcAddress(advapi, name), nullptr) << name;
    }
    EXPECT_EQ(os::GetProcAddress(ntdll, "FileEncryptionStatusW"), nullptr);
    EXPECT_EQ(os::LoadLibraryA("kernel32.dll"), nullptr);
}

TEST(PosixProcess, PrivilegeCallsFailQuietly) {
    // Starts as a non-null value, so the null seen afterwards must have been written by the
    // failing call.
    os::HANDLE token = reinterpret_cast<os::HANDLE>(1);
    EXPECT_EQ(os::OpenProcessToken(os::GetCurrentProcess(), os::TOKEN_ADJUST_PRIVILEGES | os::TOKEN_QUERY, &token), 0);
    EXPECT_EQ(token, nullptr);
    os::LUID luid{};
    EXPECT_EQ(os::LookupPrivilegeValueA(nullptr, "SeBackupPrivilege", &luid), 0);
}

TEST(PosixProcess, ArgumentsInsteadOfACommandLine) {
    EXPECT_EQ(os::GetCommandLineW(), nullptr);
    const std::vector<std::string> arguments = os::GetArgumentList();
    ASSERT_FALSE(arguments.empty());
    EXPECT_NE(arguments[0].find("posix_backend_tests"), std::string::npos);
}

TEST(PosixProcess, ConversionIsUtf8WithWindowsSemantics) {
    char16_t wide[8] = {};
    // With no buffer the call returns the units needed: C3 A9 is one character and z another, so
    // three bytes give 2, with no terminator counted.
    EXPECT_EQ(os::MultiByteToWideChar("\xC3\xA9z", 3, nullptr, 0), 2);
    EXPECT_EQ(os::MultiByteToWideChar("\xC3\xA9z", 3, wide, 8), 2);
    EXPECT_EQ(std::u16string(wide, 2), u"\u00E9z");
    // A lone surrogate (a byte that was no UTF-8 in a name) prints as "?".
    char narrow[8] = {};
    const char16_t name[] = u"a\xDCFF";
    EXPECT_EQ(os::WideCharToMultiByte(name, 2, narrow, 8), 2);
    EXPECT_EQ(std::string(narrow, 2), "a?");
    // The euro sign takes three bytes in UTF-8 and only two are offered: nothing is returned
    // instead of part of a character.
    EXPECT_EQ(os::WideCharToMultiByte(u"\u20AC", 1, narrow, 2), 0);
    EXPECT_EQ(os::GetLastError(), os::ERROR_INSUFFICIENT_BUFFER);
}

// Runs body in a child whose standard output is fd; the child's exit code.
template <typename Body>
int InChild(int fd, Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 100 stands for a child that a signal ended, apart from the 0, 1 and 2 that the bodies
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(PosixProcess, StandardOutputWritesAllOrFails) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // More than a pipe holds at once: the write goes on while the reader reads.
    const std::string report(300000, 'x');
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        ::dup2(pipe[1], STDOUT_FILENO);
        ::_exit(os::WriteStandardOutput(report.data(), report.size()) && os::FlushStandardOutput() ? 0 : 1);
    }
    ::close(pipe[1]);
    // The parent has closed its own write end by now; while one stays open, read would wait for
    // more instead of returning 0.
    std::string received;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(pipe[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received.size(), report.size());

    // A pipe nobody reads and a full device: the write of what was kept fails,
    // and no signal ends the process. What failed is not written again.
    int closed[2];
    ASSERT_EQ(::pipe(closed), 0);
    ::close(closed[0]);
    // The expected 1 means that the three bytes were accepted, the first flush failed and the
    // second succeeded with nothing left to write. A SIGPIPE that ended the child would show as
    // 100.
    EXPECT_EQ(InChild(closed[1], [] {
                  char* argv[] = {const_cast<char*>("dido"), nullptr};
                  os::StartProcess(1, argv);
                  if (!os::WriteStandardOutput("x\r\n", 3)) return 2;
                  return !os::FlushStandardOutput() && os::FlushStandardOutput() ? 1 : 0;
              }),
              1);
    ::close(closed[1]);
    // Writes to this device fail with ENOSPC. Where it cannot be opened, this part is passed over.
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(InChild(full, [] { return os::WriteStandardOutput("x\r\n", 3) && os::FlushStandardOutput() ? 0 : 1; }), 1);
        ::close(full);
    }
}

}  // namespace
