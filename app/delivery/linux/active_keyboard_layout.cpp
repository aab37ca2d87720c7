/*
 * Works out which keyboard layouts may be active on GNOME or KDE, and which of the portal's typed
 * symbols a layout has. The overloads without arguments read the desktop's settings and hand plain
 * values to the overloads that choose; an empty result means that no layout could be told. Names
 * pass through `checked` before they become part of a keymap, which xkbcomp then expands for
 * `layoutKeysyms` to scan. The bus call and the compile both block the caller, and compile results
 * stay cached for the life of the process.
 */
#include "app/delivery/linux/active_keyboard_layout.h"
#include "app/runtime/xdg_paths.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace orvel::delivery {

namespace {

// The key symbols the portal's keys type (printable ASCII, Return, Tab) by their XKB names: a
// letter or digit is its own name, an ASCII symbol's value its character.
std::optional<std::uint32_t> typedKeysym(const std::string& name) {
    // The cast matters: isalnum on a negative char, as a byte above 127 can be, is undefined.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<unsigned char>(name[0]);
    static const std::map<std::string, std::uint32_t> named = {
        {"space", ' '},      {"exclam", '!'},       {"quotedbl", '"'},    {"numbersign", '#'},  {"dollar", '$'},
        {"percent", '%'},    {"ampersand", '&'},    {"apostrophe", '\''}, {"quoteright", '\''}, {"parenleft", '('},
        {"parenright", ')'}, {"asterisk", '*'},     {"plus", '+'},        {"comma", ','},       {"minus", '-'},
        {"period", '.'},     {"slash", '/'},        {"colon", ':'},       {"semicolon", ';'},   {"less", '<'},
        {"equal", '='},      {"greater", '>'},      {"question", '?'},    {"at", '@'},          {"bracketleft", '['},
        {"backslash", '\\'}, {"bracketright", ']'}, {"asciicircum", '^'}, {"underscore", '_'},  {"grave", '`'},
        {"quoteleft", '`'},  {"braceleft", '{'},    {"bar", '|'},         {"braceright", '}'},  {"asciitilde", '~'},
        {"Return", 0xff0d},  {"Tab", 0xff09},
    };
    const auto found = named.find(name);
    // Names outside the table, such as Cyrillic_er, give none, so the sets built from this hold
    // only symbols the portal's keys type.
    if (found == named.end()) return std::nullopt;
    return found->second;
}

// XKB names are short words: nothing that could reach past an include line.
bool plausibleName(const std::string& name, bool mayBeEmpty) {
    if (name.empty()) return mayBeEmpty;
    if (name.size() > 64) return false;
    // Quotes, parentheses, plus signs and slashes are all refused, because `compiledKeymap` puts
    // the name inside a quoted include.
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::optional<KeyboardLayout> checked(KeyboardLayout layout) {
    if (!plausibleName(layout.layout, false) || !plausibleName(layout.variant, true)) return std::nullopt;
    return layout;
}

std::vector<std::string> split(const std::string& list, char by) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(list);
    while (std::getline(in, item, by)) items.push_back(item);
    // getline yields no item after a final separator, so it is added here: "," gives two empty
    // items, not one. The KDE lists are matched by position and need the count right; an empty
    // list still gives no items.
    if (!list.empty() && list.back() == by) items.emplace_back();
    return items;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Past this check a non-blank character exists, so the find_last_not_of below cannot return
    // npos.
    if (first == std::string::npos) return {};
    text.erase(0, first);
    text.erase(text.find_last_not_of(" \t\r") + 1);
    return text;
}

// An a(ss) value's (type, id) pairs.
std::vector<InputSource> sourcesOf(GVariant* value) {
    std::vector<InputSource> sources;
    // Null is an expected input: the caller passes it when the schema has no "mru-sources" key.
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("a(ss)"))) return sources;
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
        const gchar* type = nullptr;
        const gchar* id = nullptr;
        // "&s" lends pointers into the value instead of copying, so there is nothing to free here.
        g_variant_get_child(value, i, "(&s&s)", &type, &id);
        sources.push_back({type ? type : "", id ? id : ""});
    }
    return sources;
}

// The position of KDE's current layout in its list, counted from 0. Any failure gives none, which
// makes `kdeActiveLayouts` return every configured layout instead of one.
std::optional<unsigned> kdeLayoutIndex() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return std::nullopt;
    }
    // The call starts no service that is not already running, and gives up after 1000 ms. GDBus
    // checks the reply against "(u)", so the unpacking below can rely on its type.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts",
                                                  "getLayout", nullptr, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint32 index = 0;
    g_variant_get(reply, "(u)", &index);
    g_variant_unref(reply);
    return index;
}

