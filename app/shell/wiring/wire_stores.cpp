/*
 * Derives the paths of the stores from two roots and opens the history reader on one of them. The
 * data folder has to be settled first, since the history, dictionary and learning paths are built
 * from it.
 */
#include "app/shell/wiring/wire_stores.h"

#include "app/dictionary/dictionary_store.h"
#include "app/history/history_data_folder.h"
#include "app/learning/kept_corrections_file.h"
#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/punctuation_edit_log.h"
#include "app/learning/taught_spellings.h"
#include "app/runtime/app_support_location.h"

namespace orvel::shell {

StoreWiring StoreWiring::make(std::optional<std::filesystem::path> dataFolder) {
    StoreWiring stores;
    stores.dataFolder = dataFolder ? std::move(*dataFolder) : runtime::AppSupportLocation::containerURL();
    stores.applicationDataFolder = runtime::AppSupportLocation::applicationDataFolder();
    stores.historyFile = stores.dataFolder / history::HistoryDataFolder::kStoreFileName;
    stores.history = std::make_shared<history::SQLiteHistoryStore>(stores.historyFile);
    stores.dictionaryStore = dictionary::DictionaryStoreLocation::storeURL(stores.dataFolder);
    stores.keptCorrections = stores.dataFolder / learning::KeptCorrectionsFile::kFileName;
    stores.learnerDiagnostics = learning::LearnerDiagnosticsLog::url(stores.dataFolder);
    stores.punctuationEdits = learning::PunctuationEditLog::url(stores.dataFolder);
    // Built from the application's own folder, not from `dataFolder`: passing a scratch folder to
    // make moves the other files there but leaves this path where it was.
    stores.taughtSpellings = learning::TaughtSpellings::liveURL(stores.applicationDataFolder);
    return stores;
}

}  // namespace orvel::shell
