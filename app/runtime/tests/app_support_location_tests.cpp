// The non-production decision, the data folder and the XDG folders.
#include "app/runtime/app_support_location.h"
#include "app/runtime/review_data_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pwd.h>
#include <unistd.h>

namespace orvel::runtime {
namespace {

namespace fs = std::filesystem;

// Checks where the process keeps its data and how the XDG variables, HOME and the account entry
// decide the folders. These choices live in process-wide state: the environment, the declared
// identity and the chosen data folder. So a test that changes the environment holds an
// EnvironmentGuard, the user-folder test switches its choice back itself, and tests that redirect
// the data folder or need a real process exit run their body in a forked child and judge it by its
// exit code. Permission checks go through modeOf, which reads the mode from disk.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Drops the file type bits, so a directory with st_mode 040700 compares as plain 0700.
    return info.st_mode & 0777;
}

// Restores an environment variable and the declared identity when a test ends.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& name : names_) {
            const char* value = std::getenv(name.c_str());
            // The text is copied because a later setenv may invalidate getenv's pointer. An unset
            // variable is kept as nullopt, apart from an empty one, so the destructor can unset it
            // again.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        identity_ = ProcessIdentity::bundleIdentifier();
    }
    ~EnvironmentGuard() {
        for (std::size_t i = 0; i < names_.size(); ++i) {
            if (saved_[i]) {
                ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(names_[i].c_str());
            }
        }
        ProcessIdentity::setBundleIdentifier(identity_);
    }

private:
    std::vector<std::string> names_;
    // Runs parallel to names_: saved_[i] is the value names_[i] had when the guard was built.
    std::vector<std::optional<std::string>> saved_;
    std::optional<std::string> identity_;
};

TEST(AppSupportLocationTest, TheUserFolderOnlyOnceTheEntryChoosesIt) {
    EXPECT_FALSE(AppSupportLocation::applicationDataFolder()) << "a test process starts in its scratch folder";

    AppSupportLocation::chooseUserDataFolder(true);
    EXPECT_EQ(AppSupportLocation::applicationDataFolder(), Paths::dataHome() / "com.orvelapp.orvel");
    EXPECT_EQ(AppSupportLocation::containerURL(), Paths::dataHome() / "com.orvelapp.orvel");
    EXPECT_EQ(modeOf(AppSupportLocation::containerURL()), 0700u);

    // The choice holds for the whole process, so it is taken back here; the next test asserts that
    // no user folder is chosen.
    AppSupportLocation::chooseUserDataFolder(false);
    EXPECT_FALSE(AppSupportLocation::applicationDataFolder());
    EXPECT_EQ(AppSupportLocation::containerURL().filename(), "orvel-tests-" + std::to_string(::getpid()));
}

TEST(AppSupportLocationTest, TestProcessUsesAPerProcessScratchFolderRecreatedOnEveryRead) {
    ASSERT_FALSE(AppSupportLocation::applicationDataFolder());
    const fs::path first = AppSupportLocation::containerURL();
    EXPECT_EQ(first.filename(), "orvel-tests-" + std::to_string(::getpid()));
    EXPECT_EQ(first, AppSupportLocation::containerURL());
    fs::remove_all(first);
    // With the folder just deleted, this passes only if the call itself makes it again rather than
    // returning a remembered path.
    EXPECT_TRUE(fs::is_directory(AppSupportLocation::containerURL()));
    EXPECT_EQ(modeOf(first), 0700u);
    fs::remove_all(first);
}

