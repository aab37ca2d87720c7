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

#include "app/desktopentry/desktop_entry_index.h"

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

    // The application's identity from what the window system and /proc tell about it: its entry in
    // `entries` (DesktopEntryIndex::match), else its WM_CLASS class or instance, else its process name.
    static FrontmostApplication identify(const desktopentry::DesktopEntryIndex& entries, std::int32_t pid,
                                         const std::optional<std::filesystem::path>& desktopFileHint,
                                         const std::optional<std::string>& wmClassInstance,
                                         const std::optional<std::string>& wmClassClass,
                                         const std::optional<std::filesystem::path>& executablePath,
                                         const std::optional<std::string>& processName);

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

}  // namespace orvel::delivery
