// The desktop entries of the applications on this computer, found in the XDG application folders, and
// the entry of a running application matched by what the window system and /proc tell about it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvel::desktopentry {

// What the index keeps of one application's entry (its "[Desktop Entry]" group).
struct ApplicationEntry {
    std::string id;  // desktop-file id without ".desktop"
    std::filesystem::path path;
    std::string name;
    std::vector<std::string> categories;
    std::optional<std::string> startupWMClass;
    std::optional<std::string> execProgram;  // the program Exec starts, without a path

    // None when the text has no main group or the entry is hidden.
    static std::optional<ApplicationEntry> parse(const std::string& contents, std::string id,
                                                 std::filesystem::path path);
};

// Finds the desktop entry of a running application in the XDG application folders.
class DesktopEntryIndex {
public:
    // Folders searched in order (earlier ones win for the same id).
    explicit DesktopEntryIndex(std::vector<std::filesystem::path> applicationFolders);
    // The applications folders of the XDG data home and then of the system's data folders.
    static std::vector<std::filesystem::path> standardFolders();

    // Match order: an explicit desktop-file hint (GIO_LAUNCHED_DESKTOP_FILE of the process),
    // StartupWMClass equal to the WM_CLASS class or instance, an id equal to either (ignoring case,
    // also the last dotted component), then the program named by Exec equal to the executable name.
    std::optional<ApplicationEntry> match(const std::optional<std::filesystem::path>& desktopFileHint,
                                          const std::optional<std::string>& wmClassInstance,
                                          const std::optional<std::string>& wmClassClass,
                                          const std::optional<std::string>& executableName) const;

private:
    void load() const;
    std::vector<std::filesystem::path> folders_;
    mutable bool loaded_ = false;
    mutable std::vector<ApplicationEntry> entries_;
};

}  // namespace orvel::desktopentry
