/*
 * Puts Orvel's two dictation commands among GNOME's custom keyboard shortcuts and reads back the
 * keys they hold. write() sends the recording command and then the re-paste command through
 * writeOne(), which mends an entry this application wrote or claims an empty slot and a free key.
 * state() reports only entries that run this very program. All desktop access goes through
 * GnomeKeybindingSettings, whose GSettings form checks that a schema is installed before using it,
 * since GSettings aborts the process otherwise. No shortcut is cached, so a change made in
 * Settings shows at the next read.
 */
#include "app/dictation/linux/gnome_custom_shortcut_binding.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "app/text/interface_text.h"

namespace orvel::dictation {

namespace {

// "<Super><Alt>d", "<Alt><Mod4>D" and "<Primary><Super>d" name the same keys twice over: the modifiers
// as a set, under one name each, and the key in lower case.
std::string normalisedKey(const std::string& binding) {
    // The set sorts the names and drops repeats, so the order in the binding does not matter:
    // "<Super><Alt>d" and "<Alt><Mod4>D" both come out as "alt+super+d".
    std::set<std::string> modifiers;
    std::size_t at = 0;
    while (at < binding.size() && binding[at] == '<') {
        const auto end = binding.find('>', at);
        // With no closing bracket the modifiers end here and the rest is compared as the key.
        if (end == std::string::npos) break;
        std::string name = binding.substr(at + 1, end - at - 1);
        // The character is taken as unsigned because tolower() is undefined for negative values,
        // which bytes outside ASCII can be in a plain char.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "mod4") name = "super";
        if (name == "mod1") name = "alt";
        if (name == "primary" || name == "ctrl" || name == "control") name = "control";
        modifiers.insert(name);
        at = end + 1;
    }
    std::string key = binding.substr(at);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string out;
    for (const auto& modifier : modifiers) out += modifier + "+";
    return out + key;
}

// A command this application wrote: the program named OrvelShell, given the dictation command `word`.
bool isOwnCommand(const std::string& command, const std::string& word) {
    const std::string tail = " --dictation " + word;
    // The tail must end the command, with at least one character left before it for the program.
    if (command.size() <= tail.size() || command.compare(command.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    std::string program = command.substr(0, command.size() - tail.size());
    // command() writes the program in quotes, but an unquoted one is accepted too. Escaped quotes
    // inside the path are left as they are, since only its last component is compared.
    if (program.size() >= 2 && program.front() == '\'' && program.back() == '\'')
        program = program.substr(1, program.size() - 2);
    // Only the file name counts, not the folder, so an entry left by an install elsewhere is still
    // found and can be mended.
    return std::filesystem::path(program).filename() == "OrvelShell";
}

}  // namespace

GnomeCustomShortcutBinding::GnomeCustomShortcutBinding(std::shared_ptr<GnomeKeybindingSettings> settings,
                                                       std::string program)
    : settings_(std::move(settings)), program_(std::move(program)) {}

// The one test for a null settings_: boundPath() and write() make it first, and what they lead to
// relies on it.
bool GnomeCustomShortcutBinding::canWrite() const { return settings_ && settings_->available(); }

std::string GnomeCustomShortcutBinding::command(const std::string& word) const {
    // The settings daemon splits the command as a shell would: a single-quoted word ends only at the
    // next single quote, which is written as '\''.
    std::string quoted = "'";
    // A program at /opt/it's/OrvelShell becomes '/opt/it'\''s/OrvelShell'. boundKey() compares
    // whole commands, so a change to this quoting would make entries already written count as not
    // bound until write() mends them.
    for (const char c : program_) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "' --dictation " + word;
}

// In order of preference: writeOne() takes the first one that is free. The strings are stored as
// they stand, so they must be in the accelerator form GNOME reads.
const std::vector<std::string>& GnomeCustomShortcutBinding::candidateKeys() {
    static const std::vector<std::string> keys = {"<Super><Alt>d", "<Super><Control>d", "<Super><Alt>o",
                                                  "<Super><Control><Alt>d"};
    return keys;
}

const std::vector<std::string>& GnomeCustomShortcutBinding::pasteLastCandidateKeys() {
    static const std::vector<std::string> keys = {"<Super><Alt>v", "<Super><Control>v", "<Super><Alt>p",
                                                  "<Super><Control><Alt>v"};
    return keys;
}

// For display only, so unlike normalisedKey() it keeps the order and spelling of the modifiers:
// "<Primary><Alt>d" gives "Ctrl+Alt+D". Only a key of one character is put in upper case;
// "<Super>space" gives "Super+space".
std::string GnomeCustomShortcutBinding::keyDescription(const std::string& binding) {
    std::string out;
    std::size_t at = 0;
    while (at < binding.size() && binding[at] == '<') {
        const auto end = binding.find('>', at);
        if (end == std::string::npos) break;
        std::string name = binding.substr(at + 1, end - at - 1);
        if (name == "Primary" || name == "Control") name = "Ctrl";
        out += name + "+";
        at = end + 1;
    }
    std::string key = binding.substr(at);
    if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
    return out + key;
}

// The first match in the desktop's list wins. The entry may still point to another install or have
// no key; boundKey() sorts those out.
std::optional<std::string> GnomeCustomShortcutBinding::boundPath(const std::string& word) {
    if (!canWrite()) return std::nullopt;
    for (const auto& path : settings_->customPaths())
        if (isOwnCommand(settings_->customShortcut(path).command, word)) return path;
    return std::nullopt;
}

std::optional<std::string> GnomeCustomShortcutBinding::boundKey(const std::string& word) {
    const auto path = boundPath(word);
    if (!path) return std::nullopt;
    const auto shortcut = settings_->customShortcut(*path);
    // Stricter than boundPath(): an entry whose command differs in any way, such as one for a
    // program in another folder, counts as not bound, and so does one without a key.
    if (shortcut.command != command(word) || shortcut.binding.empty()) return std::nullopt;
    return keyDescription(shortcut.binding);
}

DesktopShortcutState GnomeCustomShortcutBinding::state() {
    DesktopShortcutState out;
    // The recording key decides: without it the state stays unbound and a re-paste key is not
    // reported, even if one is set. An empty rePasteKey means that only the recording key is
    // bound.
    if (const auto key = boundKey(kToggle)) {
        out.bound = true;
        out.keyDescription = *key;
        out.rePasteKey = boundKey(kPasteLast).value_or("");
    }
    return out;
}

// Answers none on success and otherwise the text to show the user. Calling it again is harmless:
// writeOne() leaves an entry alone when its command is current and it has a key.
std::optional<std::string> GnomeCustomShortcutBinding::write() {
    if (!canWrite()) return text::tx("This desktop has no custom keyboard shortcuts to add Orvel's key to.");
    if (auto problem = writeOne(
            kToggle, text::tx("Orvel: start or stop dictating"), candidateKeys(),
            text::tx("Every key Orvel offers is already a shortcut on this desktop: add Orvel's in Settings.")))
        return problem;
    // The re-paste key comes second: without a free key for it the recording key still stands.
    return writeOne(kPasteLast, text::tx("Orvel: paste the last dictation again"), pasteLastCandidateKeys(),
                    std::nullopt);
}

std::optional<std::string> GnomeCustomShortcutBinding::writeOne(const std::string& word, const std::string& name,
                                                                const std::vector<std::string>& candidates,
                                                                const std::optional<std::string>& noKeyFree) {
    // The whole list is read because writeCustomShortcut() replaces it as a whole: the user's own
    // entries must be carried along or they would drop out.
    auto paths = settings_->customPaths();
    GnomeKeybindingSettings::CustomShortcut shortcut{name, command(word), {}};
    // A shortcut this application wrote before (an older install's path) is its own to mend, key and all.
    std::optional<std::string> path = boundPath(word);
    if (path) {
        // The key already set is kept, as the user may have chosen it; the name and command are
        // renewed. If it is empty, a candidate is picked below as for a new entry.
        shortcut.binding = settings_->customShortcut(*path).binding;
        if (settings_->customShortcut(*path).command == shortcut.command && !shortcut.binding.empty())
            return std::nullopt;
    } else {
        // A free slot: in no list and holding nothing (a slot left behind may still be the user's).
        for (int n = 0; !path; ++n) {
            // With custom0 and custom1 listed, and custom2 unlisted but still holding a command,
            // the slot taken is custom3.
            const std::string candidate = std::string(kPathPrefix) + "custom" + std::to_string(n) + "/";
            if (std::find(paths.begin(), paths.end(), candidate) == paths.end() &&
                settings_->customShortcut(candidate).empty())
                path = candidate;
        }
        // Added to the local copy only. Nothing reaches the desktop before writeCustomShortcut(),
        // so giving up for want of a free key leaves the settings untouched.
        paths.push_back(*path);
    }
    if (shortcut.binding.empty()) {
        // Both sides are compared in normalised form: a desktop shortcut "<Alt><Super>D" rules out
        // the candidate "<Super><Alt>d", and the next one is tried.
        std::set<std::string> taken;
        for (const auto& key : settings_->takenKeys()) taken.insert(normalisedKey(key));
        // takenKeys() does not look into the custom entries, so their keys are added here. The
        // recording shortcut is saved before the re-paste one is placed, so its key is seen as
        // taken as well.
        for (const auto& other : settings_->customPaths())
            if (other != *path) taken.insert(normalisedKey(settings_->customShortcut(other).binding));
        for (const auto& key : candidates)
            if (!taken.count(normalisedKey(key))) {
                shortcut.binding = key;
                break;
            }
        // The caller decides what this means: a message for the recording key, none for the
        // re-paste key, whose absence then passes as success.
        if (shortcut.binding.empty()) return noKeyFree;
    }
    if (!settings_->writeCustomShortcut(*path, shortcut, paths))
        return text::tx("The desktop did not save Orvel's keyboard shortcut.");
    return std::nullopt;
}

// The commands shown are the very strings boundKey() compares with, so an entry added by hand from
// them, with a key, is recognised as bound.
std::string GnomeCustomShortcutBinding::instructions() const {
    return text::fill(
               text::tx("In Settings, open Keyboard, then View and Customize Shortcuts, then Custom Shortcuts. Add "
                        "one with the command {0} and the key you want. Press the key once to start "
                        "dictating and again to stop."),
               {command()}) +
           " " +
           // TRANSLATORS: {0} is a command to copy into GNOME's Custom Shortcuts.
           text::fill(text::tx("Another with the command {0} pastes the last dictation again."), {command(kPasteLast)});
}

// The portal is preferred only when it has both the shortcuts interface and the host registry,
// since GNOME binds nothing for an application without an id. A portal with shortcuts but no
// registry therefore still leads here.
bool gnomeCustomShortcutApplies(const runtime::DesktopSession& session, const runtime::portal::ShortcutsOffer& offer) {
    return session.wayland() && session.gnome() && !(offer.globalShortcuts > 0 && offer.hostRegistry);
}

namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustomShortcut = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";

// Answers a reference the caller must release, or null when the schema is not installed. TRUE
// extends the search to the parent sources, so schemas in other data folders are found too.
GSettingsSchema* lookupSchema(const char* id) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
}

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Settings = std::unique_ptr<GSettings, Unref>;

// Takes ownership of the null-terminated array and frees it with its strings after copying. A null
// array gives an empty list.
std::vector<std::string> strings(gchar** values) {
    std::vector<std::string> out;
    for (gchar** value = values; value && *value; ++value) out.emplace_back(*value);
    g_strfreev(values);
    return out;
}

// Takes ownership of the string and frees it once copied; null becomes an empty string.
std::string takeString(gchar* value) {
    std::string out = value ? value : "";
    g_free(value);
    return out;
}

// The real desktop settings. It holds no state: each call opens its own GSettings object and
// releases it on return.
class GSettingsGnomeKeybindings final : public GnomeKeybindingSettings {
public:
    bool available() override {
        GSettingsSchema* list = lookupSchema(kMediaKeys);
        GSettingsSchema* one = lookupSchema(kCustomShortcut);
        // The key is checked as well as the schemas, because reading a key its schema lacks also
        // aborts the process. Both lookups are done before the test, so both references can be
        // released whatever it gives.
        const bool found = list && one && g_settings_schema_has_key(list, "custom-keybindings");
        if (list) g_settings_schema_unref(list);
        if (one) g_settings_schema_unref(one);
        return found;
    }
    std::vector<std::string> customPaths() override {
        if (!available()) return {};
        Settings settings(g_settings_new(kMediaKeys));
        return strings(g_settings_get_strv(settings.get(), "custom-keybindings"));
    }
    CustomShortcut customShortcut(const std::string& path) override {
        if (!available()) return {};
        // This schema has no fixed path, so one must be given, beginning and ending with a slash.
        // A path never written to reads as the schema's defaults, which is how writeOne() can
        // recognise an empty slot.
        Settings settings(g_settings_new_with_path(kCustomShortcut, path.c_str()));
        return {takeString(g_settings_get_string(settings.get(), "name")),
                takeString(g_settings_get_string(settings.get(), "command")),
                takeString(g_settings_get_string(settings.get(), "binding"))};
    }
    bool writeCustomShortcut(const std::string& path, const CustomShortcut& shortcut,
                             const std::vector<std::string>& paths) override {
        if (!available()) return false;
        Settings one(g_settings_new_with_path(kCustomShortcut, path.c_str()));
        // The entry is filled before its path is listed, so the list never points to a
        // half-written new shortcut. A refused write stops the chain and leaves the list as it
        // was.
        bool written = g_settings_set_string(one.get(), "name", shortcut.name.c_str()) &&
                       g_settings_set_string(one.get(), "command", shortcut.command.c_str()) &&
                       g_settings_set_string(one.get(), "binding", shortcut.binding.c_str());
        if (written) {
            // Borrows the characters of paths, which outlives the call, and ends with the null
            // that g_settings_set_strv() needs to find the end.
            std::vector<const gchar*> list;
            for (const auto& each : paths) list.push_back(each.c_str());
            list.push_back(nullptr);
            Settings settings(g_settings_new(kMediaKeys));
            written = g_settings_set_strv(settings.get(), "custom-keybindings", list.data());
        }
        // Written through to the desktop before this returns: the settings daemon binds the key from there.
        g_settings_sync();
        return written;
    }
    std::vector<std::string> takenKeys() override {
        std::vector<std::string> out;
        // The media-keys schema also holds the list of custom paths, which lands in the result
        // too; a path matches no candidate key, so it does no harm.
        for (const char* id : {"org.gnome.desktop.wm.keybindings", "org.gnome.shell.keybindings",
                               "org.gnome.mutter.keybindings", "org.gnome.mutter.wayland.keybindings", kMediaKeys}) {
            GSettingsSchema* schema = lookupSchema(id);
            // Not every GNOME installation has each of these schemas, and g_settings_new() would
            // abort on one that is absent.
            if (!schema) continue;
            Settings settings(g_settings_new(id));
            for (const auto& key : strings(g_settings_schema_list_keys(schema))) {
                GVariant* value = g_settings_get_value(settings.get(), key.c_str());
                // Shortcuts are stored as one string or as a list of them; keys of other types,
                // such as switches and numbers, are passed over.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    out.emplace_back(g_variant_get_string(value, nullptr));
                } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
                    gsize count = 0;
                    // Only the array is allocated here, while its strings belong to value. They
                    // are copied before value is released, and g_free() rather than g_strfreev()
                    // is right for the array.
                    const gchar** each = g_variant_get_strv(value, &count);
                    for (gsize i = 0; i < count; ++i) out.emplace_back(each[i]);
                    g_free(each);
                }
                g_variant_unref(value);
            }
            g_settings_schema_unref(schema);
        }
        return out;
    }
};

}  // namespace

std::shared_ptr<GnomeKeybindingSettings> gsettingsGnomeKeybindings() {
    return std::make_shared<GSettingsGnomeKeybindings>();
}

}  // namespace orvel::dictation
