// orvel-settings as a user runs it: set and get a preference, export one installation, import into another.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>
#include <filesystem>
#include <random>
#include <string>
#include "orvel_build_paths.h"
#include "testsupport/small_disk.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int status;
    std::string output;
};

ToolRun run(const std::string& arguments) {
    const std::string command = std::string(ORVEL_SETTINGS_TOOL) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace

TEST(SettingsTool, SetGetExportImport) {
    const fs::path root = fs::temp_directory_path() / ("orvel-settings-tool-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"a/config", "a/data", "b/config", "b/data"}) fs::create_directories(root / folder);
    const auto in = [&](const char* who) {
        return "--settings-dir '" + (root / who / "config").string() + "' --data-dir '" +
               (root / who / "data").string() + "' ";
    };
    EXPECT_EQ(run(in("a") + "set SpokenLanguages zh,de").status, 0);
    EXPECT_EQ(run(in("a") + "set StreamingAgreementN 1").status, 0);
    // A value no reader can use reads as none: the export leaves it out, and the file imports.
    EXPECT_EQ(run(in("a") + "set pasteMethod bogus").status, 0);
    EXPECT_EQ(run(in("a") + "get StreamingAgreementN").output, "1\n");
    EXPECT_EQ(run(in("a") + "get PolishEngineSelection").output, "\"qwen3-4b\"  (registered default)\n");
    EXPECT_EQ(run(in("a") + "get NoSuchKey").status, 1);
    const std::string file = "'" + (root / "backup.json").string() + "'";
    ASSERT_EQ(run(in("a") + "export " + file).status, 0);
    const ToolRun imported = run(in("b") + "import " + file);
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_NE(imported.output.find("2 preferences"), std::string::npos) << imported.output;
    EXPECT_NE(imported.output.find("Your previous settings were saved to Settings.backup-"), std::string::npos);
    EXPECT_EQ(run(in("b") + "get SpokenLanguages").output, "\"zh,de\"\n");
    const ToolRun broken = run(in("b") + "import '" + (root / "missing.json").string() + "'");
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(run("frobnicate").status, 2);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A full settings folder: `set` and `import` fail, say what was not written, and store nothing; the
// dictionary's side of the import and its safety copy are on another disk and are written.
TEST(SettingsTool, WritesIntoAFullSettingsFolderFailAndSaySo) {
    const fs::path root = fs::temp_directory_path() / ("orvel-settings-full-" + std::to_string(std::random_device{}()));
    orvel::testsupport::SmallDisk disk(root / "b" / "config");
    if (!disk.mounted()) GTEST_SKIP() << orvel::testsupport::SmallDisk::kNeedsRoot;
    for (const char* folder : {"a/config", "a/data", "b/data"}) fs::create_directories(root / folder);
    const auto in = [&](const char* who) {
        return "--settings-dir '" + (root / who / "config").string() + "' --data-dir '" +
               (root / who / "data").string() + "' ";
    };
    EXPECT_EQ(run(in("a") + "set SpokenLanguages zh,de").status, 0);
    const std::string file = "'" + (root / "backup.json").string() + "'";
    ASSERT_EQ(run(in("a") + "export " + file).status, 0);
    ASSERT_EQ(run(in("b") + "set StreamingAgreementN 1").status, 0);
    disk.fill();

    const ToolRun set = run(in("b") + "set StreamingAgreementN 2");
    EXPECT_EQ(set.status, 1) << set.output;
    EXPECT_NE(set.output.find("StreamingAgreementN"), std::string::npos) << set.output;
    const ToolRun imported = run(in("b") + "import " + file);
    EXPECT_EQ(imported.status, 1) << imported.output;
    EXPECT_NE(imported.output.find("SpokenLanguages"), std::string::npos) << imported.output;
    EXPECT_EQ(imported.output.find("Your previous settings were saved to"), std::string::npos) << imported.output;
    disk.free();
    EXPECT_EQ(run(in("b") + "get StreamingAgreementN").output, "1\n");
    EXPECT_EQ(run(in("b") + "get SpokenLanguages").status, 1) << "nothing was stored";
    std::error_code ec;
    fs::remove_all(root, ec);
}
