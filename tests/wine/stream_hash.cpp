// One stream of a file read and hashed by the Windows build's backend: the
// real CreateFileW, ReadFile and CNG. Prints the SHA-256, or "error" and the
// code, or why there is no hash.
#include "platform/platform.h"
#include "streams/stream_contents.h"

#include <cstdio>

int main(int argc, char** argv) {
    os::StartProcess(argc, argv);
    if (argc != 3) return 2;
    const std::u16string path = os::ParameterTextToWide(argv[1]);
    const std::u16string stream = os::ParameterTextToWide(argv[2]);
    StreamReader reader;
    const StreamContents contents = reader.Read(path.c_str(), stream, false, 0);
    if (contents.readError != 0) {
        std::printf("error %u\n", static_cast<unsigned>(contents.readError));
    } else {
        std::printf("%s\n", contents.sha256.empty() ? contents.noHash.c_str() : contents.sha256.c_str());
    }
    return 0;
}
