// Dictations a quit cut short: their audio was staged before it went to the engine, and the next
// launch transcribes each staged file through the audio import so it lands in History. A small
// per-file failure memory keeps a file that fails every launch from being retried for ever.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dictation/audio_import_flow.h"
#include "app/history/audio_recording_store.h"
#include "app/history/audio_retention_preference.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

// Failed recovery attempts per staged file name, under "unfinishedRecoveryFailures".
class UnfinishedRecoveryFailures {
public:
    static constexpr const char* kKey = "unfinishedRecoveryFailures";
    static constexpr int kLaunchLimit = 3;

    explicit UnfinishedRecoveryFailures(runtime::SettingsStore& defaults, int limit = kLaunchLimit)
        : defaults_(defaults), limit_(limit) {}

    int limit() const { return limit_; }
    // Read afresh each time; entries that are not integers are dropped.
    std::map<std::string, std::int64_t> counts() const;
    std::int64_t count(const std::filesystem::path& file) const;
    // Forgets every name that is not one of `files`; writes only when something was forgotten.
    void keepOnly(const std::vector<std::filesystem::path>& files);
    void clear(const std::filesystem::path& file);
    // The new count.
    std::int64_t noteFailure(const std::filesystem::path& file);

private:
    void write(const std::map<std::string, std::int64_t>& counts);
    runtime::SettingsStore& defaults_;
    int limit_;
};

class UnfinishedDictationRecovery final : public std::enable_shared_from_this<UnfinishedDictationRecovery> {
public:
    using Outcome = dictation::AudioImportFlow::Outcome;
    static constexpr auto kBusyWait = std::chrono::seconds(15);
    static constexpr int kBusyWaits = 7;
    static constexpr const char* kAnnouncement =
        N_("Orvel transcribed what you were saying when it last quit — it is in History");
    static constexpr const char* kPartlyTypedAnnouncement =
        N_("Orvel quit while typing what you were saying — the end of it is in History, not in the field");

    struct Dependencies {
        runtime::Executor* main = nullptr;
        runtime::SettingsStore* defaults = nullptr;  // the failure memory's home
        std::filesystem::path recordingsFolder;
        // Spare copies of dictations a full or unwritable data folder refused in an earlier run,
        // brought into the staging folder before the listing.
        std::optional<std::filesystem::path> spareRecordingsFolder;
        std::function<history::AudioRetentionPreference()> retention;
        // Runs `then` once the controller's launch engine check has answered.
        std::function<void(std::function<void()>)> whenStartupChecked;
        // One import; the completion runs on the main executor. Never called back when the
        // application is going away, which leaves the rest for the next launch.
        std::function<void(const std::filesystem::path&, std::function<void(Outcome)>)> runImport;
        std::function<void(const std::string&)> announce;
        // The notice of a dictation a quit cut short after typing began, offering to copy the end
        // the field never got; without it, `announce` says the notice alone.
        std::function<void(const std::string& message, const std::string& offered)> announceOffering;
        runtime::DeliveryLogWriter log = runtime::systemDeliveryLogWriter();
    };

    // Sweeps the half-written files of writes a crash cut short, lists the staged files (every one,
    // whatever its age: each is a dictation that never reached History) and, when there are any,
    // starts the recovery and returns at once. Answers the files it will work through.
    static std::vector<std::filesystem::path> start(Dependencies dependencies);

    // The part of `filed` (the whole dictation as History has it) after what `typed` put into the
    // field. The two come from different passes and may differ in a word, in case or punctuation:
    // the words are aligned, and the end starts after the last filed word matched to a typed one,
    // so a doubtful word is copied again rather than left out. All of `filed` when nothing matches.
    static std::string endNotTyped(const std::string& typed, const std::string& filed);

private:
    UnfinishedDictationRecovery(Dependencies dependencies, std::vector<std::filesystem::path> files,
                                history::AudioRetentionPreference retention);
    void next();
    void attempt(const std::filesystem::path& file, int busyWaits);
    void settle(const std::filesystem::path& file, int busyWaits, const Outcome& outcome);
    void finish();
    bool takeBack(const std::filesystem::path& file);
    bool keepsRecordings() const { return retention_ != history::AudioRetentionPreference::off; }

    Dependencies d_;
    history::AudioRecordingStore store_;
    UnfinishedRecoveryFailures failures_;
    std::vector<std::filesystem::path> files_;
    history::AudioRetentionPreference retention_;
    std::size_t index_ = 0;
    int filedCount_ = 0;
    int partlyTypedCount_ = 0;  // of the filed, those a quit cut short after typing began
    std::string untypedEnds_;   // their ends the field never got, oldest first
};

}  // namespace orvel::dictation
