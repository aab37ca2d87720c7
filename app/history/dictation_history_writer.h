// The only writer of the history store: files every finished dictation as a row with its kept
// recording, files a "failed" row for a recording without text, stages audio still being decoded,
// files the text that finally stayed, and keeps the recordings archive within its retention choice
// and byte backstop (the budget sweep). Used on the main executor only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/history/audio_recording_store.h"
#include "app/history/audio_retention_preference.h"
#include "app/history/dictation_history_recording.h"
#include "app/history/history_store_container.h"
#include "app/history/polish_request_log.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"

namespace orvel::runtime {
class NotificationCenter;
}

namespace orvel::history {

class DictationHistoryWriter final : public DictationHistoryRecording {
public:
    using ContainerFactory = std::function<std::shared_ptr<HistoryStoreContainer>()>;
    using RetentionSource = std::function<AudioRetentionPreference()>;

    // Recordings one sweep must spare: those of the rows filed since the last sweep.
    struct KeptRecordings {
        std::set<runtime::Uuid> ids;
        std::set<std::string> paths;  // standardized file-system paths

        KeptRecordings() = default;
        explicit KeptRecordings(const Transcription& row);
        void formUnion(const KeptRecordings& other);
        bool operator==(const KeptRecordings&) const = default;
    };

    struct Options {
        // None by default: the root hands in the store of the application's data folder.
        ContainerFactory makeContainer = [] { return std::shared_ptr<HistoryStoreContainer>(); };
        std::optional<AudioRecordingStore> audio;  // none: the archive at its standard folder
        RetentionSource retention;                 // none: AudioRetention::defaultChoice()
        runtime::DeliveryLogWriter log = runtime::systemDeliveryLogWriter();
        std::optional<runtime::Seconds> budgetSweepDelay;  // none: the sweep runs at once after a filing
        runtime::Executor* executor = nullptr;             // runs the delayed sweep; required with a delay
        std::shared_ptr<const runtime::Clock> clock;       // none: the executor's clock, else the system clock
        runtime::NotificationCenter* notifications =
            nullptr;                                  // where filings are told; none: nowhere (a tool's writer)
        std::shared_ptr<PolishRequestLog> polishLog;  // none: no request is attached
        // The application's dictation writer: a dictation whose row cannot be filed (a full disk, a
        // folder that cannot be written) is kept in memory and filed as soon as the store takes
        // writes again, retried after each interval on the executor and before every filing.
        bool keepUnfiled = false;
        // Where a kept dictation's audio also goes until it is filed or staged, and a filed row's
        // recording the archive refused until the archive takes it (a folder outside the data
        // folder, such as AudioRecordingStore::spareDirectory()); none: memory only.
        std::optional<std::filesystem::path> spareFolder;
    };

    static constexpr std::int64_t kBackstopBytes = 2'000'000'000;  // decimal 2 GB
    // The application's writer sweeps once, this long after the last filing of a burst; the import
    // writer and the short-lived writers of the settings and the backlog question sweep at once.
    static constexpr runtime::Seconds kApplicationBudgetSweepDelay{2.0};
    static constexpr runtime::Seconds kUnfiledRetryInterval{5.0};

    // The retention choice stored in `settings` (the application's own store), read at each sweep.
    static RetentionSource storedRetention(std::shared_ptr<const runtime::SettingsStore> settings);

    explicit DictationHistoryWriter(Options options);
    ~DictationHistoryWriter() override;

    // The store in the application's data folder; none without one (a tool or test process: nothing
    // is created) or when it cannot be opened (logged).
    static std::shared_ptr<HistoryStoreContainer> openDefaultStore(
        const std::optional<std::filesystem::path>& applicationDataFolder);
    // A store at an explicit file (tools, tests); none when it cannot be opened (logged).
    static std::shared_ptr<HistoryStoreContainer> openStore(const std::filesystem::path& file);

