// The deepest tree a path can hold, walked by the 32-bit Windows build on the
// in-memory volume: its 2 GiB of address space and its stack must hold the
// walk to the bottom, with no level given up for lack of memory (error 7005).
// Prints "ok" and exits with 0 when the report is the one expected.
#include "memory_volume.h"
#include "report_text.h"
#include "wide_path.h"

#include <cstdio>

// The walk hashes nothing here.
void* mem::HashEntryPoint(const std::string&) { return nullptr; }

int main() {
    mem::Volume volume;
    mem::Node* node = &volume.Dir("C:\\data");
    // "\\?\C:\data\" and "d\" per level; the deepest search pattern takes
    // all units but the one JoinPath keeps free.
    const int depth = (WidePathCapacity - 12) / 2 - 1;
    std::string line = "         1  C:\\data\\";
    for (int i = 0; i < depth; ++i) {
        node = &node->Dir("d");
        line += "d\\";
    }
    node->Stream("b", 1);
    const std::string expected =
        expect::Banner() + expect::Heading("C:\\data\\", true) + expect::Lines({line + ":b"}) + expect::Total("1", 1);
    const mem::RunResult run = volume.Run({"C:\\data", "/S"});
    if (run.exitCode == 0 && run.out == expected) {
        std::puts("ok");
        return 0;
    }
    const std::size_t tail = run.out.size() < 400 ? run.out.size() : 400;
    std::printf("exit code %d, %zu bytes of report ending in:\n%s\n", run.exitCode, run.out.size(),
                run.out.substr(run.out.size() - tail).c_str());
    return 1;
}
