/*
 * Defers the engine and polish warm-up until the start cue is over, and builds a compute recorder
 * that asks the lifecycle manager for the engine's pid at the time of use.
 */
#include "app/shell/wiring/wire_engine.h"

#include "app/audio/dictation_sound.h"
#include "app/polish/polish_prompts.h"

namespace orvel::shell {

std::function<void()> EngineWiring::keyPressWarmUp(std::shared_ptr<engineclient::EngineClient> client,
                                                   std::shared_ptr<polish::PolishEngineRouter> router,
                                                   std::shared_ptr<polish::PolishPromptProviding> prompt,
                                                   runtime::Executor& main, const runtime::SettingsStore& defaults) {
    // The closure keeps bare pointers to the executor and the settings, so both must outlive it.
    runtime::Executor* executor = &main;
    const runtime::SettingsStore* settings = &defaults;
    return [client, router, prompt, executor, settings] {
        audio::StartCueQuiet::afterCue(
            [client, router, prompt] {
                client->warmUp();
                // The system message is built only now, not when the closure is made; lacking a
                // router or a prompt, only the engine is warmed.
                if (router && prompt) router->beginDictation(prompt->systemMessage());
            },
            *executor, *settings);
    };
}

std::shared_ptr<engineclient::LocalComputeRecording> EngineWiring::localCompute(
    const std::filesystem::path& dataFolder, std::weak_ptr<engineclient::EngineLifecycleManager> lifecycle) {
    auto ledger = std::make_shared<engineclient::LocalComputeLedger>(dataFolder);
    return std::make_shared<engineclient::LocalComputeRecorder>(ledger, [lifecycle]() -> std::optional<std::int32_t> {
        auto manager = lifecycle.lock();
        // A manager that is gone gives no pid.
        return manager ? manager->enginePID() : std::nullopt;
    });
}

}  // namespace orvel::shell
