// The applications menu's entry for this bundle. A bundle unpacked into a folder of the user's choice
// can otherwise be started only from a terminal: once per installation the application offers to put
// it into the desktop's applications menu (a desktop entry in the user's applications folder that
// starts this bundle and shows its icon), as a copy elsewhere is offered a move on other systems.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::shell {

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

    // Writes the entry for `bundle` into `folder`; answers whether it is in place.
    static bool write(const std::filesystem::path& bundle, const std::filesystem::path& folder = userFolder());

    // Once per installation, unless one of `folders` already holds an entry of the application: asks
    // through `ask` (true: add it) and writes the entry into the first folder on a yes. The question
    // is settled whatever the answer; a failed write is reported through `failed`.
    static void offerIfDue(runtime::SettingsStore& defaults, const std::filesystem::path& bundle,
                           const std::function<bool()>& ask, const std::function<void()>& failed,
                           const std::vector<std::filesystem::path>& folders);
    static void offerIfDue(runtime::SettingsStore& defaults, const std::filesystem::path& bundle,
                           const std::function<bool()>& ask, const std::function<void()>& failed);
};

}  // namespace orvel::shell
