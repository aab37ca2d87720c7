// Where the application keeps its data and logs, and whether this process works in the user's data
// folder (the application, as its entry's options say) or in a scratch folder of its own (tools, tests). Linux: the data folder lives under the XDG data home, the logs under
// the XDG state home; both are created readable by the user only (0700), since they hold dictated text.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace orvel::runtime {

// The identity the running program declares about itself. The real application sets the bundle
// identifier "com.orvelapp.orvel.shell" at start-up (a build constant); tools and tests leave it
// unset, so they count as non-production processes.
struct ProcessIdentity {
    static void setBundleIdentifier(std::optional<std::string> identifier);
    static std::optional<std::string> bundleIdentifier();
};

inline constexpr const char* kShellBundleIdentifier = "com.orvelapp.orvel.shell";
inline constexpr const char* kSharedSuiteIdentifier = "com.orvelapp.orvel";

struct AppSupportLocation {
    static const std::set<std::string>& productionBundleIdentifiers();
    // The data folder: $XDG_DATA_HOME/com.orvelapp.orvel (default ~/.local/share/...) once the entry
    // has chosen it, else the scratch folder. Created on every read (0700).
    static std::filesystem::path containerURL();
    // Decided once, by the application's entry from the options its caller gives: true only for the
    // application itself. Until then every process works in its scratch folder.
    static void chooseUserDataFolder(bool usersOwn);
    // The user's data folder when this process works in it; none in a tool or test process, which
    // then opens none of the application's stores.
    static std::optional<std::filesystem::path> applicationDataFolder();
    // <tmp>/orvel-tests-<pid>, created before it is returned.
    static std::filesystem::path testScratchContainerURL();
    static std::filesystem::path ensuringExists(const std::filesystem::path& url);
    // True unless the bundle identifier is one of the application's own.
    static bool isNonProductionProcess(const std::optional<std::string>& bundleIdentifier);
};

// XDG base folders and the logs folder, as the session's HOME and XDG variables name them.
struct Paths {
    static std::filesystem::path home();
    static std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
    static std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
    static std::filesystem::path stateHome();   // $XDG_STATE_HOME or ~/.local/state
    // The system's data and configuration folders, most important first: $XDG_DATA_DIRS (default
    // /usr/local/share and /usr/share) and $XDG_CONFIG_DIRS (default /etc/xdg). As for the homes
    // above, a relative entry is ignored.
    static std::vector<std::filesystem::path> dataDirs();
    static std::vector<std::filesystem::path> configDirs();
    // The logs folder ("~/Library/Logs" on the original platform): $XDG_STATE_HOME/orvel/logs.
    // Not created here: the application creates it at launch (ensureLogsFolder).
    static std::filesystem::path logsFolder();
    static bool ensureLogsFolder();
    // Creates a folder (and parents) readable by the user only; an existing folder is tightened to 0700.
    static bool ensurePrivateFolder(const std::filesystem::path& folder);
};

// The current process environment as a map (for the pure decisions above).
std::map<std::string, std::string> currentEnvironment();

}  // namespace orvel::runtime
