/*
 * Writes a desktop entry for a bundle and decides whether to ask the user about it. The shorter
 * offerIfDue gathers the candidate folders and passes them to the longer one, which looks for an
 * existing entry, records the offer, asks, and calls write on a yes. Folder lookups read the
 * environment afresh on each call, while the record of the offer lives in the settings store.
 */
#include "app/shell/applications_menu_entry.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "app/runtime/logger.h"
#include "app/shell/launch_at_login.h"
#include "app/text/unicode_text.h"

namespace orvel::shell {

namespace fs = std::filesystem;

namespace {

const runtime::Logger& menuEntryLogger() {
    static const runtime::Logger instance("com.orvelapp.orvel.shell", "InstallCheck");
    return instance;
}

fs::path homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? fs::path(home) : fs::path("/");
}

}  // namespace

fs::path ApplicationsMenuEntry::userFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return fs::path(data) / "applications";
    return homeFolder() / ".local" / "share" / "applications";
}

std::vector<fs::path> ApplicationsMenuEntry::systemFolders() {
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    std::vector<fs::path> folders;
    // Empty and relative parts are dropped: "/opt/share::data" gives only /opt/share/applications.
    for (const auto& dir : text::split(list, ":"))
        if (!dir.empty() && dir.front() == '/') folders.push_back(fs::path(dir) / "applications");
    return folders;
}

fs::path ApplicationsMenuEntry::executable(const fs::path& bundle) { return bundle / "Contents" / "MacOS" / "OrvelShell"; }

fs::path ApplicationsMenuEntry::icon(const fs::path& bundle) { return bundle / "Contents" / "Resources" / "orvel.svg"; }

bool ApplicationsMenuEntry::write(const fs::path& bundle, const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path entry = folder / kEntryName;
    // The temporary file sits beside the entry, so the rename stays on one file system and
    // replaces an old entry in one step.
    const fs::path temporary = entry.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        // StartupNotify: the launcher hands the launch a startup id, with which a running copy
        // brings its window forward.
        out << LaunchAtLoginSetting::commonLines(executable(bundle)) << "Icon=" << icon(bundle).string()
            << "\nTerminal=false\nStartupNotify=true\nCategories=Utility;Accessibility;\n";
        // This also catches a file that could not be opened, since the stream is then already in a
        // failed state. The closing brace closes the file before the rename.
        if (!out.flush()) error = std::make_error_code(std::errc::io_error);
    }
    if (!error) fs::rename(temporary, entry, error);
    if (error) {
        // Logged before the cleanup, because remove reuses `error` and would overwrite the reason.
        menuEntryLogger().error("could not add the applications menu entry: " + error.message());
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

void ApplicationsMenuEntry::offerIfDue(runtime::SettingsStore& defaults, const fs::path& bundle, const std::function<bool()>& ask,
                                       const std::function<void()>& failed, const std::vector<fs::path>& folders) {
    // The check for an empty list also protects the front() call below.
    if (folders.empty() || defaults.boolValue(kOfferedKey).value_or(false)) return;
    std::error_code error;
    // Returning here leaves the offer unrecorded, so it can still be made later if that entry goes
    // away.
    for (const auto& folder : folders)
        if (fs::exists(folder / kEntryName, error)) return;  // in the menu already (a package, or the user)
    // Recorded before asking, so a process that ends while the question is open does not ask
    // again.
    defaults.set(kOfferedKey, true);
    if (!ask || !ask()) return;
    if (!write(bundle, folders.front()) && failed) failed();
}

void ApplicationsMenuEntry::offerIfDue(runtime::SettingsStore& defaults, const fs::path& bundle, const std::function<bool()>& ask,
                                       const std::function<void()>& failed) {
    // The user's folder must stay first, because the entry is written into the front of this list.
    std::vector<fs::path> folders = {userFolder()};
    for (auto& folder : systemFolders()) folders.push_back(std::move(folder));
    offerIfDue(defaults, bundle, ask, failed, folders);
}

}  // namespace orvel::shell