TEST(PathsTest, XdgFoldersHonourTheVariablesAndIgnoreRelativeValues) {
    EnvironmentGuard guard({"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "ORVEL_HOME_OVERRIDE"});
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Paths::home(), fs::path("/home/someone"));
    EXPECT_EQ(Paths::dataHome(), fs::path("/data"));
    // The relative XDG_STATE_HOME is ignored, so the state folder falls back to HOME plus
    // .local/state.
    EXPECT_EQ(Paths::stateHome(), fs::path("/home/someone/.local/state"));
    EXPECT_EQ(Paths::configHome(), fs::path("/home/someone/.config"));
    EXPECT_EQ(Paths::logsFolder(), fs::path("/home/someone/.local/state/orvel/logs"));

    // A given environment (another process's) follows the same rule, without asking this account.
    using Environment = std::map<std::string, std::string>;
    EXPECT_EQ(Paths::configHome(Environment{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/c"}}), fs::path("/c"));
    EXPECT_EQ(Paths::configHome(Environment{{"HOME", "/h"}, {"XDG_CONFIG_HOME", "c"}}), fs::path("/h/.config"));
    // With a relative HOME and an empty XDG value nothing absolute is left. The result is empty
    // because, for a given environment, the account's home directory is not consulted.
    EXPECT_EQ(Paths::configHome(Environment{{"HOME", "h"}, {"XDG_CONFIG_HOME", ""}}), std::nullopt);

    // Only the session's own variables name the folders: no variable of this application's moves them.
    ::setenv("ORVEL_HOME_OVERRIDE", "/scratch", 1);
    EXPECT_EQ(Paths::home(), fs::path("/home/someone"));
    EXPECT_EQ(Paths::dataHome(), fs::path("/data"));
    EXPECT_EQ(Paths::configHome(), fs::path("/home/someone/.config"));
}

// A relative HOME would put the private data folder under whatever folder the process runs in: it
// is refused like a relative XDG value, said once on the standard error, and the account's home
// answers instead.
TEST(PathsTest, ARelativeHomeIsRefusedWithAClearErrorAndTheAccountsHomeAnswers) {
    EnvironmentGuard guard({"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"});
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // Copied at once: getpwuid returns storage that a later account lookup may overwrite, and
    // Paths::home() has to find the account's home below.
    const fs::path own = account->pw_dir;
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // "~/me" counts as relative too, since the tilde is expanded by a shell and not by the file
    // system.
    for (const char* relative : {"relative/home", ".", "~/me"}) {
        SCOPED_TRACE(relative);
        ::setenv("HOME", relative, 1);
        // Capture starts before the first Paths call of each round, as that call may be the one
        // that prints the message.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Paths::home(), own);
        EXPECT_EQ(Paths::dataHome(), own / ".local/share");
        EXPECT_EQ(Paths::logsFolder(), own / ".local/state/orvel/logs");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("HOME (\"") + relative + "\") is not an absolute path"), std::string::npos)
            << said;
        // The search starts after the first line's end, so a second HOME message from any of the
        // three calls above would be found. The next round expects a message again for its new
        // value.
        EXPECT_EQ(said.find("HOME", said.find('\n') + 1), std::string::npos) << "said more than once: " << said;
    }
}

// The system data folders' list: each relative entry is dropped as for the homes, and an unset or
// empty variable gives the defaults; a list of relative entries alone names no folder.
TEST(PathsTest, TheSystemFoldersListKeepsOnlyAbsoluteEntries) {
    EnvironmentGuard guard({"XDG_DATA_DIRS"});
    const struct Case {
        std::optional<std::string> data;
        std::vector<fs::path> dataDirs;
    } cases[] = {
        {std::nullopt, {"/usr/local/share", "/usr/share"}},
        {"", {"/usr/local/share", "/usr/share"}},
        {"/opt/share:relative/share::/usr/share/", {"/opt/share", "/usr/share/"}},
        {"share:other", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.value_or("(unset)"));
        // A nullopt case has to unset the variable, as setting it to "" is a separate case of the
        // table.
        c.data ? ::setenv("XDG_DATA_DIRS", c.data->c_str(), 1) : ::unsetenv("XDG_DATA_DIRS");
        // In the third case the relative and the empty entry are dropped, while "/usr/share/"
        // keeps its trailing slash; fs::path treats it as different from "/usr/share".
        EXPECT_EQ(Paths::dataDirs(), c.dataDirs);
    }
}

TEST(PathsTest, EnsurePrivateFolderCreatesMissingLevelsAndTightensAnOpenLeaf) {
    const fs::path root = fs::temp_directory_path() / ("orvel-paths-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same pid may have left, so the missing levels are really
    // missing.
    fs::remove_all(root);
    const fs::path leaf = root / "a" / "b";
    EXPECT_TRUE(Paths::ensurePrivateFolder(leaf));
    EXPECT_EQ(modeOf(root / "a"), 0700u);
    EXPECT_EQ(modeOf(leaf), 0700u);
    ::chmod(leaf.c_str(), 0755);
    EXPECT_TRUE(Paths::ensurePrivateFolder(leaf));
    EXPECT_EQ(modeOf(leaf), 0700u);

    const fs::path plainFile = root / "file";
    std::ofstream(plainFile) << "x";
    // A regular file at the path is reported as failure.
    EXPECT_FALSE(Paths::ensurePrivateFolder(plainFile));
    fs::remove_all(root);
}

// Runs `body` in a forked child that exits normally with the body's result, so process-wide
// settings and exit handlers stay out of this test process. Gives the child's pid and exit code.
std::pair<pid_t, int> inChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    // std::exit runs the exit handlers, which _exit would skip, and the scratch folder test relies
    // on them. It also keeps the child from returning into the test runner.
    if (child == 0) std::exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 marks a child ended by a signal; a normal exit code lies in 0 to 255.
    return {child, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(AppSupportLocationTest, AScratchFolderIsRemovedWhenItsProcessExits) {
    const auto [pid, code] = inChild([] {
        const fs::path folder = AppSupportLocation::containerURL();
        std::ofstream(folder / "store.sqlite") << "data";
        // Code 0 proves the file existed in the child, so its absence later means removal and not
        // that it was never made.
        return fs::exists(folder / "store.sqlite") ? 0 : 1;
    });
    ASSERT_EQ(code, 0);
    EXPECT_FALSE(fs::exists(AppSupportLocation::testScratchContainerURL().parent_path() /
                            ("orvel-tests-" + std::to_string(pid))));
    // This process's own scratch folder is untouched by the child's exit.
    EXPECT_TRUE(fs::is_directory(AppSupportLocation::containerURL()));
}

TEST(AppSupportLocationTest, ADataDirOptionPointsTheProcessAtThatFolder) {
    const fs::path dataDir = AppSupportLocation::containerURL() / "review-data";
    fs::create_directories(dataDir);
    const auto used = inChild([&] {
        // takeOption must remove both the option and its value and leave the other arguments in
        // order. Codes 1, 2 and 3 tell a refused option, wrong remaining arguments and a wrong
        // folder apart.
        std::vector<std::string> args = {"word-replace", "--data-dir", dataDir.string(), "--raw", "x"};
        if (ReviewDataFolder::takeOption(args)) return 1;
        if (args != std::vector<std::string>{"word-replace", "--raw", "x"}) return 2;
        return AppSupportLocation::containerURL() == dataDir ? 0 : 3;
    });
    EXPECT_EQ(used.second, 0);
    const auto missing = inChild([&] {
        std::vector<std::string> args = {"--data-dir", (dataDir / "no-such-folder").string()};
        const auto error = ReviewDataFolder::takeOption(args);
        if (!error || error->find("no such data folder") == std::string::npos) return 1;
        // A missing folder is refused with an error and must not be created on the way.
        return fs::exists(dataDir / "no-such-folder") ? 2 : 0;
    });
    EXPECT_EQ(missing.second, 0);
    std::vector<std::string> none = {"list"};
    // An empty result means no error, so it also covers arguments without the option; a trailing
    // --data-dir with no value is an error.
    EXPECT_FALSE(ReviewDataFolder::takeOption(none).has_value());
    std::vector<std::string> noValue = {"--data-dir"};
    EXPECT_TRUE(ReviewDataFolder::takeOption(noValue).has_value());
}

}  // namespace
}  // namespace orvel::runtime
