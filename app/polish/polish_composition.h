// Builds the polish pipeline with its system collaborators: the engine's chat route behind the router,
// the prompt source over the shared settings, the preparation chain with the dictionary and history,
// the evaluation, repairs and layout. The shell and the review tool use it; tests build their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/http_transport.h"
#include "app/history/polish_request_log.h"
#include "app/polish/polish_pipeline.h"
#include "app/polish/polish_skip_rules.h"
#include "app/polish/whole_dictation_layout.h"
#include "app/runtime/settings_store.h"

namespace orvel::polish {

// Whether the engine at `port` says it has a polish backend ("polish_available" of its health reply).
bool enginePolishBackendPresent(engineclient::HttpTransport& transport, int port);

struct PolishComposition {
    // The preparation's sources (unset word tests answer false), and what the engine router, the
    // prompt and the pipeline take.
    struct Inputs : PreparationSources {
        runtime::SettingsStore* standard = nullptr;  // the application's domain
        runtime::SettingsStore* shared = nullptr;    // "com.orvelapp.orvel"
        std::shared_ptr<PolishModelCompleting> engine;
        std::function<bool()> engineHasPolishBackend;
        std::function<std::optional<std::string>()> frontmostBundleID;
        // Whether the text being polished goes into a password field: no model is asked then, and
        // the preparation and the pipeline log nothing (their lines quote the text).
        std::function<bool()> intoPasswordField;
        std::function<AppleAvailability()> appleAvailability = [] {
            return AppleFoundationPolishAvailability::current();
        };
        LaterCleanupPasses passes = LaterCleanupPasses::system();
        runtime::DeliveryLogWriter log;
        // Where each request and its result are parked for the history writer; none: not recorded.
        std::shared_ptr<history::PolishRequestLog> requestLog;
    };
    struct Built {
        std::shared_ptr<PolishTextPreparer> preparer;
        std::shared_ptr<PolishEngineRouter> router;
        std::shared_ptr<PolishPromptSource> prompt;
        std::shared_ptr<PolishPipeline> pipeline;
    };
    static Built build(Inputs inputs);
};

}  // namespace orvel::polish
