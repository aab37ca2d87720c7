/*
 * Assembles what starts, checks and talks to the engine, in dependency order: the client first,
 * since the lifecycle manager checks health through it, then the manager, then the self-healing
 * client that takes both. Client and manager get the same port candidates, and one executable path
 * decides which peer and which pid count as the engine. One build value likewise goes to both the
 * engine's environment and the manager's expectation.
 */
#include "app/engineclient/engine_supervision.h"

#include "app/engineclient/engine_bundle_layout.h"
#include "app/runtime/app_support_location.h"

namespace orvel::engineclient {

EngineSupervision EngineSupervision::make(runtime::Executor& mainExecutor, const std::filesystem::path& bundle,
                                          std::shared_ptr<runtime::SettingsStore> defaults,
                                          std::shared_ptr<runtime::SettingsStore> sharedSuite,
                                          std::shared_ptr<HttpTransport> transport, std::vector<int> portCandidates,
                                          runtime::BackgroundRunner background,
                                          std::shared_ptr<EngineProcessSpawning> spawner,
                                          std::shared_ptr<EngineSearchPath> searchPath) {
    const std::filesystem::path interpreter =
        EngineBundleLayout::resourcesFolder(bundle) / EngineBundleLayout::kInterpreter;
    EngineSupervision s;
    s.transport = std::move(transport);
    EngineClient::Options options;
    // Copied, because the same list is moved into the manager's dependencies further down.
    options.portCandidates = portCandidates;
    options.background = background;
    s.client = EngineClient::make(s.transport, std::make_shared<ProcEnginePeerVerifier>(interpreter), options);
    const std::string build = EngineBuildIdentity::value(bundle);

    EngineLifecycleManager::Dependencies deps;
    deps.spawner = spawner ? std::move(spawner)
                           : std::make_shared<EngineProcessSpawner>(mainExecutor, bundle, runtime::Paths::logsFolder(),
                                                                    background);
    deps.healthChecker = s.client;
    // The languages callback holds its own share of `defaults`, so the store outlives this call
    // and is read afresh each time.
    deps.environmentProvider = std::make_shared<EngineEnvironmentProvider>(
        std::move(sharedSuite), defaults, [defaults] { return currentSpokenLanguages(*defaults); }, build,
        [searchPath = searchPath ? std::move(searchPath) : std::make_shared<EngineSearchPath>()] {
            return searchPath->discover();
        },
        background);
    deps.expectedBuildID = build;
    // A pid can be reused by another program, so the terminator gets a check that it runs the
    // bundle's interpreter.
    deps.terminator = std::make_shared<PosixProcessTerminator>(
        [interpreter](std::int32_t pid) { return ProcEnginePeerVerifier::runsExecutable(pid, interpreter); });
    deps.portCandidates = std::move(portCandidates);
    // Held weakly so the callback does not keep the client alive; once the client is gone, no
    // warm-up follows.
    std::weak_ptr<EngineClient> weakClient = s.client;
    deps.onEngineReady = [weakClient] {
        if (auto client = weakClient.lock()) client->warmUp();
    };
    s.lifecycle = EngineLifecycleManager::make(mainExecutor, std::move(deps));
    s.selfHealing = std::make_shared<SelfHealingEngineClient>(s.lifecycle, s.client);
    return s;
}

}  // namespace orvel::engineclient
