// The XDG base folders and the logs folder, as the session's HOME and XDG variables name them: the
// one place every room asks, with one rule (a relative value is ignored, as the XDG rules require;
// without HOME, or with a relative one, which is refused on the standard error, the account's own home).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvel::runtime {

struct Paths {
    static std::filesystem::path home();
    static std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
    static std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
    static std::filesystem::path stateHome();   // $XDG_STATE_HOME or ~/.local/state
    // The configuration home as `environment` names it, by the same rule; none when it names no
    // absolute HOME (a given environment may be another process's, so this account is not asked).
    static std::optional<std::filesystem::path> configHome(const std::map<std::string, std::string>& environment);
    // The system's data folders, most important first: $XDG_DATA_DIRS (default /usr/local/share and
    // /usr/share). As for the homes above, a relative entry is ignored.
    static std::vector<std::filesystem::path> dataDirs();
    // The session's runtime folder, $XDG_RUNTIME_DIR; none when it is unset or relative (its
    // callers then use a folder of their own or do without).
    static std::optional<std::filesystem::path> runtimeDir();
    // The logs folder ("~/Library/Logs" on the original platform): $XDG_STATE_HOME/orvel/logs.
    // Not created here: the application creates it at launch (ensureLogsFolder).
    static std::filesystem::path logsFolder();
    static bool ensureLogsFolder();
    // Creates a folder (and parents) readable by the user only; an existing folder is tightened to 0700.
    static bool ensurePrivateFolder(const std::filesystem::path& folder);
};

}  // namespace orvel::runtime
