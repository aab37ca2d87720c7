/*
 * Puts a bundle into the applications menu by composing a desktop entry and writing it to a
 * folder. Both the one-time offer and the mending of an outdated entry go through the same write,
 * which logs the reason for a failure and returns only false. The offer looks through the folders
 * for an existing entry, then checks that the bundle's path can be carried, then stores its
 * settings key and asks.
 */
#include "app/launch/applications_menu_entry.h"

#include <system_error>

#include "app/desktopentry/desktop_entry_file.h"
#include "app/desktopentry/desktop_entry.h"
#include "app/launch/launch_at_login.h"
#include "app/runtime/logger.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::launch {

using desktopentry::DesktopEntry;
namespace fs = std::filesystem;

namespace {

const runtime::Logger& menuEntryLogger() {
    static const runtime::Logger instance("com.orvelapp.orvel.shell", "InstallCheck");
    return instance;
}

}  // namespace

fs::path ApplicationsMenuEntry::userFolder() { return runtime::Paths::dataHome() / "applications"; }

std::vector<fs::path> ApplicationsMenuEntry::systemFolders() {
    std::vector<fs::path> folders;
    for (const auto& folder : runtime::Paths::dataDirs()) folders.push_back(folder / "applications");
    return folders;
}

// For the bundle /opt/orvel this gives /opt/orvel/Contents/MacOS/OrvelShell, the path that
// refusals, the entry's command and the mending check all use.
fs::path ApplicationsMenuEntry::executable(const fs::path& bundle) {
    return bundle / "Contents" / "MacOS" / "OrvelShell";
}

fs::path ApplicationsMenuEntry::icon(const fs::path& bundle) { return bundle / "Contents" / "Resources" / "orvel.svg"; }

bool ApplicationsMenuEntry::write(const fs::path& bundle, const fs::path& folder) {
    std::optional<std::string> failure;
    // A refused path and a failed write both fill the same optional, so they share one log line
    // and one result; it stays empty on success.
    if (const auto refused = DesktopEntry::refusal(executable(bundle))) {
        failure = std::string(DesktopEntry::logReason(*refused));
    } else {
        // StartupNotify: the launcher hands the launch a startup id, with which a running copy
        // brings its window forward.
        failure = desktopentry::writeWhole(
            folder / kEntryName, LaunchAtLoginSetting::commonLines(executable(bundle)) +
                                     "Icon=" + desktopentry::escapedString(icon(bundle).string()) +
                                     "\nTerminal=false\nStartupNotify=true\nCategories=Utility;Accessibility;\n");
    }
    if (failure) menuEntryLogger().error("could not add the applications menu entry: " + *failure);
    return !failure;
}

bool ApplicationsMenuEntry::mendIfMoved(const fs::path& bundle, const fs::path& folder) {
    // The write runs only if mending is needed. False therefore means either that the entry was
    // left alone or that rewriting failed, and only the second is logged.
    if (!DesktopEntry::needsMending(folder / kEntryName, executable(bundle)) || !write(bundle, folder)) return false;
    menuEntryLogger().info("the applications menu entry now starts " + executable(bundle).string());
    return true;
}

void ApplicationsMenuEntry::offerIfDue(runtime::SettingsStore& defaults, const fs::path& bundle,
                                       const std::function<bool()>& ask, const Tell& tell,
                                       const std::vector<fs::path>& folders) {
    // Without a folder there is nowhere to write, so the key stays unset and a later call can
    // still ask.
    if (folders.empty() || preferences::SettingsKeys::boolValue(defaults, kOfferedKey)) return;
    std::error_code error;
    // With the error code, exists does not throw: a folder that cannot be examined counts as
    // having no entry, and the search goes on.
    for (const auto& folder : folders)
        if (fs::exists(folder / kEntryName, error)) return;  // in the menu already (a package, or the user)
    if (const auto refused = DesktopEntry::refusal(executable(bundle))) {
        // Nothing to offer from here; the question stays open for a launch from a folder an entry can name.
        menuEntryLogger().error("the applications menu entry is not offered: " +
                                std::string(DesktopEntry::logReason(*refused)));
        if (tell)
            tell(text::tx("Orvel can't be added to the applications menu from this folder."),
                 DesktopEntry::explanation(*refused, executable(bundle)));
        return;
    }
    // Set before asking, so a no, an absent callback or a failed write all leave the question
    // settled.
    defaults.set(kOfferedKey, true);
    if (!ask || !ask()) return;
    if (!write(bundle, folders.front()) && tell)
        tell(text::tx("Orvel could not be added to the applications menu."), {});
}

void ApplicationsMenuEntry::offerIfDue(runtime::SettingsStore& defaults, const fs::path& bundle,
                                       const std::function<bool()>& ask, const Tell& tell) {
    // The user's folder must come first, since the entry is written to the front of the list; the
    // system folders are only searched. With the default paths the order is
    // ~/.local/share/applications, /usr/local/share/applications, /usr/share/applications.
    std::vector<fs::path> folders = {userFolder()};
    for (auto& folder : systemFolders()) folders.push_back(std::move(folder));
    offerIfDue(defaults, bundle, ask, tell, folders);
}

}  // namespace orvel::launch
