// The data folder: the user's once the application's entry chose it, a review command's when it was
// pointed at one, else the process's scratch folder.
#include "app/runtime/app_support_location.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "app/runtime/review_data_folder.h"
#include "app/runtime/process_identity.h"

namespace orvel::runtime {

namespace fs = std::filesystem;

namespace {

// One lock for the three values below: the chosen flag, the asked flag and the override. It is not
// recursive, so no caller may hold it while calling a method that takes it.
std::mutex& dataFolderMutex() {
    static std::mutex mutex;
    return mutex;
}

bool& userDataFolderChosen() {
    static bool chosen = false;
    return chosen;
}

bool& userFoldersAsked() {
    static bool asked = false;
    return asked;
}

std::optional<fs::path>& dataFolderOverride() {
    static std::optional<fs::path> folder;
    return folder;
}

}  // namespace

// The override wins over the user's folder, which wins over the scratch one. An override is
// returned as it stands, without being created here, while the other two are created on each call.
fs::path AppSupportLocation::containerURL() {
    if (auto folder = ReviewDataFolder::current()) return *folder;
    if (auto folder = applicationDataFolder()) return ensuringExists(*folder);
    return ensuringExists(testScratchContainerURL());
}

void AppSupportLocation::chooseUserDataFolder(bool usersOwn) {
    std::lock_guard lock(dataFolderMutex());
    userDataFolderChosen() = usersOwn;
}

std::optional<fs::path> AppSupportLocation::applicationDataFolder() {
    {
        // The lock covers the flag alone and is released before the path is built.
        std::lock_guard lock(dataFolderMutex());
        if (!userDataFolderChosen()) return std::nullopt;
    }
    return userDataFolder();
}

fs::path AppSupportLocation::userDataFolder() { return Paths::dataHome() / kDataFolderName; }

fs::path AppSupportLocation::ensuringExists(const fs::path& url) {
    // Failures are deliberately swallowed: the caller's first file operation reports them.
    Paths::ensurePrivateFolder(url);
    return url;
}

void ReviewDataFolder::use(const fs::path& folder) {
    std::lock_guard lock(dataFolderMutex());
    dataFolderOverride() = folder;
}

std::optional<fs::path> ReviewDataFolder::current() {
    std::lock_guard lock(dataFolderMutex());
    return dataFolderOverride();
}

bool ReviewDataFolder::usesUserFolders() {
    std::lock_guard lock(dataFolderMutex());
    return userFoldersAsked();
}

std::string ReviewDataFolder::unnamedWriteRefusal(const std::string& command, const std::string& named) {
    return command + " refused: this run's scratch folder goes when it ends, so nothing would be kept; name " + named +
           ", or " + kUserFoldersOption + " for the application's own";
}

// Nothing returned means success, whether or not an option was present; a string is the refusal.
// The options taken are erased from args, so the caller's own parsing no longer meets them.
std::optional<std::string> ReviewDataFolder::takeOption(std::vector<std::string>& args) {
    const auto user = std::find(args.begin(), args.end(), kUserFoldersOption);
    const auto at = std::find(args.begin(), args.end(), kOption);
    if (user != args.end()) {
        if (at != args.end()) return std::string(kOption) + " and " + kUserFoldersOption + " exclude each other";
        args.erase(user);
        const fs::path folder = AppSupportLocation::userDataFolder();
        if (!Paths::ensurePrivateFolder(folder)) return "cannot create the data folder " + folder.string();
        // use takes the mutex itself, so the guard for the flag comes after it; locking first
        // would deadlock.
        use(folder);
        std::lock_guard lock(dataFolderMutex());
        userFoldersAsked() = true;
        return std::nullopt;
    }
    if (at == args.end()) return std::nullopt;
    if (at + 1 == args.end()) return std::string(kOption) + " needs a folder";
    // Copied before the erase, which invalidates at and moves later arguments down. With {option,
    // folder, x} args ends as {x}.
    const fs::path folder = *(at + 1);
    args.erase(at, at + 2);
    std::error_code error;
    if (!fs::is_directory(folder, error)) return "no such data folder: " + folder.string();
    // Made absolute so that a later change of working directory cannot move the data folder.
    use(fs::absolute(folder, error));
    return std::nullopt;
}

}  // namespace orvel::runtime
