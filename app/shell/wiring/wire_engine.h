// The engine's reach into dictation control: the key-press warm-up (after the start cue, so the
// cue is not slowed) and the local-compute meter over the engine process the lifecycle manager has.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/engineclient/local_compute.h"
#include "app/engineclient/engine_client.h"
#include "app/engineclient/engine_lifecycle_manager.h"
#include "app/engineclient/local_compute.h"
#include "app/polish/polish_engines.h"
#include "app/polish/polish_prompts.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"

namespace orvel::shell {

struct EngineWiring {
    // Once the start cue has played: the engine warm-up, then the polish router's dictation start.
    static std::function<void()> keyPressWarmUp(std::shared_ptr<engineclient::EngineClient> client,
                                                std::shared_ptr<polish::PolishEngineRouter> router,
                                                std::shared_ptr<polish::PolishPromptProviding> prompt,
                                                runtime::Executor& main, const runtime::SettingsStore& defaults);
    // The meter's samples go to the data folder's ledger; the engine's pid comes from the manager.
    static std::shared_ptr<engineclient::LocalComputeRecording> localCompute(
        const std::filesystem::path& dataFolder, std::weak_ptr<engineclient::EngineLifecycleManager> lifecycle);
};

}  // namespace orvel::shell
