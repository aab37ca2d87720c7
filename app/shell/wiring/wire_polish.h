// The polish pipeline as the application runs it: built once over the engine and the system
// dictionary, history and lexicon readers, and handed to dictation control, the audio import, the
// launch recovery and retranscribe as one threaded polisher.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/self_healing_engine_client.h"
#include "app/history/polish_request_log.h"
#include "app/lexicon/system_lexicon.h"
#include "app/polish/outcome/polish_outcome.h"
#include "app/polish/polish_composition.h"
#include "app/polish/threaded_text_polisher.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::shell {

struct PolishWiring {
    polish::PolishComposition::Built built;
    std::shared_ptr<polish::TextPolisher> polisher;
    std::shared_ptr<polish::ThreadedTextPolisher> threaded;  // the same polisher, for streamed sentences
    // The frontmost-application polish switch, shared by the pipeline and the controller.
    std::function<bool()> isPolishEnabled;

    // `lexicon` answers the preparation's word questions; `requests` is where each polish request is
    // parked for the history writers; `applicationDataFolder` holds the dictionary and the taught
    // spellings the preparation reads (none in a tool or test: neither is read).
    static PolishWiring make(runtime::Executor& main, std::shared_ptr<engineclient::EngineClient> client,
                             std::shared_ptr<engineclient::SelfHealingEngineClient> selfHealing,
                             std::function<std::optional<std::string>()> frontmostBundleID,
                             std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                             std::shared_ptr<history::PolishRequestLog> requests, runtime::DeliveryLogWriter log,
                             runtime::BackgroundRunner background, runtime::SettingsStore& defaults,
                             runtime::SettingsStore& sharedSuite,
                             std::optional<std::filesystem::path> applicationDataFolder);
};

}  // namespace orvel::shell
