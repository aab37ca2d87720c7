// Every room that looks for an XDG folder asks runtime::Paths: the desktop-entry index, the
// applications menu entry, the login item and the replacement bridge's token follow its rule
// (absolute values only, the account's own home when HOME is unset), as the data and settings
// folders do.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/desktopentry/desktop_entry_index.h"
#include "app/taileditor/replacement_bridge.h"
#include "app/launch/applications_menu_entry.h"
#include "app/launch/launch_at_login.h"
#include "app/runtime/executor.h"

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;
using Folders = std::vector<fs::path>;

class XdgVariables {
public:
    static constexpr const char* kNames[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS",
                                             "XDG_RUNTIME_DIR"};
    XdgVariables() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~XdgVariables() {
        for (std::size_t i = 0; i < saved_.size(); ++i) set(kNames[i], saved_[i]);
    }
    static void set(const char* name, const std::optional<std::string>& value) {
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }

private:
    std::vector<std::optional<std::string>> saved_;
};

TEST(XdgFoldersTest, TheEntryIndexTheMenuEntryAndTheLoginItemFollowOneRule) {
    XdgVariables restore;
    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const fs::path own = account->pw_dir;
    // Each case: HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_DATA_DIRS and XDG_RUNTIME_DIR (none: unset),
    // then the folders each room must take from them.
    const struct Case {
        const char* what;
        std::optional<std::string> home, dataHome, configHome, dataDirs, runtimeDir;
        fs::path applications, autostart;
        Folders systemApplications;
        fs::path bridgeToken;  // where the replacement bridge hands its token over; empty: nowhere
    } cases[] = {
        {"relative values and no HOME: the account's home and the defaults", std::nullopt, "relative/data", "./config",
         "share:/opt/share:", "run/user", own / ".local/share/applications", own / ".config/autostart",
         Folders{"/opt/share/applications"}, ""},
        {"absolute values", "/home/someone", "/data", "/config", "/opt/share:/usr/share", "/run/user/7",
         "/data/applications", "/config/autostart", Folders{"/opt/share/applications", "/usr/share/applications"},
         "/run/user/7/orvel-replacement-bridge.json"},
        {"unset values", "/home/someone", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         "/home/someone/.local/share/applications", "/home/someone/.config/autostart",
         Folders{"/usr/local/share/applications", "/usr/share/applications"}, ""},
        {"empty values and an empty HOME", "", "", "", "", "", own / ".local/share/applications",
         own / ".config/autostart", Folders{"/usr/local/share/applications", "/usr/share/applications"}, ""},
    };
    runtime::MainLoop loop;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        XdgVariables::set("HOME", c.home);
        XdgVariables::set("XDG_DATA_HOME", c.dataHome);
        XdgVariables::set("XDG_CONFIG_HOME", c.configHome);
        XdgVariables::set("XDG_DATA_DIRS", c.dataDirs);
        XdgVariables::set("XDG_RUNTIME_DIR", c.runtimeDir);
        Folders index = {c.applications};
        index.insert(index.end(), c.systemApplications.begin(), c.systemApplications.end());
        EXPECT_EQ(desktopentry::DesktopEntryIndex::standardFolders(), index);
        EXPECT_EQ(ApplicationsMenuEntry::userFolder(), c.applications);
        EXPECT_EQ(ApplicationsMenuEntry::systemFolders(), c.systemApplications);
        EXPECT_EQ(LaunchAtLoginSetting::autostartFolder(), c.autostart);
        EXPECT_EQ(taileditor::ReplacementBridge(loop, {}).tokenFile(), c.bridgeToken);
    }
}

}  // namespace
}  // namespace orvel::launch
