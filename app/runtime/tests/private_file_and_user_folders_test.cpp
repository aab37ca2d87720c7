// The user's folders as "user-dirs.dirs" names them, and the one private atomic write, on real files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "app/runtime/private_file.h"
#include "app/runtime/xdg_user_folders.h"
#include "testsupport/eventually.h"

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;

std::string writtenText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The one atomic write: the bytes whole under the name, readable by the user only whatever the
// umask; a file of the name replaced, or with `unused` never; a failure leaves no scratch behind.
TEST(PrivateFile, WritesWholeFilesForTheUserOnlyAndReplacesOnlyWhenAsked) {
    const fs::path root = fs::temp_directory_path() / ("orvel-private-file-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const mode_t umaskBefore = ::umask(022);
    auto written = PrivateFile::write(root / "report.txt", "first");
    ASSERT_TRUE(written) << written.failure;
    EXPECT_EQ(written.file, root / "report.txt");
    struct stat info {};
    ASSERT_EQ(::stat((root / "report.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(PrivateFile::write(root / "report.txt", "second"));
    EXPECT_EQ(writtenText(root / "report.txt"), "second");

    const auto first = PrivateFile::write(root / "copy.json", "a", PrivateFile::Naming::unused);
    const auto second = PrivateFile::write(root / "copy.json", "b", PrivateFile::Naming::unused);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.file, root / "copy.json");
    EXPECT_EQ(second.file, root / "copy-2.json");
    EXPECT_EQ(writtenText(root / "copy.json"), "a");
    EXPECT_EQ(writtenText(root / "copy-2.json"), "b");

    const auto noFolder = PrivateFile::write(root / "missing" / "x.txt", "x");
    EXPECT_FALSE(noFolder);
    EXPECT_EQ(noFolder.failure, std::strerror(ENOENT));
    // A folder holds the name: the rename fails and the folder stays as it was.
    fs::create_directory(root / "taken");
    const auto taken = PrivateFile::write(root / "taken", "x");
    EXPECT_FALSE(taken);
    EXPECT_TRUE(fs::is_directory(root / "taken"));
    ::umask(umaskBefore);

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy-2.json", "copy.json", "report.txt", "taken"}));
    fs::remove_all(root);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A writer killed midway (an export of megabytes) leaves its hidden scratch file; the next write into
// the folder removes it, and leaves the scratch of a writer that is still at work (stopped here).
TEST(PrivateFile, TheNextWriteSweepsTheScratchOfAKilledWriterOnly) {
    const fs::path root = fs::temp_directory_path() / ("orvel-private-sweep-" + std::to_string(std::random_device{}()));
    fs::create_directories(root);
    const std::string big(64u * 1024 * 1024, 'x');
    const auto scratchLeft = [&] {
        for (const auto& name : namesIn(root))
            if (name.rfind(".Settings.backup-1.json.new-", 0) == 0) return true;
        return false;
    };
    pid_t writer = -1;
    for (int attempt = 0; attempt < 5 && writer < 0; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PrivateFile::write(root / "Settings.backup-1.json", big);
            ::_exit(0);
        }
        // Stopped while the scratch is there and the name not yet given, else tried again.
        const bool caught = testsupport::eventually(
            [&] {
                int status = 0;
                return scratchLeft() || ::waitpid(child, &status, WNOHANG) == child;
            },
            std::chrono::seconds(20), std::chrono::milliseconds(1));
        ::kill(child, SIGSTOP);
        if (caught && scratchLeft() && !fs::exists(root / "Settings.backup-1.json")) {
            writer = child;
        } else {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            fs::remove(root / "Settings.backup-1.json");
        }
    }
    ASSERT_GT(writer, 0) << "no write was caught midway";
    ASSERT_TRUE(PrivateFile::write(root / "other.json", "1"));
    EXPECT_TRUE(scratchLeft()) << "a writer at work keeps its scratch";
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ASSERT_TRUE(scratchLeft());
    // Another program's file of the same shape, in a folder the user picked, is never touched.
    std::ofstream(root / ".notes.txt.new-Ab12Cd") << "theirs";
    ASSERT_TRUE(PrivateFile::write(root / "other.json", "2"));
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{".notes.txt.new-Ab12Cd", "other.json"}));
    fs::remove_all(root);
}

TEST(XdgUserFolders, TheDownloadFolderComesFromUserDirsElseHomeDownloads) {
    const fs::path root = fs::temp_directory_path() / ("orvel-user-dirs-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "config");
    const std::map<std::string, std::string> env = {{"HOME", (root / "home").string()},
                                                    {"XDG_CONFIG_HOME", (root / "config").string()}};
    EXPECT_EQ(XdgUserFolders::downloadFolder(env), root / "home" / "Downloads") << "no user-dirs file";
    struct Case {
        std::string line;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Hämtningar\"", root / "home" / "Hämtningar"},
        {"  XDG_DOWNLOAD_DIR=\"/srv/drop\"", "/srv/drop"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/With \\\"Quote\\\"\"", root / "home" / "With \"Quote\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"", root / "home"},
        {"XDG_DOWNLOAD_DIR=\"relative\"", root / "home" / "Downloads"},
        {"# XDG_DOWNLOAD_DIR=\"/commented\"", root / "home" / "Downloads"},
    };
    for (const auto& c : cases) {
        std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n" << c.line << "\n";
        EXPECT_EQ(XdgUserFolders::downloadFolder(env), c.expected) << c.line;
    }
    EXPECT_EQ(XdgUserFolders::downloadFolder({}), std::nullopt);
    fs::remove_all(root);
}

}  // namespace
}  // namespace orvel::runtime
