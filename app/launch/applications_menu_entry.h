// The applications menu's entry for this bundle. A bundle unpacked into a folder of the user's choice
// can otherwise be started only from a terminal: once per installation the application offers to put
// it into the desktop's applications menu (a desktop entry in the user's applications folder that
// starts this bundle and shows its icon), as a copy elsewhere is offered a move on other systems.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::launch {

struct ApplicationsMenuEntry {
    static constexpr const char* kEntryName = "com.orvelapp.orvel.desktop";
    static constexpr const char* kOfferedKey = "shell.install.hasOfferedMenuEntry";

    // "$XDG_DATA_HOME/applications" (default "~/.local/share/applications").
    static std::filesystem::path userFolder();
    // The applications folders of the system's data folders ($XDG_DATA_DIRS, default
    // /usr/local/share and /usr/share), where a package puts its entry.
    static std::vector<std::filesystem::path> systemFolders();

    // The bundle's executable and icon.
    static std::filesystem::path executable(const std::filesystem::path& bundle);
    static std::filesystem::path icon(const std::filesystem::path& bundle);

    // Writes the entry for `bundle` into `folder`; answers whether it is in place. A bundle whose
    // path no entry can carry (DesktopEntry::refusal) is not written.
    static bool write(const std::filesystem::path& bundle, const std::filesystem::path& folder = userFolder());
    // An entry whose program has moved away, or that menus cannot read, is written anew for
    // `bundle`; answers whether it was.
    static bool mendIfMoved(const std::filesystem::path& bundle, const std::filesystem::path& folder = userFolder());

    // What the offer says besides its question: a message and its details.
    using Tell = std::function<void(const std::string& message, const std::string& details)>;
    // Once per installation, unless one of `folders` already holds an entry of the application: asks
    // through `ask` (true: add it) and writes the entry into the first folder on a yes. The question
    // is settled whatever the answer; a failed write is told. A bundle whose path no entry can carry
    // is not asked about: the user is told why, and asked once the application runs from elsewhere.
    static void offerIfDue(runtime::SettingsStore& defaults, const std::filesystem::path& bundle,
                           const std::function<bool()>& ask, const Tell& tell,
                           const std::vector<std::filesystem::path>& folders);
    static void offerIfDue(runtime::SettingsStore& defaults, const std::filesystem::path& bundle,
                           const std::function<bool()>& ask, const Tell& tell);
};

}  // namespace orvel::launch
