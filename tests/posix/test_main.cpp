// The backend takes the process's arguments and current directory first,
// as the program does.
#include "platform/platform.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    os::StartProcess(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
