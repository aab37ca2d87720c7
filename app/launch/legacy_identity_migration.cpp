/*
 * Finds data kept under earlier names, moves the folder to the current name and copies settings
 * that the current domains lack. `runIfNeeded` drives the steps in order: the folder, the
 * application's settings, the shared suite's settings, and last the flag in `defaults` that stops
 * later runs. A folder conflict or failure does not hold back the settings, but it leaves the flag
 * unset. Earlier names are found by hashing the names in directory listings, so a folder that
 * cannot be listed yields nothing to carry over.
 */
#include "app/launch/legacy_identity_migration.h"

#include <openssl/evp.h>

#include <cstdio>

#include "app/runtime/app_support_location.h"
#include "app/runtime/logger.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/process_identity.h"

namespace orvel::launch {

namespace fs = std::filesystem;

namespace {

using runtime::kDataFolderName;
// A destination folder holding nothing but this file counts as empty and may be replaced.
constexpr const char* kFinderMetadata = ".DS_Store";

const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kShellSubsystem, "LegacyIdentityMigration");
    return instance;
}

// Overwrites without looking, so callers pass entries already filtered by `keysToAdopt`. The count
// returned feeds the log line.
std::size_t adopt(const runtime::SettingsDictionary& entries, runtime::SettingsStore& into) {
    for (const auto& [key, value] : entries) into.set(key, value);
    return entries.size();
}

}  // namespace

LegacyIdentityMigration::Digests LegacyIdentityMigration::configuredDigests() {
    // Filled by position: folder and suite first, bundle second. Both must be lowercase hex, since
    // `legacyName` compares them as text.
    return Digests{ORVEL_LEGACY_FOLDER_DIGEST, ORVEL_LEGACY_BUNDLE_DIGEST};
}

LegacyIdentityMigration::Environment LegacyIdentityMigration::Environment::system(
    runtime::SettingsStore& sharedSuite, const std::optional<std::filesystem::path>& applicationDataFolder) {
    Environment environment;
    environment.applicationSupport = runtime::Paths::dataHome();
    environment.preferences = runtime::SettingsDomains::folder();
    environment.digests = configuredDigests();
    environment.bundleIdentifier = runtime::ProcessIdentity::bundleIdentifier();
    // Only whether a folder was given matters here; its path is not used, as the search runs in
    // the data home.
    environment.ownsUserData = applicationDataFolder.has_value();
    // Holds a reference, so the store must outlive this environment.
    environment.sharedSuite = [&sharedSuite]() -> runtime::SettingsStore* { return &sharedSuite; };
    return environment;
}

std::string LegacyIdentityMigration::sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An OpenSSL failure gives an empty string instead of a digest.
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    hex.reserve(length * 2);
    // Two digits and the terminating null. The zero padding in "%02x" keeps byte 10 as "0a", so 32
    // bytes always give 64 digits.
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

std::optional<std::string> LegacyIdentityMigration::legacyName(const std::vector<std::string>& candidates,
                                                               const std::string& digest) {
    for (const auto& candidate : candidates) {
        if (sha256Hex(candidate) == digest) return candidate;
    }
    return std::nullopt;
}

runtime::SettingsDictionary LegacyIdentityMigration::keysToAdopt(
    const std::optional<runtime::SettingsDictionary>& legacy,
    const std::optional<runtime::SettingsDictionary>& current) {
    runtime::SettingsDictionary result;
    if (!legacy) return result;
    for (const auto& [key, value] : *legacy) {
        // The flag describes the domain it stands in. Carried over, it could end the migration
        // even after the folder step had failed.
        if (key == kMigratedKey) continue;
        // The current value wins: with {a: 1, b: 2} earlier and {b: 3} now, only a: 1 is adopted.
        // With no current domain, everything but the flag is.
        if (current && current->count(key) != 0) continue;
        result.emplace(key, value);
    }
    return result;
}

std::vector<std::string> LegacyIdentityMigration::preferenceDomains(const fs::path& preferences,
                                                                    const FileManaging& fileManager) {
    std::vector<std::string> domains;
    const std::string suffix = runtime::SettingsDomains::fileSuffix();
    for (const auto& name : fileManager.contentsOfDirectory(preferences).value_or(std::vector<std::string>{})) {
        // The strict size test keeps the subtraction from wrapping below zero and drops a file
        // named by the suffix alone, which would give an empty domain name.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            domains.push_back(name.substr(0, name.size() - suffix.size()));
        }
    }
    return domains;
}

