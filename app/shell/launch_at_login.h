// Starting the application when the user logs in: an XDG autostart entry for this executable.
#pragma once

#include <filesystem>
#include <string>

namespace orvel::shell {

struct LaunchAtLoginSetting {
    static constexpr const char* kEntryName = "com.orvelapp.orvel.desktop";

    // "$XDG_CONFIG_HOME/autostart" (default "~/.config/autostart").
    static std::filesystem::path autostartFolder();
    // Writes or removes the entry; answers whether it is in place afterwards, whatever happened.
    static bool setEnabled(bool enabled, const std::filesystem::path& executable,
                           const std::filesystem::path& folder = autostartFolder());
    // Whether the desktop starts the entry at login: it is there and not switched off in it.
    static bool isEnabled(const std::filesystem::path& folder = autostartFolder());
    // The entry's Exec value: the path quoted as desktop entries require.
    static std::string execValue(const std::filesystem::path& executable);
    // The lines every entry of the application begins with: its type, name, comment (with a
    // translated Comment[xx] for each interface language) and the Exec line for `executable`.
    static std::string commonLines(const std::filesystem::path& executable);
};

}  // namespace orvel::shell
