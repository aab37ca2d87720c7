// The data folder (the user's or a scratch one), the XDG folders and the non-production check.
#include "app/runtime/app_support_location.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/runtime/review_data_folder.h"

extern char** environ;

namespace orvel::runtime {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDataFolderName = "com.orvelapp.orvel";
constexpr mode_t kPrivateFolderMode = 0700;

std::mutex& identityMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::string>& identityStorage() {
    static std::optional<std::string> identifier;
    return identifier;
}

bool& userDataFolderChosen() {
    static bool chosen = false;
    return chosen;
}

std::optional<fs::path>& dataFolderOverride() {
    static std::optional<fs::path> folder;
    return folder;
}

// The scratch folder this process created, removed when it exits normally so review commands and
// test runs leave nothing behind in the temporary folder.
fs::path& createdScratchFolder() {
    static fs::path folder;
    return folder;
}

void removeCreatedScratchFolder() {
    std::lock_guard lock(identityMutex());
    // A child forked without exec inherits this handler: it must not remove its parent's folder.
    const std::string own = "orvel-tests-" + std::to_string(::getpid());
    if (createdScratchFolder().empty() || createdScratchFolder().filename() != own) return;
    std::error_code ignored;
    fs::remove_all(createdScratchFolder(), ignored);
}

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

}  // namespace

void ProcessIdentity::setBundleIdentifier(std::optional<std::string> identifier) {
    std::lock_guard lock(identityMutex());
    identityStorage() = std::move(identifier);
}

std::optional<std::string> ProcessIdentity::bundleIdentifier() {
    std::lock_guard lock(identityMutex());
    return identityStorage();
}

const std::set<std::string>& AppSupportLocation::productionBundleIdentifiers() {
    static const std::set<std::string> identifiers{kShellBundleIdentifier, kSharedSuiteIdentifier};
    return identifiers;
}

fs::path AppSupportLocation::containerURL() {
    if (auto folder = ReviewDataFolder::current()) return *folder;
    if (auto folder = applicationDataFolder()) return ensuringExists(*folder);
    return ensuringExists(testScratchContainerURL());
}

void AppSupportLocation::chooseUserDataFolder(bool usersOwn) {
    std::lock_guard lock(identityMutex());
    userDataFolderChosen() = usersOwn;
}

std::optional<fs::path> AppSupportLocation::applicationDataFolder() {
    {
        std::lock_guard lock(identityMutex());
        if (!userDataFolderChosen()) return std::nullopt;
    }
    return Paths::dataHome() / kDataFolderName;
}

fs::path AppSupportLocation::testScratchContainerURL() {
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) temp = "/tmp";
    const fs::path url = temp / ("orvel-tests-" + std::to_string(::getpid()));
    const bool existed = fs::exists(url, error);
    Paths::ensurePrivateFolder(url);
    if (!existed) {
        std::lock_guard lock(identityMutex());
        // A forked child has another pid and so its own folder; it registers its own removal.
        static pid_t registeredFor = 0;
        if (registeredFor != ::getpid()) {
            registeredFor = ::getpid();
            createdScratchFolder() = url;
            std::atexit(removeCreatedScratchFolder);
        }
    }
    return url;
}

fs::path AppSupportLocation::ensuringExists(const fs::path& url) {
    // Failures are deliberately swallowed: the caller's first file operation reports them.
    Paths::ensurePrivateFolder(url);
    return url;
}

bool AppSupportLocation::isNonProductionProcess(const std::optional<std::string>& bundleIdentifier) {
    if (!bundleIdentifier) return true;
    return productionBundleIdentifiers().count(*bundleIdentifier) == 0;
}

fs::path Paths::home() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return fs::path(entry->pw_dir);
    }
    return fs::path("/tmp");
}

fs::path Paths::dataHome() { return xdgFolder("XDG_DATA_HOME", ".local/share"); }
fs::path Paths::configHome() { return xdgFolder("XDG_CONFIG_HOME", ".config"); }
fs::path Paths::stateHome() { return xdgFolder("XDG_STATE_HOME", ".local/state"); }
std::vector<fs::path> Paths::dataDirs() { return xdgFolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share"); }
std::vector<fs::path> Paths::configDirs() { return xdgFolderList("XDG_CONFIG_DIRS", "/etc/xdg"); }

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

void ReviewDataFolder::use(const fs::path& folder) {
    std::lock_guard lock(identityMutex());
    dataFolderOverride() = folder;
}

std::optional<fs::path> ReviewDataFolder::current() {
    std::lock_guard lock(identityMutex());
    return dataFolderOverride();
}

std::optional<std::string> ReviewDataFolder::takeOption(std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), kOption);
    if (at == args.end()) return std::nullopt;
    if (at + 1 == args.end()) return std::string(kOption) + " needs a folder";
    const fs::path folder = *(at + 1);
    args.erase(at, at + 2);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return "no such data folder: " + folder.string();
    use(fs::absolute(folder, error));
    return std::nullopt;
}

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string line(*entry);
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            result.emplace(line, "");
        } else {
            result.emplace(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    return result;
}

}  // namespace orvel::runtime
