/*
 * Prepares the platform layer before the run, whose result becomes the exit code.
 */
#include "../../include/dido.h"
#include "../platform/bindings.h"

int main(int argc, char** argv) {
    os::StartProcess(argc, argv);
    BindStartupEntryPoints();
    return RunProgram();
}
