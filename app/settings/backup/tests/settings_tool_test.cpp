// orvel-settings as a user runs it: set and get a preference, export one installation, import into another.
#include <gtest/gtest.h>

#include <algorithm>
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

ToolRun runTool(const std::string& tool, const std::string& arguments, const std::string& environment = {}) {
    const std::string command = environment + " " + tool + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    while (pipe && std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
    const int status = pipe ? ::pclose(pipe) : -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

ToolRun run(const std::string& arguments, const std::string& environment = {}) {
    return runTool(ORVEL_SETTINGS_TOOL, arguments, environment);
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

// A backup holds the preferences and the dictionary: an import writes both halves, with the
// dictionary's safety copy, into the same installation, or refuses to run. Never the real
// preferences beside a dictionary in the run's scratch folder, which goes when the command ends.
TEST(SettingsTool, AnImportWritesBothHalvesIntoOneInstallationOrRefuses) {
    const fs::path root =
        fs::temp_directory_path() / ("orvel-settings-halves-" + std::to_string(std::random_device{}()));
    for (const char* folder : {"a/config", "a/data", "b/config", "b/data", "home"})
        fs::create_directories(root / folder);
    // The user's own folders are those of a home of this test's own.
    const std::string home = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + (root / "home").string() + "'";
    const fs::path userConfig = root / "home/.config/orvel";
    const fs::path userData = root / "home/.local/share/com.orvelapp.orvel";
    const auto folder = [&](const char* option, const char* path) {
        return std::string(option) + " '" + (root / path).string() + "' ";
    };
    const std::string a = folder("--settings-dir", "a/config") + folder("--data-dir", "a/data");
    ASSERT_EQ(runTool(ORVEL_DICTIONARY_TOOL, folder("--data-dir", "a/data") + "add-word Kubernetes").status, 0);
    ASSERT_EQ(run(a + "set SpokenLanguages zh,de").status, 0);
    const std::string file = "'" + (root / "backup.json").string() + "'";
    ASSERT_EQ(run(a + "export " + file).status, 0);

    const struct Refused {
        const char* what;
        std::string folders;
    } refused[] = {
        {"no folder named", ""},
        {"only the settings folder", folder("--settings-dir", "b/config")},
        {"only the data folder", folder("--data-dir", "b/data")},
        {"the user's folders beside another settings folder", folder("--settings-dir", "b/config") + "--user-folders "},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const ToolRun imported = run(r.folders + "import " + file, home);
        EXPECT_EQ(imported.status, 2) << imported.output;
        EXPECT_EQ(imported.output.find("Your previous settings were saved to"), std::string::npos) << imported.output;
    }
    EXPECT_TRUE(fs::is_empty(root / "b/config"));
    EXPECT_TRUE(fs::is_empty(root / "b/data"));
    EXPECT_FALSE(fs::exists(userConfig)) << "the user's preferences were written unasked";

    // Asked for the user's own folders: both halves land there, and stay.
    const ToolRun imported = run("--user-folders import " + file, home);
    ASSERT_EQ(imported.status, 0) << imported.output;
    EXPECT_NE(imported.output.find("Your previous settings were saved to Settings.backup-"), std::string::npos);
    EXPECT_EQ(run("--user-folders get SpokenLanguages", home).output, "\"zh,de\"\n");
    EXPECT_TRUE(fs::exists(userConfig));
    const ToolRun words = runTool(ORVEL_DICTIONARY_TOOL, "--user-folders list", home);
    EXPECT_NE(words.output.find("Kubernetes"), std::string::npos) << words.output;
    ASSERT_TRUE(fs::is_directory(userData / "settings-backups"));
    EXPECT_FALSE(fs::is_empty(userData / "settings-backups"));
    // Unasked, a read is the run's own scratch preferences, not the user's.
    EXPECT_EQ(run("get SpokenLanguages", home).status, 1);
    std::error_code ec;
    fs::remove_all(root, ec);
}

// A write without a named folder would land in the run's scratch folder and be thrown away when the
// command ends: it is refused with one line naming the flag; with the user's folders it stays.
TEST(SettingsTool, AWriteWithoutANamedFolderIsRefusedNotReportedAndThrownAway) {
    const fs::path root =
        fs::temp_directory_path() / ("orvel-unnamed-writes-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "home");
    const std::string home = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME='" + (root / "home").string() + "'";
    const struct Write {
        std::string tool;
        std::string command;
        std::string flag;  // the one the refusal names
        std::string readBack;
        std::string kept;
    } writes[] = {
        {ORVEL_SETTINGS_TOOL, "set isSystemMuteEnabled false", "--settings-dir DIR, or --user-folders",
         "get isSystemMuteEnabled", "false\n"},
        {ORVEL_DICTIONARY_TOOL, "add-word Zorblat", "--store FILE or --data-dir DIR, or --user-folders", "list",
         "  Zorblat  (added "},
        {ORVEL_DICTIONARY_TOOL, "add-rule 'zorb lat' Zorblat", "--user-folders", "list", "zorb lat -> Zorblat"},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.command);
        const ToolRun refused = runTool(w.tool, w.command, home);
        EXPECT_EQ(refused.status, 2) << refused.output;
        EXPECT_EQ(std::count(refused.output.begin(), refused.output.end(), '\n'), 1) << refused.output;
        EXPECT_NE(refused.output.find(w.flag), std::string::npos) << refused.output;
        EXPECT_EQ(refused.output.find("added"), std::string::npos) << refused.output;
        const ToolRun written = runTool(w.tool, "--user-folders " + w.command, home);
        EXPECT_EQ(written.status, 0) << written.output;
        const ToolRun back = runTool(w.tool, "--user-folders " + w.readBack, home);
        EXPECT_NE(back.output.find(w.kept), std::string::npos) << back.output;
    }
    // Reads still work in the scratch folder.
    EXPECT_EQ(runTool(ORVEL_DICTIONARY_TOOL, "list", home).status, 0);
    EXPECT_EQ(run("get isSystemMuteEnabled", home).status, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}
