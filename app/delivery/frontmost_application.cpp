#include "app/delivery/frontmost_application.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "app/text/unicode_text.h"

namespace orvel::delivery {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string lastDottedComponent(const std::string& id) {
    const auto dot = id.rfind('.');
    return dot == std::string::npos ? id : id.substr(dot + 1);
}

}  // namespace

std::optional<std::string> ApplicationCategory::fromDesktopCategories(const std::vector<std::string>& categories) {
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
    auto lowered = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    if (bundleIdentifier) {
        const std::string id = lowered(*bundleIdentifier);
        const auto dot = id.rfind('.');
        if (known.count(id) || (dot != std::string::npos && known.count(id.substr(dot + 1)))) return true;
    }
    return executablePath && known.count(lowered(executablePath->filename().string())) > 0;
}

std::optional<DesktopEntry> DesktopEntry::parse(const std::string& contents, std::string id, fs::path path) {
    DesktopEntry entry;
    entry.id = std::move(id);
    entry.path = std::move(path);
    bool inMain = false;
    bool sawMain = false;
    bool hidden = false;
    std::istringstream in(contents);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inMain = line == "[Desktop Entry]";
            sawMain = sawMain || inMain;
            continue;
        }
        if (!inMain) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = text::trim(line.substr(0, eq));
        const std::string value = text::trim(line.substr(eq + 1));
        if (key == "Name")
            entry.name = value;
        else if (key == "Categories") {
            for (auto& piece : text::split(value, ";"))
                if (!piece.empty()) entry.categories.push_back(piece);
        } else if (key == "StartupWMClass")
            entry.startupWMClass = value;
        else if (key == "Exec") {
            std::string program = value.substr(0, value.find(' '));
            if (!program.empty() && program.front() == '"') program = program.substr(1, program.find('"', 1) - 1);
            if (program == "env" || program == "/usr/bin/env") {
                // "env VAR=1 program ...": the program is the first word without '='.
                std::istringstream words(value);
                std::string w;
                words >> w;
                while (words >> w) {
                    if (w.find('=') == std::string::npos) {
                        program = w;
                        break;
                    }
                }
            }
            if (!program.empty()) entry.execProgram = fs::path(program).filename().string();
        } else if (key == "Hidden")
            hidden = value == "true";
    }
    if (!sawMain || hidden) return std::nullopt;
    return entry;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> applicationFolders)
    : folders_(std::move(applicationFolders)) {}

std::vector<fs::path> DesktopEntryIndex::standardFolders() {
    std::vector<fs::path> out;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome && *dataHome)
        out.push_back(fs::path(dataHome) / "applications");
    else if (home && *home)
        out.push_back(fs::path(home) / ".local/share/applications");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = (dirs && *dirs) ? dirs : "/usr/local/share:/usr/share";
    for (const auto& dir : text::split(list, ":"))
        if (!dir.empty()) out.push_back(fs::path(dir) / "applications");
    return out;
}

void DesktopEntryIndex::load() const {
    if (loaded_) return;
    loaded_ = true;
    std::set<std::string> seen;
    for (const auto& folder : folders_) {
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path p = it->path();
            if (p.extension() != ".desktop") continue;
            // The id of "kde/foo.desktop" under a folder is "kde-foo".
            std::string rel = fs::relative(p, folder, ec).string();
            if (ec) continue;
            std::replace(rel.begin(), rel.end(), '/', '-');
            std::string id = rel.substr(0, rel.size() - std::string(".desktop").size());
            if (!seen.insert(id).second) continue;
            std::ifstream in(p);
            std::stringstream buffer;
            buffer << in.rdbuf();
            if (auto entry = DesktopEntry::parse(buffer.str(), id, p)) entries_.push_back(std::move(*entry));
        }
    }
}

std::optional<DesktopEntry> DesktopEntryIndex::match(const std::optional<fs::path>& desktopFileHint,
                                                     const std::optional<std::string>& wmClassInstance,
                                                     const std::optional<std::string>& wmClassClass,
                                                     const std::optional<std::string>& executableName) const {
    load();
    if (desktopFileHint) {
        for (const auto& e : entries_)
            if (e.path == *desktopFileHint) return e;
        std::ifstream in(*desktopFileHint);
        if (in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            if (auto e = DesktopEntry::parse(buffer.str(), desktopFileHint->stem().string(), *desktopFileHint))
                return e;
        }
    }
    std::vector<std::string> classes;
    for (const auto& c : {wmClassClass, wmClassInstance})
        if (c && !c->empty()) classes.push_back(*c);
    for (const auto& c : classes)
        for (const auto& e : entries_)
            if (e.startupWMClass && lower(*e.startupWMClass) == lower(c)) return e;
    for (const auto& c : classes)
        for (const auto& e : entries_)
            if (lower(e.id) == lower(c) || lower(lastDottedComponent(e.id)) == lower(c)) return e;
    if (executableName && !executableName->empty())
        for (const auto& e : entries_)
            if (e.execProgram && *e.execProgram == *executableName) return e;
    return std::nullopt;
}

FrontmostApplication DesktopEntryIndex::identify(std::int32_t pid, const std::optional<fs::path>& desktopFileHint,
                                                 const std::optional<std::string>& wmClassInstance,
                                                 const std::optional<std::string>& wmClassClass,
                                                 const std::optional<fs::path>& executablePath,
                                                 const std::optional<std::string>& processName) const {
    FrontmostApplication app;
    app.processIdentifier = pid;
    app.executablePath = executablePath;
    std::optional<std::string> exeName;
    if (executablePath)
        exeName = executablePath->filename().string();
    else if (processName)
        exeName = processName;
    if (auto entry = match(desktopFileHint, wmClassInstance, wmClassClass, exeName)) {
        app.bundleIdentifier = entry->id;
        app.localizedName = entry->name.empty() ? entry->id : entry->name;
        app.categories = entry->categories;
        return app;
    }
    if (wmClassClass && !wmClassClass->empty()) {
        app.bundleIdentifier = *wmClassClass;
        app.localizedName = *wmClassClass;
    } else if (wmClassInstance && !wmClassInstance->empty()) {
        app.bundleIdentifier = *wmClassInstance;
        app.localizedName = *wmClassInstance;
    } else if (processName) {
        app.localizedName = *processName;
    }
    return app;
}

}  // namespace orvel::delivery
