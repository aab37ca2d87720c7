#include "app/shell/wiring/wire_history.h"

namespace orvel {

HistoryWiring HistoryWiring::make(Executor& main, const DeliveryLogWriter& log) {
    HistoryWiring history;
    history.store = history::DictationHistoryWriter::openDefaultStore();
    const auto sharedStore = [store = history.store] { return store; };
    constexpr const char* kNoStore = "history: store container FAILED to open — dictations will NOT be filed until relaunch";
    history::DictationHistoryWriter::Options dictationOptions;
    dictationOptions.makeContainer = sharedStore;
    dictationOptions.budgetSweepDelay = history::DictationHistoryWriter::kApplicationBudgetSweepDelay;
    dictationOptions.executor = &main;
    history.dictations = std::make_shared<history::DictationHistoryWriter>(dictationOptions);
    if (!history.dictations->hasStore()) log(kNoStore);
    history::DictationHistoryWriter::Options importOptions;
    importOptions.makeContainer = sharedStore;
    importOptions.executor = &main;
    history.imports = std::make_shared<history::DictationHistoryWriter>(importOptions);
    if (!history.imports->hasStore()) log(kNoStore);
    return history;
}

std::shared_ptr<history::DictationHistoryWriter> HistoryWiring::writerOver(
    std::shared_ptr<history::HistoryStoreContainer> store) {
    history::DictationHistoryWriter::Options options;
    options.makeContainer = [store = std::move(store)] { return store; };
    return std::make_shared<history::DictationHistoryWriter>(options);
}

}  // namespace orvel
