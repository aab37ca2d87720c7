// orvel-history as a user runs it: the user's data folder only when asked for.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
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

// Unasked, a reader works in the run's scratch folder and a write is refused, since the scratch
// folder goes when the command ends: nothing is created in the user's data folder, and a filing or a
// sweep never reaches the user's history; --user-folders works there.
TEST(HistoryTool, TheUsersDataFolderIsOpenedOnlyWhenAskedFor) {
    const fs::path root = fs::temp_directory_path() / ("orvel-history-tool-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "home");
    const std::string home =
        "env -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME='" + (root / "home").string() + "'";
    const fs::path userData = root / "home/.local/share/com.orvelapp.orvel";

    struct Case {
        const char* command;
        int status;
    };
    for (const Case& c : {Case{"usage", 0}, Case{"survey", 0}, Case{"preview", 0}, Case{"sweep --retention 1", 2},
                          Case{"file --text 'a scratch row'", 2}, Case{"stage --wav /dev/null", 2},
                          Case{"final --id 00000000-0000-0000-0000-000000000000 --text t", 2}}) {
        SCOPED_TRACE(c.command);
        const ToolRun ran = run(home, c.command);
        EXPECT_EQ(ran.status, c.status) << ran.output;
        if (c.status != 0) {
            // One line, naming the flags that keep the write.
            EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
            EXPECT_NE(ran.output.find("--data-dir DIR, or --user-folders"), std::string::npos) << ran.output;
        }
        EXPECT_FALSE(fs::exists(userData / "default.store")) << "the user's store was opened unasked";
    }
    // A reader in a folder with no store yet (the scratch one, or a fresh installation's) answers
    // empty; it creates nothing in a fresh home, not even the logs folder.
    struct Read {
        const char* command;
        const char* answer;
    };
    const fs::path empty = root / "empty-data";
    fs::create_directories(empty);
    for (const std::string& folder : {std::string(), "--data-dir '" + empty.string() + "' "}) {
        for (const Read& r :
             {Read{"list", ""}, Read{"list --search word", ""}, Read{"count word", "0\n"}, Read{"newest", "none\n"},
              Read{"samples", ""}, Read{"preview", "would delete count=0 bytes=0\n"}}) {
            SCOPED_TRACE(folder + r.command);
            const ToolRun ran = run(home, folder + r.command);
            EXPECT_EQ(ran.status, 0) << ran.output;
            EXPECT_EQ(ran.output, r.answer);
        }
    }
    EXPECT_TRUE(fs::is_empty(root / "home")) << "a read made folders in a fresh home";
    EXPECT_TRUE(fs::is_empty(empty)) << "a read made a store";
    // A preview and a tally of the user's folders only read: no store is made where none was.
    for (const char* command :
         {"--user-folders preview", "--user-folders preview --unfinished", "--user-folders usage"}) {
        SCOPED_TRACE(command);
        const ToolRun ran = run(home, command);
        EXPECT_EQ(ran.status, 0) << ran.output;
        EXPECT_EQ(ran.output.find("FAILED"), std::string::npos) << ran.output;
        EXPECT_FALSE(fs::exists(userData / "default.store")) << "a preview made a store";
    }
    const ToolRun filed = run(home, "--user-folders file --text 'a row of the user'");
    ASSERT_EQ(filed.status, 0) << filed.output;
    const ToolRun listed = run(home, "--user-folders list");
    EXPECT_NE(listed.output.find("a row of the user"), std::string::npos) << listed.output;
    EXPECT_EQ(listed.output.find("a scratch row"), std::string::npos) << listed.output;
    EXPECT_EQ(run(home, "--user-folders preview").output, "would delete count=0 bytes=0\n");
    EXPECT_EQ(run(home, "--user-folders --data-dir '" + root.string() + "' usage").status, 1);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
