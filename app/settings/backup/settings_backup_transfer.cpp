/*
 * Moves the user's state between the live stores and a backup document, and that document between
 * memory and disk. An export builds the current document, encodes it and writes it. An import
 * takes a decoded document and works in two parts: the first saves the current state to a safety
 * copy and then replaces the dictionary, and the second writes the settings and needs the path the
 * first returned. Nothing is kept between calls, as the stores, clock, gate and refresh hook
 * arrive through the Context. Errors travel as Result values, except that settings writes which
 * fail are collected by key.
 */
#include "app/settings/backup/settings_backup_transfer.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/audio/system_output_mute.h"
#include "app/dictionary/dictionary_store.h"
#include "app/text/script_boundary_whitespace.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/private_file.h"
#include "app/text/interface_text.h"
#include "app/text/unicode_text.h"

namespace orvel::settings {

using namespace preferences;

namespace {

namespace fs = std::filesystem;
using Failure = SettingsBackup::Failure;
using Kind = Failure::Kind;

// A backup counts from 2001 while the clock counts from the Unix epoch, so the offset comes off:
// 978307260 Unix seconds become 60.0. Moments before 2001 come out negative.
double referenceSeconds(runtime::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - SettingsBackup::kReferenceDateOffset;
}
// The inverse of referenceSeconds: 60.0 becomes 978307260 seconds after the Unix epoch. The sum is
// made in double seconds and only then cast to the clock's own tick.
runtime::WallTime wallTime(double referenceSeconds) {
    return runtime::WallTime{} + std::chrono::duration_cast<runtime::WallTime::duration>(std::chrono::duration<double>(
                                     referenceSeconds + SettingsBackup::kReferenceDateOffset));
}

Failure storeFailure(const dictionary::StoreError& error) { return {Kind::store, error.description(), 0}; }

// strerror may hand back a buffer that a later call overwrites, so the text is copied into a
// string at once.
std::string systemError(int error) { return std::strerror(error); }

// The JSON writer refuses text that is not UTF-8 (a word stored with stray bytes): that ends the
// operation with its words instead of ending the process.
// A file past the bound the import reads is refused here, before it is written.
SettingsBackup::Result<std::string> encoded(const SettingsBackup::Document& document) {
    try {
        std::string bytes = SettingsBackup::encode(document);
        // The size is known only once the document is encoded, so this check cannot be part of the
        // one currentDocument makes on the document itself.
        if (auto refused = SettingsBackup::unrestorable(bytes)) return *refused;
        return bytes;
    } catch (const nlohmann::json::type_error&) {
        // This handler has to stand before the std::exception one: type_error derives from it, and
        // the general handler would otherwise take the case and show the library's wording.
        return Failure{Kind::unreadable, text::tx("The backup could not be written: a stored text is not valid UTF-8"),
                       0};
    } catch (const std::exception& error) {
        return Failure{Kind::unreadable, text::fill(text::tx("The backup could not be written: {0}"), {error.what()}),
                       0};
    }
}

}  // namespace

fs::path SettingsBackupTransfer::Context::storeURL() const {
    return dataFolder / dictionary::DictionaryStoreLocation::kFileName;
}
fs::path SettingsBackupTransfer::Context::safetyFolder() const { return dataFolder / kSafetyFolderName; }

// Any step that fails returns at once, so a caller gets words and rules together or an error,
// never one list without the other. An empty dictionary is no error and gives an empty section.
SettingsBackup::Result<SettingsBackup::DictionarySection> SettingsBackupTransfer::readDictionarySection(
    const fs::path& storeURL) {
    auto store = dictionary::DictionaryStore::open(storeURL);
    if (!store) return storeFailure(store.error());
    auto words = store.value()->fetchWords();
    if (!words) return storeFailure(words.error());
    auto rules = store.value()->fetchRules();
    if (!rules) return storeFailure(rules.error());
    SettingsBackup::DictionarySection section;
    for (const auto& w : words.value())
        section.terms.push_back({w.word, referenceSeconds(w.dateAdded), w.isAlwaysInjected});
    for (const auto& r : rules.value()) {
        // The values are matched to Rule's fields by position. The first two are both strings, so
        // a swap here or in the struct would compile and exchange trigger and replacement.
        section.rules.push_back({r.originalText, r.replacementText, referenceSeconds(r.dateAdded), r.isEnabled});
    }
    return section;
}

// Every step that can fail on its own comes before replaceAll: the gate, its backup, then opening
// the store. A return from any of them leaves the rows untouched.
SettingsBackup::Result<runtime::Done> SettingsBackupTransfer::applyDictionarySection(
    const SettingsBackup::DictionarySection& section, const fs::path& storeURL, dictionary::DictionaryWriteGate& gate) {
    // importDictionaryPart has asked this already, but reading the current state and writing the
    // safety copy lie between, and another process may have taken the dictionary meanwhile.
    if (gate.isMainAppRunning()) return Failure{Kind::dictionaryInUse, {}, 0};
    if (const auto backup = gate.backupBeforeWrite(); !backup)
        return Failure{Kind::dictionaryBackupFailed, backup.error().text(), 0};
    auto store = dictionary::DictionaryStore::open(storeURL);
    if (!store) return storeFailure(store.error());
    std::vector<dictionary::VocabularyWord> words;
    words.reserve(section.terms.size());
    for (const auto& t : section.terms) words.emplace_back(t.word, wallTime(t.dateAdded), t.isAlwaysInjected);
    std::vector<dictionary::WordReplacement> rules;
    rules.reserve(section.rules.size());
    for (const auto& r : section.rules) {
        // The trigger goes through the script boundary spacing before it is stored, so the stored
        // text can differ from the text in the file. The replacement is stored as given.
        rules.emplace_back(text::ScriptBoundaryWhitespace::spaced(r.originalText), r.replacementText,
                           wallTime(r.dateAdded), r.isEnabled);
    }
    // Both lists go in one call, and what the section lacks is gone afterwards: an empty section
    // leaves an empty dictionary.
    if (auto replaced = store.value()->replaceAll(words, rules); !replaced) return storeFailure(replaced.error());
    return runtime::Done{};
}

// Keeps three cases apart: nothing stored gives an empty list, a stored value that is not bytes is
// a failure, and so are bytes that do not decode. currentDocument relies on the difference to
// decide whether there is something to preserve.
SettingsBackup::Result<std::vector<SettingsBackup::Prompt>> SettingsBackupTransfer::exportPrompts(
    const runtime::SettingsStore& defaults) {
    // This test comes first because an unset key has no data either, and would otherwise be
    // reported as unreadable prompts.
    if (!defaults.object(SettingsKeys::kCustomPrompts)) return std::vector<SettingsBackup::Prompt>{};
    const auto data = defaults.dataValue(SettingsKeys::kCustomPrompts);
    if (!data) return Failure{Kind::promptsUnreadable, {}, 0};
    auto prompts = polish::CustomPrompt::decodeList(std::string(data->begin(), data->end()));
    if (!prompts) return Failure{Kind::promptsUnreadable, {}, 0};
    return *prompts;
}

// Works in two modes. An ordinary export leaves out what equals the default; with everyStored, a
// value the user stored is kept even when it equals the default, so that restoring brings back the
// same stored state.
SettingsBackup::Values SettingsBackupTransfer::exportValues(
    const std::vector<SettingsBackup::Registration>& registrations, const runtime::SettingsStore& defaults,
    const runtime::SettingsDictionary& registered, bool everyStored) {
    SettingsBackup::Values values;
    for (const auto& registration : registrations) {
        const std::string& key = registration.key;
        const auto kind = registration.kind;
        std::optional<runtime::SettingsValue> value;
        if (everyStored) {
            // Asks for a stored value rather than a readable one. A key skipped here ends up in
            // the safety copy's unsetKeys.
            if (!defaults.hasStoredValue(key)) continue;
            value = defaults.object(key);
        } else {
            value = defaults.object(key);
            if (!value) {
                if (const auto it = registered.find(key); it != registered.end()) value = it->second;
            }
            if (!value) continue;
            // With a registered default of true, a stored true is left out of an export and a
            // stored false is carried.
            if (const auto it = registered.find(key); it != registered.end() && it->second == *value) continue;
        }
        if (!value) continue;
        SettingsBackup::Value read;
        switch (kind) {
            // A stored value that does not read as its registered kind becomes empty text here, or
            // false below. carriedAsRead then decides whether that may be carried for this key.
            case SettingsBackup::ValueKind::string: read = {value->asString().value_or("")}; break;
            case SettingsBackup::ValueKind::boolean: read = {value->asBool().value_or(false)}; break;
            case SettingsBackup::ValueKind::integer: {
                std::int64_t whole = 0;
                if (const auto* i = std::get_if<std::int64_t>(&value->value)) {
                    // Integers are taken as they are. A double counts only when it is whole and
                    // small enough: 3.0 gives 3, while 3.5, 1e16, infinity and NaN leave the 0 set
                    // above. The bound lies below 2^53, so an accepted double is exact and the
                    // cast cannot overflow.
                    whole = *i;
                } else if (const auto* d = std::get_if<double>(&value->value);
                           d && std::trunc(*d) == *d && std::fabs(*d) < 9.0e15) {
                    whole = static_cast<std::int64_t>(*d);
                }
                read = {whole};
                break;
            }
        }
        // A value stored past the settings' own pages (`orvel-settings set`) that the import would
        // refuse is carried as the application reads it: a file is never written that its own import
        // refuses.
        if (auto carried = SettingsBackup::carriedAsRead(key, read)) values[key] = std::move(*carried);
    }
    return values;
}

// Tries every value even after one fails, so the returned list names all the failed writes and not
// just the first.
std::vector<std::string> SettingsBackupTransfer::applyValues(
    const SettingsBackup::Values& values, const std::vector<SettingsBackup::Registration>& registrations,
    runtime::SettingsStore& defaults) {
    std::map<std::string, SettingsBackup::ValueKind> kinds;
    for (const auto& r : registrations) kinds[r.key] = r.kind;
    std::vector<std::string> notWritten;
    for (const auto& [key, value] : values) {
        const auto it = kinds.find(key);
        // A key outside this registration list, or a value of another kind than registered, is
        // passed over without being reported: a boolean under a string key changes nothing. The
        // returned list therefore holds failed writes only.
        if (it == kinds.end() || it->second != value.kind()) continue;
        // The visit hands over the alternative the variant holds, so the stored value is built
        // from a string, a bool or a 64-bit integer and not from the variant.
        const auto written =
            std::visit([&](const auto& v) { return defaults.set(key, runtime::SettingsValue(v)); }, value.value);
        if (!written) notWritten.push_back(key);
    }
    return notWritten;
}

// An empty list means success. Two failed keys "a" and "b" give the detail "a, b".
std::optional<SettingsBackup::Failure> SettingsBackupTransfer::Imported::failure() const {
    if (notWritten.empty()) return std::nullopt;
    return Failure{Kind::settingsNotWritten, text::join(notWritten, ", "), 0};
}

// Builds the document for both exports and safety copies. A dictionary that cannot be read stops
// either kind; prompts that cannot be decoded stop only an export.
SettingsBackup::Result<SettingsBackup::Document> SettingsBackupTransfer::currentDocument(const Context& context,
                                                                                         bool safetyCopy) {
    auto section = readDictionarySection(context.storeURL());
    if (!section) return section.error();
    SettingsBackup::Document document;
    document.dictionary = std::move(section.value());
    document.exportedAt = referenceSeconds(context.clock.now());
    auto prompts = exportPrompts(context.defaults);
    if (prompts) {
        document.prompts = std::move(prompts.value());
    } else if (safetyCopy) {
        // Prompts that do not decode must not stop the import that replaces them: the safety copy
        // keeps their bytes for the record. Importing it leaves no custom prompt, which is what
        // polish made of them.
        const auto data = context.defaults.dataValue(SettingsKeys::kCustomPrompts);
        const auto text = context.defaults.stringValue(SettingsKeys::kCustomPrompts);
        // Bytes are looked for first, the form importSettingsPart writes prompts in. Text covers a
        // value that exportPrompts refused for its type.
        if (data) {
            document.unreadablePrompts = std::string(data->begin(), data->end());
        } else if (text) {
            document.unreadablePrompts = *text;
        }
    } else {
        return prompts.error();
    }
    document.hotkeys =
        exportValues(SettingsBackup::hotkeyRegistrations(), context.defaults, context.registered, safetyCopy);
    for (auto& app : polish::PolishExclusionSettings::excludedApps(context.defaults))
        document.polishExclusions.push_back(SettingsBackup::carriedExclusion(std::move(app)));
    document.preferences =
        exportValues(SettingsBackup::preferenceRegistrations(), context.defaults, context.registered, safetyCopy);
    document.version = SettingsBackup::kCurrentVersion;
    if (safetyCopy) {
        // A key stored with a value its readers cannot use reads as its default, as an unset one does:
        // restoring the copy removes it.
        std::vector<std::string> unset;
        // Must run after both value maps are filled: a key missing from both counts as unset, so
        // an earlier run would list stored keys too, and restoring the copy would remove them.
        for (const auto& key : SettingsBackup::carriedKeys()) {
            if (!document.hotkeys.count(key) && !document.preferences.count(key)) unset.push_back(key);
        }
        // Set even when the list is empty, so its presence alone still tells a safety copy from an
        // export.
        document.unsetKeys = std::move(unset);
    }
    // Nothing is written that its own import would refuse: what it would refuse is named.
    if (auto refused = SettingsBackup::unrestorable(document)) return *refused;
    return document;
}

SettingsBackup::Result<runtime::Done> SettingsBackupTransfer::exportTo(const Context& context, const fs::path& target) {
    auto document = currentDocument(context);
    if (!document) return document.error();
    // Encoding finishes in memory before the target is touched, so a document that cannot be
    // encoded leaves an existing file as it was.
    const auto bytes = encoded(document.value());
    if (!bytes) return bytes.error();
    const auto written = runtime::PrivateFile::write(target, bytes.value());
    if (!written)
        return Failure{Kind::file, text::fill(text::tx("The backup could not be written: {0}"), {written.failure}), 0};
    return runtime::Done{};
}

SettingsBackup::Result<SettingsBackup::Document> SettingsBackupTransfer::open(const fs::path& file) {
    std::error_code ec;
    // The error_code overload reports a missing or inaccessible file as a value, where the plain
    // one would throw past the Result.
    const auto size = fs::file_size(file, ec);
    if (ec) return Failure{Kind::file, text::fill(text::tx("The file could not be read: {0}"), {ec.message()}), 0};
    // Checked before the buffer is allocated, so a huge file costs no memory. A file of exactly
    // 16777216 bytes still passes.
    if (size > SettingsBackup::kMaxFileBytes) return Failure{Kind::tooLarge, {}, 0};
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Failure{Kind::file, text::fill(text::tx("The file could not be read: {0}"), {systemError(errno)}), 0};
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A read that ends short sets the fail state. A file that shrank after its size was taken is
    // therefore refused here, and not decoded with zero bytes at its end.
    if (!in) return Failure{Kind::file, text::tx("The file could not be read"), 0};
    return SettingsBackup::decode(bytes);
}

// Runs both parts on the calling thread, so it suits only a caller on the thread where the
// settings' observers and live components belong.
SettingsBackup::Result<SettingsBackupTransfer::Imported> SettingsBackupTransfer::importDocument(
    const Context& context, const SettingsBackup::Document& document) {
    auto copy = importDictionaryPart(context, document);
    if (!copy) return copy.error();
    // From here the dictionary is already replaced. A failure below does not undo it, nor the
    // settings that were written, and the failure carries only the key names, not the notice.
    auto imported = importSettingsPart(context, document, copy.value());
    if (auto failed = imported.failure()) return *failed;
    return imported;
}

// The order protects the user's data: checks that write nothing, then the safety copy, then the
// replacement. A failure at any step returns before the next one starts.
SettingsBackup::Result<fs::path> SettingsBackupTransfer::importDictionaryPart(
    const Context& context, const SettingsBackup::Document& document) {
    // 1. The moment (the safety copy's name), the store and the safety folder.
    const runtime::WallTime started = context.clock.now();
    const fs::path storeURL = context.storeURL();
    const fs::path folder = context.safetyFolder();
    // The live gate is given the address of the context's clock, so it must not outlive the
    // context. The one made here is held by this local pointer.
    std::shared_ptr<dictionary::DictionaryWriteGate> gate =
        context.gate ? context.gate : std::make_shared<dictionary::LiveDictionaryWriteGate>(storeURL, &context.clock);
    // Refused before anything is written while another process holds the dictionary.
    if (gate->isMainAppRunning()) return Failure{Kind::dictionaryInUse, {}, 0};
    // Judged before the current state is read, so a document that may not be imported leaves no
    // safety copy behind.
    if (auto refused = SettingsBackup::refusal(document)) return *refused;
    // 2, 3. The current state, encoded.
    auto current = currentDocument(context, /*safetyCopy=*/true);
    // A current state that cannot be read, or that its own import would refuse, stops the import
    // here: nothing is replaced without a copy to go back to.
    if (!current) return current.error();
    const auto bytes = encoded(current.value());
    if (!bytes) return bytes.error();
    // 4, 5. The safety copy, on disk under a name of its own before anything changes.
    // The folder holds the user's words: readable by the user only, as the data folder is.
    if (!runtime::Paths::ensurePrivateFolder(folder)) return Failure{Kind::snapshotCouldNotBeWritten, {}, 0};
    const auto copy =
        runtime::PrivateFile::write(folder / ("Settings.backup-" + SettingsBackup::timestamp(started) + ".json"),
                                    bytes.value(), runtime::PrivateFile::Naming::unused);
    if (!copy) return Failure{Kind::snapshotCouldNotBeWritten, {}, 0};
    // 6. The dictionary; a failure leaves every row and setting as it was.
    if (auto applied = applyDictionarySection(document.dictionary, storeURL, *gate); !applied) return applied.error();
    // The path is taken from the write's result, because the unused naming may have settled on
    // another name than the one asked for.
    return copy.file;
}

// Does not judge the document again: it relies on importDictionaryPart having passed the same
// document first. It has no early return, so one failed write does not keep the later ones from
// being tried.
SettingsBackupTransfer::Imported SettingsBackupTransfer::importSettingsPart(const Context& context,
                                                                            const SettingsBackup::Document& document,
                                                                            const fs::path& safetyCopy) {
    // 7, 8. The carried keys; a safety copy also removes the keys it lists as unset. Every write is
    // tried, and the ones that failed are named, never reported as imported.
    std::vector<std::string> notWritten =
        applyValues(document.hotkeys, SettingsBackup::hotkeyRegistrations(), context.defaults);
    for (auto& key : applyValues(document.preferences, SettingsBackup::preferenceRegistrations(), context.defaults))
        notWritten.push_back(std::move(key));
    // An ordinary backup has no such list, so a carried key it does not mention keeps its present
    // value. A safety copy names those keys, and they go back to having no stored value.
    if (document.unsetKeys) {
        for (const auto& key : *document.unsetKeys) {
            // The carried check comes first and short-circuits, so a name outside the carried keys
            // can never remove another setting.
            if (SettingsBackup::carriedKeys().count(key) && !context.defaults.remove(key)) notWritten.push_back(key);
        }
    }
    // 9, 10. Exclusions and prompts, replaced also by empty lists.
    if (!polish::PolishExclusionSettings::setExcludedApps(document.polishExclusions, context.defaults))
        notWritten.push_back(SettingsKeys::kPolishExcludedApps);
    // Stored as bytes and not as text, because exportPrompts reads the key through dataValue and
    // reports anything else as unreadable.
    const std::string prompts = polish::CustomPrompt::encodeList(document.prompts);
    if (!context.defaults.set(SettingsKeys::kCustomPrompts, runtime::SettingsData(prompts.begin(), prompts.end())))
        notWritten.push_back(SettingsKeys::kCustomPrompts);
    // 11. Live components that keep their own copy of a value.
    if (context.liveRefresh) context.liveRefresh(context.defaults);
    // The notice shows the file name without its folder; the full path travels in Imported beside
    // it.
    const std::string name = safetyCopy.filename().string();
    return Imported{
        safetyCopy,
        text::fill(text::tx("Your previous settings were saved to {0} before anything was replaced"), {name}),
        std::move(notWritten)};
}

SettingsBackupTransfer::Context SettingsBackupTransfer::forApplication(
    runtime::SettingsStore& defaults, const fs::path& dataFolder, std::shared_ptr<audio::SystemOutputMute> outputMute) {
    // The context holds references to the settings store and the clock, so both must outlive it.
    // The null gate makes importDictionaryPart create a live one for each import.
    return {defaults,
            dataFolder,
            *runtime::SystemClock::shared(),
            SettingsKeys::registeredDefaults(),
            nullptr,
            [outputMute](const runtime::SettingsStore& defaults) {
                // The lambda holds its own shared pointer, so the mute controller lives at least
                // as long as the context or a copy of it.
                audio::SettingsImportLiveRefresh::apply(defaults, outputMute.get());
            }};
}

std::string SettingsBackupTransfer::proposedExportName(runtime::WallTime now) {
    const std::string stamp = SettingsBackup::timestamp(now);
    // The first 15 characters are eight date digits, a hyphen and six time digits; the
    // milliseconds are cut. Two exports within one second are therefore offered the same name.
    return "Orvel-Settings-" + stamp.substr(0, 15) + ".json";
}

}  // namespace orvel::settings
