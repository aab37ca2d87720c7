#include "app/delivery/frontmost_application.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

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

// A string value as entries escape it: \s, \n, \t, \r and \\ stand for a blank, a line break, a tab,
// a carriage return and a backslash; any other backslash is kept for the quoting rules after it.
std::string unescapedString(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[i + 1]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case '\\': out += '\\'; break;
            default: out += '\\'; continue;
        }
        ++i;
    }
    return out;
}

// The field codes as a launch without files expands them: "%%" is a percent sign, the others name
// files or addresses and drop out.
std::string withoutFieldCodes(std::string_view command) {
    std::string out;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (command[i] == '%' && i + 1 < command.size()) {
            if (command[++i] == '%') out += '%';
            continue;
        }
        out += command[i];
    }
    return out;
}

// The command's arguments, split as a launch splits them: blanks part them; inside double quotes a
// backslash keeps ", `, $ or \ literal; single quotes keep everything; outside quotes a backslash
// keeps the next character. None when a quote is left open.
std::optional<std::vector<std::string>> commandWords(std::string_view command) {
    std::vector<std::string> out;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) out.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            const auto close = command.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(command.substr(i + 1, close - i - 1));
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= command.size()) return std::nullopt;
                if (command[i] == '"') break;
                if (command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("\"`$\\").find(command[i + 1]) != std::string_view::npos)
                    ++i;
                word += command[i];
            }
        } else if (c == '\\') {
            if (++i == command.size()) return std::nullopt;
            word += command[i];
        } else {
            word += c;
        }
    }
    if (inWord) out.push_back(std::move(word));
    return out;
}

// The program a command starts: past env's options and settings, and through a shell's -c to the
// program its script runs (the shell's first argument where the script runs "$0", the form a launch
// writes for a path the field codes would misread).
std::optional<std::string> startedProgram(const std::vector<std::string>& argv, int depth = 0) {
    if (argv.empty() || argv.front().empty()) return std::nullopt;
    const std::string name = fs::path(argv.front()).filename().string();
    if (depth > 2) return name;
    if (name == "env") {
        std::size_t i = 1;
        while (i < argv.size() && (argv[i].starts_with('-') || argv[i].find('=') != std::string::npos)) {
            // -u NAME and -C DIR take the next word with them.
            if (argv[i] == "-u" || argv[i] == "-C") ++i;
            ++i;
        }
        if (i >= argv.size()) return std::nullopt;
        return startedProgram({argv.begin() + static_cast<std::ptrdiff_t>(i), argv.end()}, depth + 1);
    }
    if ((name == "sh" || name == "bash" || name == "dash") && argv.size() >= 3 && argv[1] == "-c") {
        auto script = commandWords(argv[2]);
        if (!script) return name;
        std::size_t i = 0;
        while (i < script->size() && ((*script)[i] == "exec" || (*script)[i].find('=') != std::string::npos)) ++i;
        if (i == script->size()) return name;
        const std::string& first = (*script)[i];
        if (first == "$0") return argv.size() >= 4 ? startedProgram({argv.begin() + 3, argv.end()}, depth + 1) : name;
        // A program named through a variable cannot be told without running the script.
        if (first.find('$') != std::string::npos) return name;
        return startedProgram({script->begin() + static_cast<std::ptrdiff_t>(i), script->end()}, depth + 1);
    }
    return name;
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
            // Unescaped as a string first, then unquoted: only then is the first argument the program.
            const auto words = commandWords(withoutFieldCodes(unescapedString(value)));
            entry.execProgram = words ? startedProgram(*words) : std::nullopt;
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
