// The identity of an application on the desktop, in place of a bundle identifier: its desktop-file
// id (the .desktop file name without the suffix, e.g. "org.gnome.TextEditor"), else its WM_CLASS
// class; a display name; and the application category derived from the desktop file's Categories.
// Polish exclusions, the chat trailing-period rule and learning key their decisions on this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::delivery {

struct FrontmostApplication {
    std::int32_t processIdentifier = 0;
    // Desktop-file id, else WM_CLASS class; none when neither is known.
    std::optional<std::string> bundleIdentifier;
    // The desktop file's Name, else the WM_CLASS class, else the process name.
    std::string localizedName;
    // The desktop file's Categories, in file order.
    std::vector<std::string> categories;
    // The running executable (from /proc), when readable.
    std::optional<std::filesystem::path> executablePath;

    // The category in the application-category vocabulary ("public.app-category.social-networking"
    // for Chat or InstantMessaging, ...); none when no listed category maps.
    std::optional<std::string> applicationCategory() const;
    // A terminal emulator: the desktop file says TerminalEmulator, or the identifier (its last
    // dotted part) or the program is a known terminal's.
    bool isTerminalEmulator() const;
    bool operator==(const FrontmostApplication&) const = default;
};

namespace ApplicationCategory {
inline constexpr const char* kSocialNetworking = "public.app-category.social-networking";
// First matching desktop category decides, in the order the file lists them.
std::optional<std::string> fromDesktopCategories(const std::vector<std::string>& categories);
}  // namespace ApplicationCategory

// One parsed [Desktop Entry] group.
struct DesktopEntry {
    std::string id;  // desktop-file id without ".desktop"
    std::filesystem::path path;
    std::string name;
    std::vector<std::string> categories;
    std::optional<std::string> startupWMClass;
    std::optional<std::string> execProgram;  // the program Exec starts, without a path

    static std::optional<DesktopEntry> parse(const std::string& contents, std::string id, std::filesystem::path path);
};

// Finds the desktop entry of a running application in the XDG application folders.
class DesktopEntryIndex {
public:
    // Folders searched in order (earlier ones win for the same id); default: XDG data dirs.
    explicit DesktopEntryIndex(std::vector<std::filesystem::path> applicationFolders);
    static std::vector<std::filesystem::path> standardFolders();

    // Match order: an explicit desktop-file hint (GIO_LAUNCHED_DESKTOP_FILE of the process),
    // StartupWMClass equal to the WM_CLASS class or instance, an id equal to either (ignoring case,
    // also the last dotted component), then the program named by Exec equal to the executable name.
    std::optional<DesktopEntry> match(const std::optional<std::filesystem::path>& desktopFileHint,
                                      const std::optional<std::string>& wmClassInstance,
                                      const std::optional<std::string>& wmClassClass,
                                      const std::optional<std::string>& executableName) const;

    // The application's identity from what the window system and /proc tell about it.
    FrontmostApplication identify(std::int32_t pid, const std::optional<std::filesystem::path>& desktopFileHint,
                                  const std::optional<std::string>& wmClassInstance,
                                  const std::optional<std::string>& wmClassClass,
                                  const std::optional<std::filesystem::path>& executablePath,
                                  const std::optional<std::string>& processName) const;

private:
    void load() const;
    std::vector<std::filesystem::path> folders_;
    mutable bool loaded_ = false;
    mutable std::vector<DesktopEntry> entries_;
};

}  // namespace orvel::delivery
