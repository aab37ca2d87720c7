// Starting the application when the user logs in: an XDG autostart entry for this executable.
#pragma once

#include <filesystem>
#include <string>

namespace orvel::launch {

struct LaunchAtLoginSetting {
    static constexpr const char* kEntryName = "com.orvelapp.orvel.desktop";

    // "$XDG_CONFIG_HOME/autostart" (default "~/.config/autostart").
    static std::filesystem::path autostartFolder();
    // The link a login item names for a program whose path it cannot name (DesktopEntry::
    // needsLoginLink): "LoginItem/OrvelShell" in the application's data folder. The started program
    // still finds its bundle, since /proc tells it the path the link leads to.
    static std::filesystem::path loginLinkIn(const std::filesystem::path& dataFolder);
    // The program of this process, which the entry starts; empty when it cannot be read.
    static std::filesystem::path runningExecutable();
    // Writes or removes the entry (with the link, where it names one); answers whether it is in place
    // afterwards, whatever happened. A path no login item can carry (DesktopEntry::loginRefusal) is
    // not written.
    static bool setEnabled(bool enabled, const std::filesystem::path& executable, const std::filesystem::path& folder,
                           const std::filesystem::path& link);
    // An enabled entry whose program has moved away (a link whose program did too, or a link gone),
    // or that the desktop cannot read, is written anew for `executable`; answers whether it was.
    static bool mendIfMoved(const std::filesystem::path& executable, const std::filesystem::path& folder,
                            const std::filesystem::path& link);
    // Whether the desktop starts the entry at login: it is there and not switched off in it.
    static bool isEnabled(const std::filesystem::path& folder = autostartFolder());
    // The lines every entry of the application begins with: its type, name, comment (with a
    // translated Comment[xx] for each interface language) and the Exec line for `executable`.
    static std::string commonLines(const std::filesystem::path& executable);

private:
    // Writes the entry, enabled, and points the link at `executable` where the entry names it (else
    // removes a link left from before); false (logged) when it was refused or could not be written.
    static bool registerEntry(const std::filesystem::path& executable, const std::filesystem::path& entry,
                              const std::filesystem::path& link);
};

}  // namespace orvel::launch