// The full keymap text xkbcomp makes for a layout, or none when it cannot run or fails. Layout
// "us" with variant "intl" asks for "pc+us(intl)+inet(evdev)". The names go in unescaped, so they
// must have passed `checked`.
std::optional<std::string> compiledKeymap(const KeyboardLayout& layout) {
    const std::string symbols =
        "pc+" + layout.layout + (layout.variant.empty() ? "" : "(" + layout.variant + ")") + "+inet(evdev)";
    const std::string keymap =
        "xkb_keymap { xkb_keycodes { include \"evdev+aliases(qwerty)\" }; xkb_types { include \"complete\" }; "
        "xkb_compat { include \"complete\" }; xkb_symbols { include \"" +
        symbols + "\" }; };\n";
    GError* error = nullptr;
    // The two dashes make xkbcomp read the keymap from stdin and write to stdout, and -xkb asks
    // for readable text, which `layoutKeysyms` searches.
    const gchar* argv[] = {"xkbcomp", "-w0", "-xkb", "-", "-", nullptr};
    GSubprocess* process =
        g_subprocess_newv(argv,
                          static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                        G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                          &error);
    if (!process) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gchar* out = nullptr;
    // Feeds stdin and drains stdout together, so neither side blocks on a full pipe, then waits
    // for the exit. There is no time limit.
    const bool ran = g_subprocess_communicate_utf8(process, keymap.c_str(), nullptr, &out, nullptr, &error);
    // The order counts: the exit status may be asked only of a process that ended by itself, not
    // by a signal.
    const bool ok = ran && g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == 0;
    g_clear_error(&error);
    g_object_unref(process);
    std::optional<std::string> text;
    if (ok && out) text = std::string(out);
    g_free(out);
    return text;
}

}  // namespace

// "us+intl" becomes layout "us" with variant "intl", and "us" alone has no variant. An id such as
// "+intl" gives none, as the layout name may not be empty.
std::optional<KeyboardLayout> layoutFromGnomeSource(const std::string& id) {
    const auto plus = id.find('+');
    if (plus == std::string::npos) return checked({id, ""});
    return checked({id.substr(0, plus), id.substr(plus + 1)});
}

std::vector<KeyboardLayout> gnomeActiveLayouts(const std::vector<InputSource>& sources,
                                               const std::vector<InputSource>& recent, bool perWindow) {
    // No sources at all: the Shell's own default.
    if (sources.empty()) return {KeyboardLayout{"us", ""}};
    std::vector<InputSource> candidates;
    // With a layout per window the recent list does not tell which one the window in front uses,
    // so it is skipped and all sources stay candidates. Otherwise the first recent source that is
    // still configured wins, passing over those since removed.
    for (const auto& source : perWindow ? std::vector<InputSource>() : recent)
        if (std::find(sources.begin(), sources.end(), source) != sources.end()) {
            candidates = {source};
            break;
        }
    if (candidates.empty()) candidates = sources;
    std::vector<KeyboardLayout> layouts;
    for (const auto& [type, id] : candidates) {
        // An input method's source (IBus) has a layout of its own, not told here.
        if (type != "xkb") continue;
        // An id with an implausible name is dropped, so the result can be empty although sources
        // exist.
        if (const auto layout = layoutFromGnomeSource(id)) layouts.push_back(*layout);
    }
    return layouts;
}

std::vector<KeyboardLayout> gnomeActiveLayouts() {
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.input-sources", TRUE) : nullptr;
    // g_settings_new ends the program when the schema is not installed, and so does reading a key
    // it lacks; hence this check and the two has_key calls before any read.
    if (!schema) return {};
    const bool hasRecent = g_settings_schema_has_key(schema, "mru-sources");
    const bool hasPerWindow = g_settings_schema_has_key(schema, "per-window");
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.desktop.input-sources");
    GVariant* configured = g_settings_get_value(settings, "sources");
    GVariant* used = hasRecent ? g_settings_get_value(settings, "mru-sources") : nullptr;
    const bool perWindow = hasPerWindow && g_settings_get_boolean(settings, "per-window");
    const auto sources = sourcesOf(configured);
    const auto recent = sourcesOf(used);
    if (used) g_variant_unref(used);
    if (configured) g_variant_unref(configured);
    g_object_unref(settings);
    return gnomeActiveLayouts(sources, recent, perWindow);
}

