/*
 * Builds an application's identity record and answers two questions from it: its category and
 * whether it is a terminal. identify() copies the categories from a matching desktop entry;
 * without a match they stay empty. The category question then has no answer, while the terminal
 * test can still go by the identifier or the executable's name. Nothing here changes a record once
 * it has been built.
 */
#include "app/delivery/frontmost_application.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace orvel::delivery {

std::optional<std::string> ApplicationCategory::fromDesktopCategories(const std::vector<std::string>& categories) {
    // Names are compared whole and with case, so "AudioVideo" does not match "Audio". No name
    // occurs in two rows, so the order of the rows does not affect the result; keep it so when
    // adding one.
    static const std::vector<std::pair<std::set<std::string>, const char*>> table = {
        {{"Chat", "InstantMessaging", "IRCClient", "VideoConference"}, kSocialNetworking},
        {{"Development", "IDE", "TextEditor", "Debugger"}, "public.app-category.developer-tools"},
        {{"Office", "WordProcessor", "Spreadsheet", "Presentation", "Calendar", "ContactManagement", "Email",
          "ProjectManagement"},
         "public.app-category.productivity"},
        {{"WebBrowser"}, "public.app-category.productivity"},
        {{"Game"}, "public.app-category.games"},
        {{"Graphics", "2DGraphics", "3DGraphics", "RasterGraphics", "VectorGraphics", "Photography"},
         "public.app-category.graphics-design"},
        {{"Audio", "Music"}, "public.app-category.music"},
        {{"Video"}, "public.app-category.video"},
        {{"Education", "Science"}, "public.app-category.education"},
        {{"Finance"}, "public.app-category.finance"},
        {{"News"}, "public.app-category.news"},
        {{"Utility", "System", "Settings"}, "public.app-category.utilities"},
    };
    // The outer loop runs over the file's list, which makes the file's order decide: "Office" then
    // "Chat" gives productivity, "Chat" then "Office" gives social networking. Names without a row
    // are passed over, so "GTK" then "Game" gives games.
    for (const auto& category : categories) {
        for (const auto& [names, mapped] : table) {
            if (names.count(category)) return std::string(mapped);
        }
    }
    return std::nullopt;
}

std::optional<std::string> FrontmostApplication::applicationCategory() const {
    return ApplicationCategory::fromDesktopCategories(categories);
}

bool FrontmostApplication::isTerminalEmulator() const {
    // The desktop file's own statement is enough, whatever the program is called.
    if (std::find(categories.begin(), categories.end(), "TerminalEmulator") != categories.end()) return true;
    // WM_CLASS classes and program names of terminals often run without a desktop file.
    static const std::set<std::string> known = {"xterm",
                                                "uxterm",
                                                "gnome-terminal",
                                                "gnome-terminal-server",
                                                "terminal",
                                                "konsole",
                                                "xfce4-terminal",
                                                "terminator",
                                                "tilix",
                                                "alacritty",
                                                "kitty",
                                                "urxvt",
                                                "rxvt",
                                                "st",
                                                "st-256color",
                                                "lxterminal",
                                                "mate-terminal",
                                                "qterminal",
                                                "sakura",
                                                "terminology",
                                                "wezterm",
                                                "wezterm-gui",
                                                "org.wezfurlong.wezterm",
                                                "foot",
                                                "footclient",
                                                "guake",
                                                "tilda",
                                                "yakuake",
                                                "eterm",
                                                "cool-retro-term",
                                                "ptyxis",
                                                "kgx",
                                                "console"};
    // The known names are all lower case, so whatever is compared with them must be lowered first.
    // The cast to unsigned char is needed because tolower() is undefined for negative values,
    // which bytes of non-ASCII names can be where char is signed.
    auto lowered = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    if (bundleIdentifier) {
        const std::string id = lowered(*bundleIdentifier);
        // "org.gnome.Terminal" is lowered to "org.gnome.terminal", which is not listed, but its
        // last part "terminal" is. An identifier without a dot, such as the class "XTerm", is
        // compared only as a whole.
        const auto dot = id.rfind('.');
        if (known.count(id) || (dot != std::string::npos && known.count(id.substr(dot + 1)))) return true;
    }
    // Reached when there is no identifier or it is not a known one. Only the file name counts, so
    // "/usr/bin/xterm" matches as "xterm"; without a path the answer is false.
    return executablePath && known.count(lowered(executablePath->filename().string())) > 0;
}

// Sources are tried from the most to the least specific, and the first that fits sets identifier
// and name together, so the two do not come from different sources. The process id and the path
// are stored whichever source wins.
FrontmostApplication FrontmostApplication::identify(const desktopentry::DesktopEntryIndex& entries, std::int32_t pid,
                                                    const std::optional<std::filesystem::path>& desktopFileHint,
                                                    const std::optional<std::string>& wmClassInstance,
                                                    const std::optional<std::string>& wmClassClass,
                                                    const std::optional<std::filesystem::path>& executablePath,
                                                    const std::optional<std::string>& processName) {
    FrontmostApplication app;
    app.processIdentifier = pid;
    app.executablePath = executablePath;
    // The process name serves for matching only when there is no executable path; with neither,
    // the match has to do without a program name.
    std::optional<std::string> exeName;
    if (executablePath)
        exeName = executablePath->filename().string();
    else if (processName)
        exeName = processName;
    if (auto entry = entries.match(desktopFileHint, wmClassInstance, wmClassClass, exeName)) {
        app.bundleIdentifier = entry->id;
        // An entry without a Name shows its id, so the display name is not left blank while an id
        // exists.
        app.localizedName = entry->name.empty() ? entry->id : entry->name;
        app.categories = entry->categories;
        return app;
    }
    // An empty class is treated like a missing one, so the instance gets its turn.
    if (wmClassClass && !wmClassClass->empty()) {
        app.bundleIdentifier = *wmClassClass;
        app.localizedName = *wmClassClass;
    } else if (wmClassInstance && !wmClassInstance->empty()) {
        app.bundleIdentifier = *wmClassInstance;
        app.localizedName = *wmClassInstance;
    } else if (processName) {
        // A process name gives a display name but no identifier, so code that keys on
        // bundleIdentifier has to cope with none. If this is missing too, the display name stays
        // empty.
        app.localizedName = *processName;
    }
    return app;
}

}  // namespace orvel::delivery
