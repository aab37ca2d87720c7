/*
 * Finds the download folder from an environment the caller passes in, by scanning the
 * configuration folder's text file line by line. The first entry with a usable value wins, and a
 * missing file or one without such an entry leads to the default under HOME.
 */
#include "app/runtime/xdg_user_folders.h"

#include <fstream>

#include "app/runtime/process_environment.h"
#include "app/runtime/xdg_paths.h"

namespace orvel::runtime {

namespace fs = std::filesystem;

std::optional<fs::path> XdgUserFolders::downloadFolder(const std::map<std::string, std::string>& environment) {
    const auto homeIt = environment.find("HOME");
    if (homeIt == environment.end() || homeIt->second.empty() || homeIt->second.front() != '/') return std::nullopt;
    const fs::path home = homeIt->second;
    const fs::path config = Paths::configHome(environment).value_or(home / ".config");
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DOWNLOAD_DIR=";
        const auto start = line.find_first_not_of(" \t");
        // Leading blanks are allowed, but the key must come next, so a line commented out with #
        // does not match.
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        // The file's format: "$HOME/…" or an absolute path; backslashes escape the next character.
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        if (unescaped == "$HOME") return home;
        // The 6 is the length of "$HOME/": "$HOME/Files/In" gives home / "Files/In". Any other
        // relative value falls through, and the scan goes on with the next line.
        if (unescaped.rfind("$HOME/", 0) == 0) return home / unescaped.substr(6);
        if (!unescaped.empty() && unescaped.front() == '/') return fs::path(unescaped);
    }
    return home / "Downloads";
}

std::map<std::string, std::string> XdgUserFolders::processEnvironment() { return currentEnvironment(); }

}  // namespace orvel::runtime