std::vector<KeyboardLayout> kdeActiveLayouts(const std::string& kxkbrcText, std::optional<unsigned> index) {
    std::string layouts, variants;
    bool inLayout = false;
    std::istringstream in(kxkbrcText);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (!line.empty() && line.front() == '[') {
            inLayout = line == "[Layout]";
            continue;
        }
        if (!inLayout) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, equals));
        if (key == "LayoutList") layouts = trimmed(line.substr(equals + 1));
        if (key == "VariantList") variants = trimmed(line.substr(equals + 1));
    }
    const auto layoutList = split(layouts, ',');
    // An empty first entry counts as no layout list at all.
    if (layoutList.empty() || trimmed(layoutList.front()).empty()) return {};
    const auto variantList = split(variants, ',');
    auto at = [&](std::size_t i) {
        // Variants pair with layouts by position: "us,ru" with ",phonetic" gives plain us and
        // ru(phonetic). A shorter variant list leaves the remaining layouts without one.
        return checked({trimmed(layoutList[i]), i < variantList.size() ? trimmed(variantList[i]) : std::string()});
    };
    std::vector<KeyboardLayout> found;
    // A valid index settles the answer even when that entry's name is refused: the result is then
    // empty, not the other layouts. An index past the end is ignored.
    if (index && *index < layoutList.size()) {
        if (const auto layout = at(*index)) found.push_back(*layout);
        return found;
    }
    for (std::size_t i = 0; i < layoutList.size(); ++i)
        if (const auto layout = at(i)) found.push_back(*layout);
    return found;
}

std::vector<KeyboardLayout> kdeActiveLayouts() {
    std::ifstream file(runtime::Paths::configHome() / "kxkbrc");
    if (!file) return {};
    std::stringstream text;
    text << file.rdbuf();
    return kdeActiveLayouts(text.str(), kdeLayoutIndex());
}

std::optional<std::set<std::uint32_t>> layoutKeysyms(const KeyboardLayout& layout) {
    static std::mutex guard;
    static std::map<std::pair<std::string, std::string>, std::optional<std::set<std::uint32_t>>> compiled;
    // Held through the compile as well, so simultaneous callers wait and a layout is compiled
    // once.
    const std::lock_guard<std::mutex> lock(guard);
    const auto key = std::make_pair(layout.layout, layout.variant);
    if (const auto found = compiled.find(key); found != compiled.end()) return found->second;
    if (!checked(layout)) return std::nullopt;
    const auto keymap = compiledKeymap(layout);
    std::optional<std::set<std::uint32_t>> symbols;
    if (keymap) {
        symbols.emplace();
        // Every name in a key's symbol lists ("[ Cyrillic_er, Cyrillic_ER ]"); action lists name no keysyms.
        const auto section = keymap->find("xkb_symbols");
        // Starting at the symbols section passes over the brackets of the earlier sections. A
        // group label such as [Group1] is matched too, but names no typed symbol. Symbols of every
        // shift level are collected, so presence does not mean a key types it without a modifier.
        for (auto open = keymap->find('[', section == std::string::npos ? 0 : section); open != std::string::npos;
             open = keymap->find('[', open + 1)) {
            const auto close = keymap->find(']', open);
            if (close == std::string::npos) break;
            for (const auto& item : split(keymap->substr(open + 1, close - open - 1), ',')) {
                const std::string name = trimmed(item);
                if (!plausibleName(name, false)) continue;
                if (const auto symbol = typedKeysym(name)) symbols->insert(*symbol);
            }
        }
        // A keymap that yields no typed symbol counts as unknown, not as a layout lacking
        // everything.
        if (symbols->empty()) symbols.reset();
    }
    // A failure is stored too, so a layout that did not compile is not tried again in this
    // process.
    compiled[key] = symbols;
    return symbols;
}

// The first symbol in typing order that the layout lacks: with a and b in the set, the keys a, c,
// d give c. An empty list gives none.
std::optional<std::uint32_t> firstMissing(const std::set<std::uint32_t>& layoutSymbols,
                                          const std::vector<std::int32_t>& keysyms) {
    for (const auto symbol : keysyms)
        if (!layoutSymbols.count(static_cast<std::uint32_t>(symbol))) return static_cast<std::uint32_t>(symbol);
    return std::nullopt;
}

}  // namespace orvel::delivery
