// Test-process detection, the data folder and the XDG folders.
#include "app/shared/app_support_location.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace orvel {
namespace {

namespace fs = std::filesystem;

// A failed stat leaves the zeroed struct, so a missing path reads as mode 0 and fails a comparison
// with 0700.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// Restores an environment variable and the declared identity when a test ends.
class EnvironmentGuard {
public:
    // Entry i of saved_ belongs to entry i of names_. An unset variable is stored as nullopt,
    // which keeps it apart from one set to an empty string.
    explicit EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
        for (const auto& name : names_) {
            const char* value = std::getenv(name.c_str());
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
        identity_ = ProcessIdentity::bundleIdentifier();
    }
    // Being a destructor, this also runs when a failed ASSERT leaves the test early. Variables
    // that were unset are unset again, not left empty.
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
    std::vector<std::optional<std::string>> saved_;
    std::optional<std::string> identity_;
};

// Environment and identity are passed in as arguments, so these rows neither read nor change the
// state of the running process.
TEST(AppSupportLocationTest, NonProductionDecisionTable) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env environment;
        std::optional<std::string> bundle;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"test variable, even empty", {{"XCTestConfigurationFilePath", ""}}, "com.orvelapp.orvel.shell", true},
        {"preview variable", {{"XCODE_RUNNING_FOR_PREVIEWS", "1"}}, "com.orvelapp.orvel.shell", true},
        {"no identifier", {}, std::nullopt, true},
        {"shell identifier", {{"HOME", "/x"}}, "com.orvelapp.orvel.shell", false},
        {"shared identifier", {}, "com.orvelapp.orvel", false},
        {"differs in case", {}, "com.orvelapp.Orvel.shell", true},
        {"other identifier", {}, "org.example.tool", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AppSupportLocation::isNonProductionProcess(c.environment, c.bundle), c.expected) << c.name;
    }
}

TEST(AppSupportLocationTest, PreviewCountsForTheDataFolderButNotForTheShellCheck) {
    EnvironmentGuard guard({"XCTestConfigurationFilePath", "XCODE_RUNNING_FOR_PREVIEWS"});
    ::unsetenv("XCTestConfigurationFilePath");
    ::setenv("XCODE_RUNNING_FOR_PREVIEWS", "", 1);
    // A production identity has to be declared first: a missing one makes both checks true by
    // itself, as the end of this test shows, and would hide the effect of the preview variable.
    ProcessIdentity::setBundleIdentifier(kShellBundleIdentifier);
    EXPECT_TRUE(AppSupportLocation::isRunningTests());
    EXPECT_FALSE(ShellTestEnvironment::isRunningTests());

    ::unsetenv("XCODE_RUNNING_FOR_PREVIEWS");
    EXPECT_FALSE(AppSupportLocation::isRunningTests());
    // With both variables gone and the shell identity declared, the lookup leaves the scratch
    // folder for the real data home. The mode comparison holds only if the folder exists by then.
    EXPECT_EQ(AppSupportLocation::containerURL(), Paths::dataHome() / "com.orvelapp.orvel");
    EXPECT_EQ(modeOf(AppSupportLocation::containerURL()), 0700u);

    ProcessIdentity::setBundleIdentifier(std::nullopt);
    EXPECT_TRUE(AppSupportLocation::isRunningTests());
    EXPECT_TRUE(ShellTestEnvironment::isRunningTests());
}

TEST(AppSupportLocationTest, TestProcessUsesAPerProcessScratchFolderRecreatedOnEveryRead) {
    // An assertion rather than an expectation: going on outside a test process would hand the real
    // data folder to remove_all below.
    ASSERT_TRUE(AppSupportLocation::isRunningTests());
    const fs::path first = AppSupportLocation::containerURL();
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder.
    EXPECT_EQ(first.filename(), "orvel-tests-" + std::to_string(::getpid()));
    EXPECT_EQ(first, AppSupportLocation::containerURL());
    fs::remove_all(first);
    EXPECT_TRUE(fs::is_directory(AppSupportLocation::containerURL()));
    EXPECT_EQ(modeOf(first), 0700u);
    fs::remove_all(first);
}

TEST(PathsTest, XdgFoldersHonourTheVariablesTheHomeOverrideAndIgnoreRelativeValues) {
    EnvironmentGuard guard({"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "ORVEL_HOME_OVERRIDE"});
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_DATA_HOME", "/data", 1);
    ::setenv("XDG_STATE_HOME", "relative/state", 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("ORVEL_HOME_OVERRIDE");
    EXPECT_EQ(Paths::dataHome(), fs::path("/data"));
    // The relative XDG_STATE_HOME is passed over, so the path is built from HOME just as for the
    // unset XDG_CONFIG_HOME.
    EXPECT_EQ(Paths::stateHome(), fs::path("/home/someone/.local/state"));
    EXPECT_EQ(Paths::configHome(), fs::path("/home/someone/.config"));
    EXPECT_EQ(Paths::logsFolder(), fs::path("/home/someone/.local/state/orvel/logs"));

    ::setenv("ORVEL_HOME_OVERRIDE", "/scratch", 1);
    EXPECT_EQ(Paths::home(), fs::path("/scratch"));
    // XDG_DATA_HOME is still /data here, so the override wins over the XDG variable as well as
    // over HOME.
    EXPECT_EQ(Paths::dataHome(), fs::path("/scratch/.local/share"));
}

TEST(PathsTest, EnsurePrivateFolderCreatesMissingLevelsAndTightensAnOpenLeaf) {
    const fs::path root = fs::temp_directory_path() / ("orvel-paths-" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an earlier run that broke off is cleared before
    // modes are checked.
    fs::remove_all(root);
    const fs::path leaf = root / "a" / "b";
    EXPECT_TRUE(Paths::ensurePrivateFolder(leaf));
    EXPECT_EQ(modeOf(root / "a"), 0700u);
    EXPECT_EQ(modeOf(leaf), 0700u);
    ::chmod(leaf.c_str(), 0755);
    // The leaf exists with mode 0755 now, so this call has to tighten it and not merely accept
    // that it is there.
    EXPECT_TRUE(Paths::ensurePrivateFolder(leaf));
    EXPECT_EQ(modeOf(leaf), 0700u);

    const fs::path plainFile = root / "file";
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next call meets it.
    std::ofstream(plainFile) << "x";
    EXPECT_FALSE(Paths::ensurePrivateFolder(plainFile));
    fs::remove_all(root);
}

}  // namespace
}  // namespace orvel