    std::optional<std::filesystem::path> record(const std::string& text, const std::optional<std::string>& enhancedText,
                                                double duration, std::optional<double> transcriptionDuration,
                                                std::optional<double> enhancementDuration,
                                                const std::optional<std::string>& dynamicContext,
                                                std::optional<std::span<const std::uint8_t>> audioData) override;
    std::optional<std::filesystem::path> recordDated(runtime::WallTime recordedAt, const std::string& text,
                                                     const std::optional<std::string>& enhancedText, double duration,
                                                     std::optional<double> transcriptionDuration,
                                                     std::optional<double> enhancementDuration,
                                                     std::optional<std::span<const std::uint8_t>> audioData) override;
    std::optional<runtime::Uuid> lastRecordedRowID() const override { return lastRecordedRowID_; }
    void noteCaptureEndedBeforeRelease() override { captureEndedEarly_ = true; }
    std::optional<std::filesystem::path> recordUnrecognized(
        double duration, const std::optional<std::string>& dynamicContext,
        std::optional<std::span<const std::uint8_t>> audioData) override;
    void recordPasswordField(double duration) override;
    std::optional<std::filesystem::path> stageUnfinishedAudio(std::span<const std::uint8_t> audioData) override;
    void setFinalDeliveredText(const std::string& text, const runtime::Uuid& rowID) override;
    bool lastRecordingKeptUnfiled() const override { return lastKeptUnfiled_; }
    void entrustStagedAudio(const std::filesystem::path& staged) override;
    std::optional<std::string> takeUnfiledNotice() override;

    // What the user is told, once per repair, when the store was found damaged (at open, or by a
    // save while the application runs) and replaced.
    std::optional<std::string> takeStoreRepairNotice();

    // Files the kept dictations, oldest first, while the store takes them; answers how many wait.
    std::size_t fileKeptDictations();
    std::size_t keptUnfiledCount() const { return unfiled_.size(); }
    // Filed rows whose recording the archive refused, kept aside until it takes them.
    std::size_t recordingsKeptAsideCount() const { return aside_.size(); }

    // The recordings budget.
    RecordingTally enforceAudioBudget(AudioRetentionPreference retention);
    RecordingTally recordingUsage() const;
    RecordingTally retentionPreview(AudioRetentionPreference retention, bool includingUnfinished);

    // The recordings a retention choice would delete now, by name, so that carrying the choice out
    // deletes exactly what the user was shown and nothing filed or staged since. The staged audio of
    // dictations this writer staged and that are not settled yet is never part of a plan.
    struct RetentionPlan {
        struct Item {
            std::filesystem::path url;
            std::int64_t bytes = 0;
            std::optional<runtime::Uuid> rowID;  // the row that refers to it; none for staged audio and orphans
        };
        AudioRetentionPreference retention = AudioRetentionPreference::sevenDays;
        std::vector<Item> items;
        RecordingTally tally() const;
    };
    RetentionPlan retentionPlan(AudioRetentionPreference retention, bool includingUnfinished);
    // Deletes the plan's recordings that are still there and clears their rows' references.
    RecordingTally carryOut(const RetentionPlan& plan);

    // A successful save of one new row must raise the row count (-1: the count failed).
    static std::optional<std::string> counterAlarmLine(std::int64_t storeRowsBeforeSave,
                                                       std::int64_t storeRowsAfterSave);

    bool hasStore() const { return container_ != nullptr; }
    const AudioRecordingStore& audio() const { return audio_; }
    const KeptRecordings& keptAwaitingSweep() const { return keptAwaitingSweep_; }

private:
    // A dictation whose row could not be filed: everything needed to file it later.
    struct Unfiled {
        Transcription row;
        std::optional<std::vector<std::uint8_t>> audio;
        std::string description;
        std::optional<std::filesystem::path> staged;  // its staged copy, taken back once filed
        std::optional<std::filesystem::path> spare;   // its copy in the spare folder, while unstaged
    };

    // A filed row's recording that the archive refused (a read-only data folder, say).
    struct AsideRecording {
        runtime::Uuid rowID;
        std::vector<std::uint8_t> audio;
        std::optional<std::filesystem::path> spare;  // its copy in the spare folder
    };

    struct EvictionCandidate {
        TranscriptionRef row;  // none for an orphan file
        std::filesystem::path url;
        std::int64_t bytes = 0;
        runtime::WallTime created;
    };

