// Xlib's process state has one owner: no product file opens a connection or initialises Xlib's
// threads but through it (a second XInitThreads after a connection exists is undefined).
#include "app/runtime/linux/x11_connection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvel_build_paths.h"

namespace orvel::runtime::x11 {
namespace {

namespace fs = std::filesystem;

TEST(X11Connection, EveryProductConnectionOpensThroughTheOwner) {
    const fs::path root = ORVEL_SOURCE_DIR;
    const fs::path owner = root / "app/runtime/linux/x11_connection.cpp";
    std::vector<std::string> strays;
    for (const char* tree : {"app", "tools"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / tree)) {
            const auto& path = entry.path();
            const std::string ext = path.extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc")) continue;
            // Tests drive the desktop from outside, as another client would.
            if (path.string().find("/tests/") != std::string::npos || path == owner) continue;
            std::ifstream in(path);
            std::stringstream text;
            text << in.rdbuf();
            const std::string body = text.str();
            if (body.find("XOpenDisplay(") != std::string::npos || body.find("XInitThreads(") != std::string::npos)
                strays.push_back(fs::relative(path, root).string());
        }
    }
    EXPECT_TRUE(strays.empty()) << "opens its own X11 connection: " << ::testing::PrintToString(strays);
}

TEST(X11Connection, AServerThatIsNotThereGivesNoConnection) {
    initThreads();  // once for the process, however often asked
    EXPECT_EQ(openDisplay(":64999"), nullptr);
}

}  // namespace
}  // namespace orvel::runtime::x11
