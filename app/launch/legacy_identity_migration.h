// One-time carry-over of the data folder and settings from the product's earlier identity. The
// earlier names are not stored: candidates are recognised by their SHA-256 digests.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"
#include "app/launch/file_managing.h"

namespace orvel::launch {

struct LegacyIdentityMigration {
    static constexpr const char* kMigratedKey = "LegacyIdentityMigrated";

    struct ContainerOutcome {
        enum class Kind { moved, nothingToMove, bothHoldData, failed };
        Kind kind;
        std::string reason;  // for `failed`
        bool operator==(const ContainerOutcome&) const = default;
    };

    struct Digests {
        std::string folderAndSuite;  // of the earlier data-folder name, also the earlier shared suite
        std::string bundle;          // of the earlier bundle identifier
    };

    // Where the migration looks and what it asks of the process. `system()` is the running
    // application's: the XDG data home, the settings folder, the configured digests, and whether the
    // entry chose the user's data folder (a tool or test process never migrates).
    struct Environment {
        std::filesystem::path applicationSupport;
        std::filesystem::path preferences;
        Digests digests;
        std::optional<std::string> bundleIdentifier;
        bool ownsUserData = false;
        // The shared suite's store, or nullptr when it cannot be made.
        std::function<runtime::SettingsStore*()> sharedSuite;
        // `applicationDataFolder`: the user's data folder when this process works in it (the root's).
        static Environment system(runtime::SettingsStore& sharedSuite,
                                  const std::optional<std::filesystem::path>& applicationDataFolder);
    };

    // The digests this build was configured with.
    static Digests configuredDigests();

    static void runIfNeeded(runtime::SettingsStore& defaults, FileManaging& fileManager,
                            const Environment& environment);

    static ContainerOutcome migrateContainer(const std::filesystem::path& applicationSupport,
                                             const std::string& newName, const std::string& legacyDigest,
                                             FileManaging& fileManager);
    static std::vector<std::string> preferenceDomains(const std::filesystem::path& preferences,
                                                      const FileManaging& fileManager);
    static std::optional<std::string> legacyName(const std::vector<std::string>& candidates, const std::string& digest);
    static runtime::SettingsDictionary keysToAdopt(const std::optional<runtime::SettingsDictionary>& legacy,
                                                   const std::optional<runtime::SettingsDictionary>& current);
    // Lowercase hexadecimal SHA-256 of the text's UTF-8 bytes.
    static std::string sha256Hex(const std::string& text);
};

}  // namespace orvel::launch