    std::optional<std::filesystem::path> recordAt(runtime::WallTime at, const std::string& text,
                                                  const std::optional<std::string>& enhancedText, double duration,
                                                  std::optional<double> transcriptionDuration,
                                                  std::optional<double> enhancementDuration,
                                                  const std::optional<std::string>& dynamicContext,
                                                  std::optional<std::span<const std::uint8_t>> audioData);
    std::optional<std::filesystem::path> file(Transcription row, std::optional<std::span<const std::uint8_t>> audioData,
                                              const std::string& description);
    // One row into the store; false (logged, the archive copy taken back) when the save failed.
    bool fileRow(Transcription row, std::optional<std::span<const std::uint8_t>> audioData,
                 const std::string& description, std::optional<std::filesystem::path>& kept);
    // The container to file into: opened again when the launch could not open it.
    bool ensureContainer();
    void keepUnfiled(Transcription row, std::optional<std::span<const std::uint8_t>> audioData,
                     const std::string& description);
    void scheduleUnfiledRetry();
    void keepRecordingAside(const runtime::Uuid& rowID, std::span<const std::uint8_t> audio);
    // The spare copies an earlier run left of recordings its archive refused, taken up to join
    // their rows (at launch).
    void adoptRecordingsKeptAsideEarlier();
    // Archives the recordings kept aside and names them on their rows, oldest first, while the archive
    // takes them.
    void archiveRecordingsKeptAside();
    // A save met a damaged store: it is set aside and replaced (logged, the user told); false when
    // no fresh store could be made.
    bool replaceDamagedStore(const StoreError& error);
    RecordingTally enforceAudioBudget(HistoryEditingContext& context, const KeptRecordings& kept,
                                      std::optional<AudioRetentionPreference> retention);
    struct EvictionOrder {
        std::vector<EvictionCandidate> candidates;
        bool repaired = false;
    };
    // None when the rows could not be read: then every archived file would look unreferenced.
    std::optional<EvictionOrder> evictionOrder(HistoryEditingContext& context, const KeptRecordings& kept,
                                               bool healing);
    // The eviction order with expired recordings moved to the front (see AudioRecordingBudget).
    std::vector<EvictionCandidate> orderedForRetention(std::vector<EvictionCandidate> candidates,
                                                       AudioRetentionPreference retention, runtime::WallTime now) const;
    void scheduleBudgetSweep(runtime::Seconds delay, std::shared_ptr<HistoryEditingContext> context,
                             KeptRecordings kept);
    void postDidAppendRow();
    runtime::WallTime now() const { return clock_->now(); }
    static RecordingTally tally(const std::vector<EvictionCandidate>& candidates, std::size_t count);

    runtime::Logger logger_;
    std::shared_ptr<HistoryStoreContainer> container_;
    AudioRecordingStore audio_;
    RetentionSource retention_;
    bool captureEndedEarly_ = false;  // the next row recorded
    std::optional<runtime::Uuid> lastRecordedRowID_;
    runtime::DeliveryLogWriter log_;
    std::optional<runtime::Seconds> budgetSweepDelay_;
    KeptRecordings keptAwaitingSweep_;
    // Staged audio of this writer's dictations (standardized paths); gone from disk once settled.
    std::set<std::string> stagedInFlight_;
    runtime::TaskHandle pendingBudgetSweep_;
    runtime::Executor* executor_;
    std::shared_ptr<const runtime::Clock> clockHolder_;
    const runtime::Clock* clock_;
    runtime::NotificationCenter* notifications_;
    std::shared_ptr<PolishRequestLog> polishLog_;
    ContainerFactory makeContainer_;
    std::optional<AudioRecordingStore> spare_;
    void takeBackSpare(Unfiled& unfiled);
    bool keepsUnfiled_ = false;
    bool lastKeptUnfiled_ = false;
    std::vector<Unfiled> unfiled_;
    std::vector<AsideRecording> aside_;
    bool toldOfAside_ = false;
    std::optional<std::string> unfiledNotice_;
    std::optional<std::string> repairNotice_;
    std::uint64_t repairsNoted_ = 0;  // the container's repairs this writer has told
    void noteRepair();
    bool toldOfUnfiled_ = false;
    runtime::TaskHandle pendingUnfiledRetry_;
    // A scheduled sweep holds this weakly: a writer released before its sweep runs is not touched.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace orvel::history
