// The engine supervision as the application wires it: one engine client (with the peer check against
// the bundle's engine executable), the lifecycle manager with the real spawner, environment and
// terminator, and the self-healing client around both.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/engine_environment_provider.h"
#include "app/engineclient/http_transport.h"
#include "app/engineclient/engine_lifecycle_manager.h"
#include "app/engineclient/self_healing_engine_client.h"
#include "app/runtime/executor.h"

namespace orvel::engineclient {

struct EngineSupervision {
    // The transport the client's requests go through, for the application's other engine requests.
    std::shared_ptr<HttpTransport> transport;
    std::shared_ptr<EngineClient> client;
    std::shared_ptr<EngineLifecycleManager> lifecycle;
    std::shared_ptr<SelfHealingEngineClient> selfHealing;

    // `defaults`, `sharedSuite`: the application's own settings store and the shared suite, which the
    // engine's environment reads at each start (EngineEnvironmentProvider).
    // `background`: where the client's probes and warm-ups, the environment's search-path read and
    // the engine's exit waiter run (the application's worker owner, which the quit drains).
    // `spawner`: none, the bundle's engine. `searchPath`: none, one of its own asking the login shell.
    static EngineSupervision make(runtime::Executor& mainExecutor, const std::filesystem::path& bundle,
                                  std::shared_ptr<runtime::SettingsStore> defaults,
                                  std::shared_ptr<runtime::SettingsStore> sharedSuite,
                                  std::shared_ptr<HttpTransport> transport,
                                  std::vector<int> portCandidates = enginePortCandidates(),
                                  runtime::BackgroundRunner background = runtime::WorkerThreads::processRunner(),
                                  std::shared_ptr<EngineProcessSpawning> spawner = nullptr,
                                  std::shared_ptr<EngineSearchPath> searchPath = nullptr);
};

}  // namespace orvel::engineclient