LegacyIdentityMigration::ContainerOutcome LegacyIdentityMigration::migrateContainer(const fs::path& applicationSupport,
                                                                                    const std::string& newName,
                                                                                    const std::string& legacyDigest,
                                                                                    FileManaging& fileManager) {
    using Kind = ContainerOutcome::Kind;
    const auto names = fileManager.contentsOfDirectory(applicationSupport).value_or(std::vector<std::string>{});
    const auto earlier = legacyName(names, legacyDigest);
    if (!earlier) return {Kind::nothingToMove, {}};

    const fs::path from = applicationSupport / *earlier;
    const fs::path to = applicationSupport / newName;
    if (fileManager.fileExists(to)) {
        // A folder we cannot list (or a plain file in its place) counts as holding data.
        const auto contents = fileManager.contentsOfDirectory(to);
        if (!contents) return {Kind::bothHoldData, {}};
        for (const auto& name : *contents) {
            if (name != kFinderMetadata) return {Kind::bothHoldData, {}};
        }
        // Reached only when the folder is empty or holds just the Finder's file. It is cleared
        // away so that the move finds its target name free.
        if (const auto error = fileManager.removeItem(to)) {
            return {Kind::failed, "the empty new directory could not be removed: " + *error};
        }
    }
    if (const auto error = fileManager.moveItem(from, to)) return {Kind::failed, *error};
    return {Kind::moved, {}};
}

void LegacyIdentityMigration::runIfNeeded(runtime::SettingsStore& defaults, FileManaging& fileManager,
                                          const Environment& environment) {
    using Kind = ContainerOutcome::Kind;
    // Checked before anything is read or written, so a process without the user's data leaves no
    // trace, not even the flag.
    if (!environment.ownsUserData) return;
    if (preferences::SettingsKeys::boolValue(defaults, kMigratedKey)) return;

    const ContainerOutcome outcome = migrateContainer(environment.applicationSupport, kDataFolderName,
                                                      environment.digests.folderAndSuite, fileManager);
    switch (outcome.kind) {
        case Kind::moved: logger().notice(std::string("earlier data directory renamed to ") + kDataFolderName); break;
        case Kind::nothingToMove: break;
        case Kind::bothHoldData:
            logger().error("an earlier data directory and the current one both hold data; neither was touched");
            break;
        case Kind::failed: logger().error("the earlier data directory could not be renamed: " + outcome.reason); break;
    }

    const auto domains = preferenceDomains(environment.preferences, fileManager);
    const std::string preferences = environment.preferences.string();

    std::size_t applicationCount = 0;
    // Without an identifier there is no current domain to compare with, so the application's
    // earlier settings stay where they are.
    if (environment.bundleIdentifier) {
        if (const auto earlier = legacyName(domains, environment.digests.bundle)) {
            applicationCount =
                adopt(keysToAdopt(runtime::SettingsDomains::readDomain(preferences, *earlier),
                                  runtime::SettingsDomains::readDomain(preferences, *environment.bundleIdentifier)),
                      defaults);
        }
    }

    std::size_t suiteCount = 0;
    // The earlier suite shared its name with the data folder, hence the same digest, here tried on
    // settings domains instead of folders.
    if (const auto earlier = legacyName(domains, environment.digests.folderAndSuite)) {
        // Both an unset function and a null store skip the suite; neither keeps the flag from
        // being set below.
        if (runtime::SettingsStore* suite = environment.sharedSuite ? environment.sharedSuite() : nullptr) {
            suiteCount =
                adopt(keysToAdopt(runtime::SettingsDomains::readDomain(preferences, *earlier),
                                  runtime::SettingsDomains::readDomain(preferences, runtime::kSharedSuiteIdentifier)),
                      *suite);
        }
    }

    if (const std::size_t total = applicationCount + suiteCount; total >= 1) {
        logger().notice(std::to_string(total) + " earlier settings adopted");
    }
    // After a conflict or a failure the whole migration runs again at the next launch.
    if (outcome.kind == Kind::moved || outcome.kind == Kind::nothingToMove) defaults.set(kMigratedKey, true);
}

}  // namespace orvel::launch
