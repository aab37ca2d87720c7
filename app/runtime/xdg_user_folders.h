// The user's own folders as the desktop names them in "user-dirs.dirs" of the configuration folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvel::runtime {

struct XdgUserFolders {
    // XDG_DOWNLOAD_DIR of "user-dirs.dirs" ("$HOME/…" or an absolute path), else "$HOME/Downloads";
    // none without a home folder.
    static std::optional<std::filesystem::path> downloadFolder(const std::map<std::string, std::string>& environment);
    static std::map<std::string, std::string> processEnvironment();
};

}  // namespace orvel::runtime
