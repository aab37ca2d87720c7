// The diagnostics report as a file: one name, the download folder of "user-dirs.dirs", readable by
// the user only, for the settings window and for `orvel-diagnostics --export` alike.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "app/feedback/diagnostics_report_file.h"
#include "orvel_build_paths.h"

namespace orvel::feedback {
namespace {

namespace fs = std::filesystem;

TEST(DiagnosticsReportFile, TheNameIsLocalTime) {
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const runtime::WallTime moment = runtime::WallTime{} + std::chrono::seconds(1765868130);  // 2025-12-16 06:55:30 UTC
    EXPECT_EQ(DiagnosticsReportFile::name(moment), "Orvel-diagnostics-2025-12-16_15-55-30.txt");
    unsetenv("TZ");
    tzset();
}

// The review command saves what Settings saves, where Settings saves it: the download folder the
// desktop names, under the same name, readable by the user only whatever the umask.
TEST(DiagnosticsReportFile, TheReviewCommandExportsAsTheSettingsWindowDoes) {
    const fs::path root =
        fs::temp_directory_path() / ("orvel-diagnostics-export-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "config");
    std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"\n";
    const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + (root / "home").string() + "' XDG_CONFIG_HOME='" +
                                (root / "config").string() + "' XDG_STATE_HOME='" + (root / "state").string() +
                                "' XDG_DATA_HOME='" + (root / "data").string() + "' TMPDIR='" + root.string() +
                                "' sh -c 'umask 022; exec \"$0\" --export' '" + ORVEL_DIAGNOSTICS_TOOL + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    ASSERT_FALSE(output.empty());
    const fs::path file = output.substr(0, output.find('\n'));
    EXPECT_EQ(file.parent_path(), root / "home" / "Hämtningar") << output;
    EXPECT_TRUE(std::regex_match(file.filename().string(),
                                 std::regex(R"(Orvel-diagnostics-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")))
        << file.filename();
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("=== Orvel diagnostics ===", 0), 0u) << text.str().substr(0, 200);
    // Nothing else was left in the folder: the report was written whole, then named.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace orvel::feedback
