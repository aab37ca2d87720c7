/*
 * Turns .desktop files into entries and picks the one that belongs to a running application. The
 * first match() walks the folders through load(), which fills the mutable entries_ in folder order
 * and derives an id from each file's place below its folder; later calls reuse that list. File
 * text goes through parseFile() to ApplicationEntry::parse(), which leans on the key-file reader
 * for groups, escapes and Exec. Matching then goes from the strongest evidence to the weakest, and
 * within a step the earlier entry wins.
 */
#include "app/desktopentry/desktop_entry_index.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "app/desktopentry/desktop_entry_file.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/unicode_text.h"

namespace orvel::desktopentry {

namespace fs = std::filesystem;

namespace {

// "org.gnome.TextEditor" gives "TextEditor"; an id without a dot comes back whole.
std::string lastDottedComponent(const std::string& id) {
    const auto dot = id.rfind('.');
    return dot == std::string::npos ? id : id.substr(dot + 1);
}

// An application's own entry may hold escapes GLib refuses; it is still the best account of the
// application there is, so such a backslash is kept rather than the value lost.
std::string stringValue(const std::string& value) {
    return unescapedString(value, UnknownEscape::keep).value_or(value);
}

// None covers an unreadable file as well as a text parse() rejects, so callers treat both as no
// entry.
std::optional<ApplicationEntry> parseFile(const fs::path& file, std::string id) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return ApplicationEntry::parse(buffer.str(), std::move(id), file);
}

}  // namespace

std::optional<ApplicationEntry> ApplicationEntry::parse(const std::string& contents, std::string id, fs::path path) {
    const auto file = KeyFile::parse(contents);
    const auto* keys = file.group(kMainGroup);
    if (keys == nullptr) return std::nullopt;
    ApplicationEntry entry;
    entry.id = std::move(id);
    entry.path = std::move(path);
    for (const auto& [key, value] : *keys) {
        // Keys come in sorted order, so Exec and Categories are already read when Hidden turns up;
        // the half-filled entry is dropped.
        if (key == "Hidden" && value == "true") return std::nullopt;
        if (key == "Name") {
            entry.name = stringValue(value);
        } else if (key == "Categories") {
            entry.categories = listItems(value);
        } else if (key == "StartupWMClass") {
            entry.startupWMClass = stringValue(value);
        } else if (key == "Exec") {
            // Unescaped as a string first, then unquoted: only then is the first argument the program.
            const auto arguments = execArguments(value, UnknownEscape::keep);
            // An Exec that cannot be split or starts no program leaves execProgram unset, yet the
            // entry stays and can still match by class or id.
            const auto program = arguments ? startedProgram(*arguments) : std::nullopt;
            if (program) entry.execProgram = fs::path(*program).filename().string();
        }
    }
    return entry;
}

DesktopEntryIndex::DesktopEntryIndex(std::vector<fs::path> applicationFolders)
    : folders_(std::move(applicationFolders)) {}

// The data home comes first because load() lets the first folder holding an id win.
std::vector<fs::path> DesktopEntryIndex::standardFolders() {
    std::vector<fs::path> out = {runtime::Paths::dataHome() / "applications"};
    for (const auto& folder : runtime::Paths::dataDirs()) out.push_back(folder / "applications");
    return out;
}

void DesktopEntryIndex::load() const {
    if (loaded_) return;
    // Set before the walk, so the folders are read once per index and files added later are not
    // seen.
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
            // The extension test above guarantees the suffix: "kde-konsole.desktop" has 19
            // characters, less 8 leaves "kde-konsole".
            std::string id = rel.substr(0, rel.size() - std::string(".desktop").size());
            // The id is taken before the file is parsed, so a user's entry with Hidden=true also
            // hides the system entry of the same id.
            if (!seen.insert(id).second) continue;
            if (auto entry = parseFile(p, id)) entries_.push_back(std::move(*entry));
        }
    }
}

std::optional<ApplicationEntry> DesktopEntryIndex::match(const std::optional<fs::path>& desktopFileHint,
                                                         const std::optional<std::string>& wmClassInstance,
                                                         const std::optional<std::string>& wmClassClass,
                                                         const std::optional<std::string>& executableName) const {
    load();
    if (desktopFileHint) {
        // An indexed entry is preferred because its id carries the sub-folder: "kde-konsole",
        // where the bare file name below would give "konsole".
        for (const auto& e : entries_)
            if (e.path == *desktopFileHint) return e;
        if (auto e = parseFile(*desktopFileHint, desktopFileHint->stem().string())) return e;
    }
    std::vector<std::string> classes;
    // The class goes before the instance; empty ones are left out, as they would equal an empty
    // StartupWMClass.
    for (const auto& c : {wmClassClass, wmClassInstance})
        if (c && !c->empty()) classes.push_back(*c);
    for (const auto& c : classes)
        for (const auto& e : entries_)
            if (e.startupWMClass && text::asciiLower(*e.startupWMClass) == text::asciiLower(c)) return e;
    // Starts after StartupWMClass has failed for both names, so a declared class beats a similar
    // id.
    for (const auto& c : classes)
        for (const auto& e : entries_)
            if (text::asciiLower(e.id) == text::asciiLower(c) ||
                text::asciiLower(lastDottedComponent(e.id)) == text::asciiLower(c))
                return e;
    // Compared with case, unlike the classes; the last resort, since several entries may start the
    // same program.
    if (executableName && !executableName->empty())
        for (const auto& e : entries_)
            if (e.execProgram && *e.execProgram == *executableName) return e;
    return std::nullopt;
}

}  // namespace orvel::desktopentry
