// The data folder and the files of the application's stores, found once by the root and handed to
// every room: the history's reader, the dictionary's store and the learning's files all sit in the
// one folder this process works in (the user's, a review command's or a test's scratch folder).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "app/history/sqlite_history_store.h"

namespace orvel::shell {

struct StoreWiring {
    std::filesystem::path dataFolder;
    // The user's data folder in the application itself: only there are the history written, the
    // dictionary opened for the bias and taught spellings backfilled; none in a tool or test.
    std::optional<std::filesystem::path> applicationDataFolder;
    // The history store's file and its one reader (a read-only connection per call, any thread).
    std::filesystem::path historyFile;
    std::shared_ptr<history::SQLiteHistoryStore> history;
    std::filesystem::path dictionaryStore;
    std::filesystem::path keptCorrections;
    std::filesystem::path learnerDiagnostics;
    std::filesystem::path punctuationEdits;
    // The spellings the user taught, in the user's data folder only; none in a tool or test.
    std::optional<std::filesystem::path> taughtSpellings;

    // The stores in `dataFolder`; none: the folder this process works in.
    static StoreWiring make(std::optional<std::filesystem::path> dataFolder = std::nullopt);
};

}  // namespace orvel::shell
