// The recogniser bias source: at the key press it snapshots the dictionary (vocabulary in usage order,
// recently added words, pinned words) and starts the recording-context capture; when a transcription
// needs its prompt it waits for the context until 3.5 s after the press and composes the prompt over
// the whole dictionary (whole-file) or the recently added words (stream start). Between dictations it
// keeps the vocabulary's usage counts current from the history, filling them in the background so a
// key press never waits for a history scan. Main executor only; background jobs hand back results there.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dynamic_context_composer.h"
#include "app/screenreading/recording_context.h"
#include "app/dictionary/vocabulary_usage_order.h"
#include "app/history/history_store.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"

namespace orvel::dictionary {

// What dictation control sees of the bias source.
class DictationBiasSource {
public:
    using PromptCompletion = std::function<void(std::optional<std::string>)>;
    virtual ~DictationBiasSource() = default;
    virtual void beginContextCapture() = 0;
    virtual void cancelContextCapture() = 0;
    virtual void composeWholeDictionaryAwaitingContext(PromptCompletion completion) = 0;
    virtual void composeFreshWordsAwaitingContext(PromptCompletion completion) = 0;
    virtual const std::optional<std::string>& lastComposedBiasPrompt() const = 0;
    virtual std::optional<std::string> composeBiasPrompt() = 0;
};

struct ContextCaptureWait {
    // Calls back true when every task ended before the deadline, false when the deadline came first.
    // With no tasks, true at once.
    static void settled(const screenreading::CaptureTasks& tasks, runtime::SteadyTime deadline, runtime::Executor& main,
                        std::function<void(bool)> completion);
};

struct ScreenBiasText {
    // The recognised lines after "\nWindow Content:\n", trimmed; none when absent, empty or
    // "No text detected via OCR".
    static std::optional<std::string> content(const std::optional<std::string>& screenText);
};

// Ten German office and tenancy nouns for the built-in tier.
const std::vector<std::string>& builtInBiasTerms();

class DictionaryBiasSource final : public DictationBiasSource,
                                   public std::enable_shared_from_this<DictionaryBiasSource> {
public:
    using CaptureStarter = screenreading::CaptureStarter;
    static constexpr std::chrono::milliseconds kContextWaitLimit{3500};

    struct Dependencies {
        runtime::Executor* mainExecutor = nullptr;
        std::shared_ptr<history::HistoryStore> history;
        // The dictionary store; none when it could not be opened (or in a test process).
        std::shared_ptr<DictionaryStore> store;
        // Opens the store again; asked at a key press while `store` is none or read-only, so a store
        // that a full disk kept from being written is taken up again once it can be. Empty: never.
        std::function<std::shared_ptr<DictionaryStore>()> reopenStore;
        CaptureStarter captureStarter;     // empty: no capture
        runtime::BackgroundRunner runner;  // for the usage fill and the new-word count
        runtime::DeliveryLogWriter deliveryLog;
    };

    // The prewarm delay: none starts no prewarm; zero or less prewarms on the next turn.
    static std::shared_ptr<DictionaryBiasSource> make(Dependencies dependencies,
                                                      std::optional<std::chrono::nanoseconds> prewarmAfter);
    // The store as every opener opens it, in the application's data folder: none without one (a tool
    // or test process), or when opening fails (logged).
    static std::shared_ptr<DictionaryStore> openContainer(
        const std::optional<std::filesystem::path>& applicationDataFolder, const runtime::Logger& logger);
    // The store at `file`: for writing, else (a full disk, a read-only folder) for reading only, so the
    // rules and vocabulary still apply; none when it cannot even be read (logged).
    static std::shared_ptr<DictionaryStore> openContainerAt(const std::filesystem::path& file,
                                                            const runtime::Logger& logger);

    void beginContextCapture() override;
    void cancelContextCapture() override;
    void composeWholeDictionaryAwaitingContext(PromptCompletion completion) override;
    void composeFreshWordsAwaitingContext(PromptCompletion completion) override;
    const std::optional<std::string>& lastComposedBiasPrompt() const override { return lastComposedBiasPrompt_; }
    std::optional<std::string> composeBiasPrompt() override;

    // Fills the cold usage cache from the whole history in the background; `done` runs on the main
    // executor once the fill has been handed back (or at once when nothing is started).
    void prewarmUsageOrder(std::function<void()> done = {});

    const VocabularyUsageCache& usageCache() const { return usageCache_; }
    bool isUsagePrewarmInFlight() const { return usagePrewarmInFlight_; }
    bool isNewWordCountInFlight() const { return newWordCountInFlight_; }
    const std::vector<std::string>& pressTimeVocabulary() const { return pressTimeVocabulary_; }
    const std::vector<std::string>& pressTimeFresh() const { return pressTimeFresh_; }
    const std::vector<std::string>& pressTimePinned() const { return pressTimePinned_; }
    const screenreading::RecordingContextSnapshotStore& contextStore() const { return *contextStore_; }

private:
    explicit DictionaryBiasSource(Dependencies dependencies);
    void composeAwaitingContext(bool wholeDictionary, PromptCompletion completion);
    void reopenStoreIfReadOnly();
    std::optional<std::string> compose(const std::optional<std::string>& contextText, bool wholeDictionary);
    std::pair<std::vector<std::string>, std::vector<std::string>> orderedByUsage(
        const std::vector<VocabularyUsageOrder::Entry>& entries);
    void startUsagePrewarm(const std::vector<std::string>& words, std::function<void()> done = {});
    void countNewWordsInBackground();
    static VocabularyUsageCache::PageReader pageReader(std::shared_ptr<history::HistoryStore> history);

    runtime::Logger logger_;
    Dependencies deps_;
    VocabularyUsageCache usageCache_;
    bool usagePrewarmInFlight_ = false;
    bool newWordCountInFlight_ = false;
    std::shared_ptr<screenreading::RecordingContextSnapshotStore> contextStore_;
    screenreading::CaptureTasks captureTasks_;
    std::optional<std::string> lastComposedBiasPrompt_;
    std::vector<std::string> pressTimeVocabulary_;
    std::vector<std::string> pressTimePinned_;
    std::vector<std::string> pressTimeFresh_;
    std::optional<runtime::SteadyTime> captureStartedAt_;
    bool contextWaitGaveUp_ = false;
    // What the logs were last told, so repeated compositions do not repeat lines. The application
    // makes one source for its whole run.
    DynamicContextComposer composer_;
    std::optional<BiasOccupancy> lastLoggedOccupancy_;
    std::set<std::string> lastLoggedDrops_;
};

}  // namespace orvel::dictionary
