// orvel-history as a user runs it: the user's data folder only when asked for.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "orvel_build_paths.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run(const std::string& environment, const std::string& arguments) {
    const std::string command = environment + " " + ORVEL_HISTORY_TOOL + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// Unasked, every command works in the run's scratch folder: nothing is created in the user's data
// folder, and a filing or a sweep never reaches the user's history; --user-folders works there.
TEST(HistoryTool, TheUsersDataFolderIsOpenedOnlyWhenAskedFor) {
    const fs::path root = fs::temp_directory_path() / ("orvel-history-tool-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "home");
    const std::string home = "env -u XDG_DATA_HOME HOME='" + (root / "home").string() + "'";
    const fs::path userData = root / "home/.local/share/com.orvelapp.orvel";

    for (const char* command : {"usage", "survey", "sweep --retention 1", "file --text 'a scratch row'"}) {
        SCOPED_TRACE(command);
        const ToolRun ran = run(home, command);
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_FALSE(fs::exists(userData / "default.store")) << "the user's store was opened unasked";
    }
    const ToolRun filed = run(home, "--user-folders file --text 'a row of the user'");
    ASSERT_EQ(filed.status, 0) << filed.output;
    const ToolRun listed = run(home, "--user-folders list");
    EXPECT_NE(listed.output.find("a row of the user"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("a scratch row"), std::string::npos) << listed.output;
    EXPECT_EQ(run(home, "--user-folders --data-dir '" + root.string() + "' usage").status, 1);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
