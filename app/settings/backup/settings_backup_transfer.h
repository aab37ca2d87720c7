// Export and import of the settings backup over the application's stores: the application's own settings
// store and the dictionary store file. Every import first writes a safety copy of the current state
// into "settings-backups" of the data folder under a name never used before, and that copy restores
// exactly: it carries every stored carried key and names the ones that had no value. Neither an
// export nor a safety copy is written that its own import would refuse. The dictionary
// is replaced through the dictionary's write gate (refused while another process holds the store,
// after its verified backup) in one transaction, so a failure leaves every row as it was.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/dictionary/dictionary_store_backup.h"
#include "app/settings/backup/settings_backup.h"
#include "app/runtime/clock.h"
#include "app/runtime/settings_store.h"

namespace orvel::audio {
class SystemOutputMute;
}

namespace orvel::settings {

struct SettingsBackupTransfer {
    static constexpr const char* kSafetyFolderName = "settings-backups";

    struct Context {
        runtime::SettingsStore& defaults;  // the application's own store
        std::filesystem::path dataFolder;  // holds "dictionary.store" and "settings-backups"
        const runtime::Clock& clock;
        // The registered defaults the export compares against.
        runtime::SettingsDictionary registered;
        // Asked before the dictionary is replaced; none makes a live gate on the store file.
        std::shared_ptr<dictionary::DictionaryWriteGate> gate;
        // The last step of an import: live components take over changed values (the output mute).
        std::function<void(const runtime::SettingsStore&)> liveRefresh;

        std::filesystem::path storeURL() const;
        std::filesystem::path safetyFolder() const;
    };

    // The dictionary through a connection of its own.
    static SettingsBackup::Result<SettingsBackup::DictionarySection> readDictionarySection(
        const std::filesystem::path& storeURL);
    // Every word and rule replaced in one transaction, after the gate admitted the write.
    static SettingsBackup::Result<runtime::Done> applyDictionarySection(
        const SettingsBackup::DictionarySection& section, const std::filesystem::path& storeURL,
        dictionary::DictionaryWriteGate& gate);
    // Stored prompts decoded as polish decodes them; data that does not decode is a failure, never an
    // empty list, so a backup never silently drops them.
    static SettingsBackup::Result<std::vector<SettingsBackup::Prompt>> exportPrompts(
        const runtime::SettingsStore& defaults);
    // The carried keys whose stored value differs from its registered default. With `everyStored`
    // (safety copies), every key with a stored value. Each as `SettingsBackup::carriedAsRead` gives
    // it: a value its readers cannot use is left out, as they read it as the default.
    static SettingsBackup::Values exportValues(const std::vector<SettingsBackup::Registration>& registrations,
                                               const runtime::SettingsStore& defaults,
                                               const runtime::SettingsDictionary& registered, bool everyStored = false);
    // The keys whose write failed (a full or read-only settings folder).
    static std::vector<std::string> applyValues(const SettingsBackup::Values& values,
                                                const std::vector<SettingsBackup::Registration>& registrations,
                                                runtime::SettingsStore& defaults);

    // The current state as a document; `safetyCopy` adds every stored key and the unset ones.
    static SettingsBackup::Result<SettingsBackup::Document> currentDocument(const Context& context,
                                                                            bool safetyCopy = false);
    // Builds, encodes and writes the current document to `target` atomically (an existing file is
    // replaced only once the new one is complete).
    static SettingsBackup::Result<runtime::Done> exportTo(const Context& context, const std::filesystem::path& target);
    // Reads and decodes a file; files over the size limit are refused before they are read.
    static SettingsBackup::Result<SettingsBackup::Document> open(const std::filesystem::path& file);
    // Runs the import; the notice names the safety copy. Settings that could not be written make it
    // fail (`settingsNotWritten`, naming them) after the dictionary was replaced.
    struct Imported {
        std::filesystem::path safetyCopy;
        std::string notice;
        std::vector<std::string> notWritten;  // the keys whose write failed
        // `settingsNotWritten` naming them, when there are any.
        std::optional<SettingsBackup::Failure> failure() const;
    };
    static SettingsBackup::Result<Imported> importDocument(const Context& context,
                                                           const SettingsBackup::Document& document);
    // The import in two parts. The first takes the time (the safety copy, the dictionary's backup and
    // its replacement) and writes no setting, so it may run off the interface thread; it returns the
    // safety copy. The second writes the settings, whose observers run on the writing thread, and
    // refreshes the live components: it runs where they live.
    static SettingsBackup::Result<std::filesystem::path> importDictionaryPart(const Context& context,
                                                                              const SettingsBackup::Document& document);
    static Imported importSettingsPart(const Context& context, const SettingsBackup::Document& document,
                                       const std::filesystem::path& safetyCopy);
    // The running application's: its own settings store (`defaults`), its data folder (`dataFolder`,
    // handed in by the root), the system clock, the live dictionary gate, and its output-mute
    // controller (`outputMute`) refreshed last.
    static Context forApplication(runtime::SettingsStore& defaults, const std::filesystem::path& dataFolder,
                                  std::shared_ptr<audio::SystemOutputMute> outputMute);

    // "Orvel-Settings-yyyyMMdd-HHmmss.json" in UTC.
    static std::string proposedExportName(runtime::WallTime now);
};

}  // namespace orvel::settings
