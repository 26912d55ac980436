// deny_syscalls ERRNO NUMBER... -- PROGRAM ARGS...: runs PROGRAM with the
// system calls of the given numbers failing with ERRNO, as a sandbox's filter
// answers calls it does not know.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Builds a seccomp filter from the numbers before "--", installs it on itself and then becomes
// PROGRAM by execv, which keeps the filter in force. It returns 2 for bad usage, a refused filter
// or a failed exec.
int main(int argc, char** argv) {
    int i = 2;
    std::vector<unsigned> numbers;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) numbers.push_back(std::strtoul(argv[i], nullptr, 10));
    if (argc < 3 || i + 1 >= argc) {
        std::fprintf(stderr, "usage: deny_syscalls ERRNO NUMBER... -- PROGRAM ARGS...\n");
        return 2;
    }
    const unsigned error = std::strtoul(argv[1], nullptr, 10);
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (unsigned number : numbers) {
        // On a match the jump skips nothing and the next instruction returns the error; otherwise
        // it skips that one instruction, to the next number's test or the final allow.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, number, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Without no_new_privs the kernel refuses a filter from an unprivileged process, so that call
    // comes first.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("deny_syscalls: seccomp");
        return 2;
    }
    execv(argv[i + 1], argv + i + 1);
    std::perror("deny_syscalls: exec");
    return 2;
}
