#include "app/runtime/xdg_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace orvel::runtime {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

// XDG base folders must be absolute; a relative value is ignored, as the XDG rules require.
fs::path xdgFolder(const char* variable, const char* fallbackUnderHome) {
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') return fs::path(value);
    return Paths::home() / fallbackUnderHome;
}

// A list of XDG folders parted by colons; unset or empty: `fallback`.
std::vector<fs::path> xdgFolderList(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    const std::string_view list = value != nullptr && *value != '\0' ? std::string_view(value) : fallback;
    std::vector<fs::path> folders;
    for (std::size_t start = 0; start <= list.size();) {
        const auto colon = std::min(list.find(':', start), list.size());
        const std::string_view entry = list.substr(start, colon - start);
        if (!entry.empty() && entry.front() == '/') folders.emplace_back(entry);
        start = colon + 1;
    }
    return folders;
}

// A relative HOME is said once per value: every folder is asked for many times.
void sayRelativeHomeRefused(const std::string& value, const fs::path& instead) {
    static std::mutex mutex;
    static std::string said;
    std::lock_guard lock(mutex);
    if (said == value) return;
    said = value;
    std::fprintf(stderr, "orvel: HOME (\"%s\") is not an absolute path and is ignored; the account's home %s is used\n",
                 value.c_str(), instead.c_str());
}

}  // namespace

fs::path Paths::home() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return fs::path(home);
    // A relative HOME would put the private data folder under whatever folder this process runs in:
    // refused as a relative XDG value is, and the account's own home answers.
    fs::path account = "/tmp";
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        account = entry->pw_dir;
    }
    if (home != nullptr && *home != '\0') sayRelativeHomeRefused(home, account);
    return account;
}

fs::path Paths::dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
fs::path Paths::configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
fs::path Paths::stateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }
std::optional<fs::path> Paths::configHome(const std::map<std::string, std::string>& environment) {
    const auto absolute = [&](const char* name) -> std::optional<fs::path> {
        const auto found = environment.find(name);
        if (found == environment.end() || found->second.empty() || found->second.front() != '/') return std::nullopt;
        return fs::path(found->second);
    };
    if (auto config = absolute("XDG_CONFIG_HOME")) return config;
    if (auto home = absolute("HOME")) return *home / ".config";
    return std::nullopt;
}
std::optional<fs::path> Paths::runtimeDir() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] == '/') return fs::path(value);
    return std::nullopt;
}
std::vector<fs::path> Paths::dataDirs() { return xdgFolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"); }

fs::path Paths::logsFolder() { return stateHome() / "orvel" / "logs"; }

bool Paths::ensureLogsFolder() { return ensurePrivateFolder(logsFolder()); }

bool Paths::ensurePrivateFolder(const fs::path& folder) {
    if (folder.empty()) return false;
    // Create each missing component 0700 ourselves (create_directories would use the umask).
    fs::path partial;
    for (const auto& component : folder) {
        partial /= component;
        if (::mkdir(partial.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
    // The leaf holds dictated text: tighten a folder an earlier run left open to others.
    if ((info.st_mode & 0777) != kPrivateFolderMode && (info.st_mode & S_ISVTX) == 0 && info.st_uid == ::getuid()) {
        ::chmod(folder.c_str(), kPrivateFolderMode);
    }
    return true;
}

}  // namespace orvel::runtime
