// The settings store in place of user defaults. Two domains are used: the application domain
// "com.orvelapp.orvel.shell" and the shared suite "com.orvelapp.orvel". Reads see stored values
// first, then registered defaults (which never override a stored value), else nothing: each reader
// supplies its own fallback. FileSettingsStore keeps one JSON file per domain under
// $XDG_CONFIG_HOME/orvel/ ("<domain>.json"), written atomically; InMemorySettingsStore is for tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvel::runtime {

struct SettingsValue;
using SettingsArray = std::vector<SettingsValue>;
using SettingsDictionary = std::map<std::string, SettingsValue>;
using SettingsData = std::vector<std::uint8_t>;

struct SettingsValue {
    std::variant<bool, std::int64_t, double, std::string, SettingsData, SettingsArray, SettingsDictionary> value;

    SettingsValue() : value(false) {}
    SettingsValue(bool v) : value(v) {}
    SettingsValue(int v) : value(static_cast<std::int64_t>(v)) {}
    SettingsValue(std::int64_t v) : value(v) {}
    SettingsValue(double v) : value(v) {}
    SettingsValue(const char* v) : value(std::string(v)) {}
    SettingsValue(std::string v) : value(std::move(v)) {}
    SettingsValue(SettingsData v) : value(std::move(v)) {}
    SettingsValue(SettingsArray v) : value(std::move(v)) {}
    SettingsValue(SettingsDictionary v) : value(std::move(v)) {}

    bool operator==(const SettingsValue& other) const { return value == other.value; }

    // Typed views with the usual user-defaults coercions (numbers <-> bool, numeric strings).
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInt() const;
    std::optional<double> asDouble() const;
    std::optional<std::string> asString() const;
    std::optional<SettingsData> asData() const;
    const SettingsArray* asArray() const;
    const SettingsDictionary* asDictionary() const;
};

// What a change did: stored (for a file store, the file on disk holds it), or not, with the system's
// words; a change that was not written still holds in memory for this run.
struct SettingsWrite {
    std::string failure;
    explicit operator bool() const { return failure.empty(); }
};

class SettingsStore {
public:
    using Observer = std::function<void(const std::string& key)>;
    virtual ~SettingsStore() = default;

    // The store's domain name ("com.orvelapp.orvel.shell" for the application's standard store).
    virtual std::string domain() const = 0;

    // Stored value, else registered default, else nothing.
    virtual std::optional<SettingsValue> object(const std::string& key) const = 0;
    virtual SettingsWrite set(const std::string& key, const SettingsValue& value) = 0;
    virtual SettingsWrite remove(const std::string& key) = 0;
    // Registered defaults live in memory only and never override stored values.
    virtual void registerDefaults(const SettingsDictionary& defaults) = 0;
    // Whether a value is stored (not merely registered).
    virtual bool hasStoredValue(const std::string& key) const = 0;
    // Stored values only (the persistent domain).
    virtual SettingsDictionary storedValues() const = 0;
    // Observers run on the thread that changed the value. Returns a token for removeObserver.
    virtual std::uint64_t addObserver(Observer observer) = 0;
    virtual void removeObserver(std::uint64_t token) = 0;
    // Told, on the writing thread, of each change that could not be written (the system's words); a
    // store that cannot fail never tells.
    using WriteFailureObserver = std::function<void(const std::string& key, const std::string& failure)>;
    virtual std::uint64_t addWriteFailureObserver(WriteFailureObserver) { return 0; }
    virtual void removeWriteFailureObserver(std::uint64_t) {}
    // The store's file when it is there but cannot be read (a folder in its place, no permission): the
    // process then runs on the defaults and no change is written. None for a store without a file.
    virtual std::optional<std::filesystem::path> unreadableFile() const { return std::nullopt; }

    // Typed reads; empty when absent or of a kind that does not convert.
    std::optional<bool> boolValue(const std::string& key) const;
    std::optional<std::int64_t> intValue(const std::string& key) const;
    std::optional<double> doubleValue(const std::string& key) const;
    std::optional<std::string> stringValue(const std::string& key) const;
    std::optional<SettingsData> dataValue(const std::string& key) const;
    std::optional<SettingsArray> arrayValue(const std::string& key) const;
    std::optional<SettingsDictionary> dictionaryValue(const std::string& key) const;
    // Reads with the reader's own fallback (user-defaults style: absent bool is false, etc.).
    bool boolOr(const std::string& key, bool fallback) const { return boolValue(key).value_or(fallback); }
    std::int64_t intOr(const std::string& key, std::int64_t fallback) const { return intValue(key).value_or(fallback); }
    double doubleOr(const std::string& key, double fallback) const { return doubleValue(key).value_or(fallback); }
    std::string stringOr(const std::string& key, const std::string& fallback) const {
        return stringValue(key).value_or(fallback);
    }
};

class InMemorySettingsStore final : public SettingsStore {
public:
    explicit InMemorySettingsStore(std::string domain = "com.orvelapp.orvel.shell");
    std::string domain() const override;
    std::optional<SettingsValue> object(const std::string& key) const override;
    SettingsWrite set(const std::string& key, const SettingsValue& value) override;
    SettingsWrite remove(const std::string& key) override;
    void registerDefaults(const SettingsDictionary& defaults) override;
    bool hasStoredValue(const std::string& key) const override;
    SettingsDictionary storedValues() const override;
    std::uint64_t addObserver(Observer observer) override;
    void removeObserver(std::uint64_t token) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Persistent domains as files: "<folder>/<domain><suffix>" (suffix ".json").
class FileSettingsStore final : public SettingsStore {
public:
    // folder defaults to SettingsDomains::folder().
    explicit FileSettingsStore(std::string domain, std::optional<std::string> folder = std::nullopt);
    std::string domain() const override;
    std::optional<SettingsValue> object(const std::string& key) const override;
    SettingsWrite set(const std::string& key, const SettingsValue& value) override;
    SettingsWrite remove(const std::string& key) override;
    void registerDefaults(const SettingsDictionary& defaults) override;
    bool hasStoredValue(const std::string& key) const override;
    SettingsDictionary storedValues() const override;
    std::uint64_t addObserver(Observer observer) override;
    void removeObserver(std::uint64_t token) override;
    std::uint64_t addWriteFailureObserver(WriteFailureObserver observer) override;
    void removeWriteFailureObserver(std::uint64_t token) override;
    std::optional<std::filesystem::path> unreadableFile() const override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Whole persistent domains on disk (the settings folder plays the role of "Preferences").
struct SettingsDomains {
    static std::string folder();      // $XDG_CONFIG_HOME/orvel
    static const char* fileSuffix();  // ".json"
    static std::vector<std::string> domainNames(const std::string& folder);
    static std::optional<SettingsDictionary> readDomain(const std::string& folder, const std::string& domain);
    static bool writeDomain(const std::string& folder, const std::string& domain, const SettingsDictionary& values);
};

// The process's settings files: only the composition root and the review commands' mains ask for
// them, and pass them on; a test hands its own stores to what it builds, or works on these files in
// its scratch settings folder.
struct Settings {
    static SettingsStore& standard();  // "com.orvelapp.orvel.shell"
    static SettingsStore& shared();    // "com.orvelapp.orvel"
};

}  // namespace orvel::runtime
