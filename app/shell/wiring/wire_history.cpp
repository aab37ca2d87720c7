/*
 * Opens the history store once and builds two writers over it, one for dictations and one for
 * imports, which share a polish log, a retention source and a notification center. The dictations'
 * factory can open the store again after a failed launch, while the imports' factory only hands
 * back what the launch got. writerOver builds a further writer from the pieces its caller passes
 * in and leaves the executor option at its default.
 */
#include "app/shell/wiring/wire_history.h"

namespace orvel::shell {

HistoryWiring HistoryWiring::make(runtime::Executor& main, const runtime::DeliveryLogWriter& log,
                                  std::shared_ptr<const runtime::SettingsStore> defaults,
                                  runtime::NotificationCenter& notifications,
                                  std::optional<std::filesystem::path> applicationDataFolder) {
    HistoryWiring history;
    history.store = history::DictationHistoryWriter::openDefaultStore(applicationDataFolder);
    history.polishRequests = std::make_shared<history::PolishRequestLog>();
    history.retention = history::DictationHistoryWriter::storedRetention(std::move(defaults));
    // Captures the pointer as it is now: if the open above failed, this keeps returning null even
    // after the dictations' factory has opened a store.
    const auto sharedStore = [store = history.store] { return store; };
    constexpr const char* kNoStore =
        "history: store container FAILED to open — dictations will NOT be filed until relaunch";
    history::DictationHistoryWriter::Options dictationOptions;
    // A store the launch could not open (its schema write refused on a full disk) is opened again
    // when a dictation is filed.
    dictationOptions.makeContainer = [store = history.store, applicationDataFolder]() mutable {
        // The lambda is mutable so that a store opened late stays in its capture and later calls
        // reuse it; history.store is not updated.
        if (!store) store = history::DictationHistoryWriter::openDefaultStore(applicationDataFolder);
        return store;
    };
    dictationOptions.keepUnfiled = true;
    dictationOptions.spareFolder = history::AudioRecordingStore::spareDirectory();
    dictationOptions.budgetSweepDelay = history::DictationHistoryWriter::kApplicationBudgetSweepDelay;
    dictationOptions.executor = &main;
    dictationOptions.polishLog = history.polishRequests;
    dictationOptions.retention = history.retention;
    dictationOptions.notifications = &notifications;
    history.dictations = std::make_shared<history::DictationHistoryWriter>(dictationOptions);
    history::DictationHistoryWriter::Options importOptions;
    importOptions.makeContainer = sharedStore;
    importOptions.executor = &main;
    importOptions.polishLog = history.polishRequests;
    importOptions.retention = history.retention;
    importOptions.notifications = &notifications;
    history.imports = std::make_shared<history::DictationHistoryWriter>(importOptions);
    // The imports' factory can only return the store opened above, so this tests the launch's own
    // open.
    if (!history.imports->hasStore()) log(kNoStore);
    return history;
}

std::shared_ptr<history::DictationHistoryWriter> HistoryWiring::writerOver(
    std::shared_ptr<history::HistoryStoreContainer> store, std::shared_ptr<history::PolishRequestLog> polishRequests,
    history::DictationHistoryWriter::RetentionSource retention, runtime::NotificationCenter& notifications) {
    history::DictationHistoryWriter::Options options;
    options.notifications = &notifications;
    options.makeContainer = [store = std::move(store)] { return store; };
    options.polishLog = std::move(polishRequests);
    options.retention = std::move(retention);
    return std::make_shared<history::DictationHistoryWriter>(options);
}

}  // namespace orvel::shell
