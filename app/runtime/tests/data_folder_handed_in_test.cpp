// The application's data folder is the composition root's to hand out: no library fetches it
// itself, nor keeps a default that would, and within the root only the program's entry and the
// stores' wiring find it, so every room it builds works in the one folder it was handed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "orvel_build_paths.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;

TEST(DataFolder, OnlyTheRootFetchesIt) {
    const fs::path root = ORVEL_SOURCE_DIR;
    // The folder's own home (app/runtime) and the root.
    const std::set<std::string> allowed = {
        "app/shell/program_entry.cpp",        // chooses it, for the earlier identity's migration
        "app/shell/qt/orvel_shell_main.cpp",  // the program's main hands it to the root
        "app/shell/wiring/wire_stores.cpp",   // StoreWiring::make(), the root's one look-up
    };
    const std::regex fetch(R"(AppSupportLocation::(containerURL|applicationDataFolder)\s*\()");
    std::vector<std::string> fetching;
    for (const auto& entry : fs::recursive_directory_iterator(root / "app")) {
        const auto& path = entry.path();
        const std::string ext = path.extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc")) continue;
        const std::string relative = fs::relative(path, root).string();
        if (relative.find("/tests/") != std::string::npos) continue;
        if (relative.rfind("app/runtime/", 0) == 0) continue;
        if (allowed.count(relative)) continue;
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        if (std::regex_search(body, fetch)) fetching.push_back(relative);
    }
    EXPECT_TRUE(fetching.empty()) << "fetches the data folder instead of being handed it: "
                                  << ::testing::PrintToString(fetching);
}

}  // namespace
}  // namespace orvel::runtime
