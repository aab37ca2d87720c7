#include "app/shell/wiring/wire_history.h"

namespace orvel {

HistoryWiring HistoryWiring::make(Executor& main, const DeliveryLogWriter& log) {
    HistoryWiring history;
    history.store = history::DictationHistoryWriter::openDefaultStore();
    history.polishRequests = std::make_shared<history::PolishRequestLog>();
    const auto sharedStore = [store = history.store] { return store; };
    constexpr const char* kNoStore = "history: store container FAILED to open — dictations will NOT be filed until relaunch";
    history::DictationHistoryWriter::Options dictationOptions;
    dictationOptions.makeContainer = sharedStore;
    dictationOptions.budgetSweepDelay = history::DictationHistoryWriter::kApplicationBudgetSweepDelay;
    dictationOptions.executor = &main;
    dictationOptions.polishLog = history.polishRequests;
    history.dictations = std::make_shared<history::DictationHistoryWriter>(dictationOptions);
    if (!history.dictations->hasStore()) log(kNoStore);
    history::DictationHistoryWriter::Options importOptions;
    importOptions.makeContainer = sharedStore;
    importOptions.executor = &main;
    importOptions.polishLog = history.polishRequests;
    history.imports = std::make_shared<history::DictationHistoryWriter>(importOptions);
    if (!history.imports->hasStore()) log(kNoStore);
    return history;
}

std::shared_ptr<history::DictationHistoryWriter> HistoryWiring::writerOver(
    std::shared_ptr<history::HistoryStoreContainer> store, std::shared_ptr<history::PolishRequestLog> polishRequests) {
    history::DictationHistoryWriter::Options options;
    options.makeContainer = [store = std::move(store)] { return store; };
    options.polishLog = std::move(polishRequests);
    return std::make_shared<history::DictationHistoryWriter>(options);
}

}  // namespace orvel
