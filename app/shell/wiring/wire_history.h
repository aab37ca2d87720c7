// The root's history: one connection to the store, the dictations' writer (sweeping the audio
// budget 2 s after a burst of filings) and the import's, both filing on the main executor only, and
// the record of the last polish request that the polish pipeline fills and the writers attach.
#pragma once

#include <memory>

#include "app/history/dictation_history_writer.h"
#include "app/history/polish_request_log.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"
#include "app/runtime/settings_store.h"

namespace orvel::shell {

struct HistoryWiring {
    // The one connection to the history store that every writer of this process files through.
    std::shared_ptr<history::HistoryStoreContainer> store;
    std::shared_ptr<history::DictationHistoryWriter> dictations;
    std::shared_ptr<history::DictationHistoryWriter> imports;
    std::shared_ptr<history::PolishRequestLog> polishRequests;
    // The retention choice every writer sweeps by: the one stored in the application's settings.
    history::DictationHistoryWriter::RetentionSource retention;

    // The writers tell each filing on `notifications`, which outlives them.
    static HistoryWiring make(runtime::Executor& main, const runtime::DeliveryLogWriter& log,
                              std::shared_ptr<const runtime::SettingsStore> defaults,
                              runtime::NotificationCenter& notifications,
                              std::optional<std::filesystem::path> applicationDataFolder);
    // A writer of its own over that connection (the backlog question's).
    static std::shared_ptr<history::DictationHistoryWriter> writerOver(
        std::shared_ptr<history::HistoryStoreContainer> store,
        std::shared_ptr<history::PolishRequestLog> polishRequests,
        history::DictationHistoryWriter::RetentionSource retention, runtime::NotificationCenter& notifications);
};

}  // namespace orvel::shell
