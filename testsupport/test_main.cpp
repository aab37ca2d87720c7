// Entry of every test executable: points HOME and the XDG folders at a scratch folder, so no test can
// touch the real user's data, settings or logs. A test process names no log file and chooses no data
// folder of the user's, so it writes neither log and works in a scratch data folder of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    if (std::getenv("ORVEL_TEST_KEEP_HOME") == nullptr) {
        namespace fs = std::filesystem;
        const fs::path scratch = fs::temp_directory_path() / ("orvel-test-home-" + std::to_string(getpid()));
        fs::create_directories(scratch);
        setenv("HOME", scratch.c_str(), 1);
        setenv("XDG_DATA_HOME", (scratch / ".local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch / ".config").c_str(), 1);
        setenv("XDG_STATE_HOME", (scratch / ".local/state").c_str(), 1);
        setenv("XDG_CACHE_HOME", (scratch / ".cache").c_str(), 1);
        const int rc = RUN_ALL_TESTS();
        std::error_code ec;
        fs::remove_all(scratch, ec);
        return rc;
    }
    return RUN_ALL_TESTS();
}
