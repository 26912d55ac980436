// The fixture of whole runs that scan C:\data on the in-memory volume.
#pragma once

#include "memory_volume.h"
#include "report_text.h"

#include <gtest/gtest.h>

// Runs the program and checks that the run ended in order and gave back every
// handle, backup context and raw context it took.
inline std::string RunInOrder(mem::Volume& volume, const std::vector<std::string>& parameters) {
    const mem::RunResult run = volume.Run(parameters);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(volume.openHandles, 0);
    EXPECT_EQ(volume.openBackupContexts, 0);
    EXPECT_EQ(volume.openRawContexts, 0);
    return run.out;
}

class ScanTest : public ::testing::Test {
protected:
    ScanTest() : data(volume.Dir("C:\\data")) {}

    // Runs on C:\data with the options given.
    std::string Report(const std::vector<std::string>& options = {}) {
        std::vector<std::string> parameters = {"C:\\data"};
        parameters.insert(parameters.end(), options.begin(), options.end());
        volume.backupReadSizes.clear();
        return RunInOrder(volume, parameters);
    }

    mem::Volume volume;
    mem::Node& data;
};
