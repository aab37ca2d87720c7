// Starting the engine process from the bundle and ending engine processes: a spawned engine through
// its handle, any other engine by its process id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/engineclient/engine_bundle_layout.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/worker_threads.h"

namespace orvel::engineclient {

class EngineProcessHandle {
public:
    virtual ~EngineProcessHandle() = default;
    virtual std::int32_t pid() const = 0;
    virtual bool isRunning() const = 0;
    // SIGTERM, then SIGKILL after the grace period, then at most 1 s more. Blocks. After this the
    // process's exit no longer reaches the spawn's exit callback.
    virtual void terminate(double gracePeriodSeconds) = 0;
};

struct EngineSpawnError {
    enum class Kind { engineMissing, launchFailed };
    Kind kind = Kind::launchFailed;
    std::string detail;  // the missing path, or the system's reason
    std::string description() const;
};

struct EngineSpawnResult {
    std::shared_ptr<EngineProcessHandle> handle;  // null on failure
    EngineSpawnError error;
};

using EngineExitCallback = std::function<void(std::shared_ptr<EngineProcessHandle>, std::int32_t status)>;

class EngineProcessSpawning {
public:
    virtual ~EngineProcessSpawning() = default;
    // `onExit` runs on the main executor, after spawn has returned. The engine is tied to the thread
    // that spawns it: when that thread ends (with its process, or by a crash or SIGKILL) the engine
    // gets SIGTERM, so spawn on the main executor, which lasts as long as the process.
    virtual EngineSpawnResult spawn(const std::map<std::string, std::string>& environment,
                                    EngineExitCallback onExit) = 0;
};

class EngineProcessTerminating {
public:
    virtual ~EngineProcessTerminating() = default;
    virtual void terminate(std::int32_t pid, double gracePeriodSeconds) = 0;
};

class EngineProcessSpawner final : public EngineProcessSpawning {
public:
    static constexpr std::uintmax_t kEngineLogMaxBytes = 20'971'520;  // 20 MiB
    static constexpr const char* kEngineLogName = "orvel-engine.log";

    // `background`: where each spawned process's exit waiter runs (it returns when the process ends).
    EngineProcessSpawner(runtime::Executor& mainExecutor, std::filesystem::path bundle,
                         std::filesystem::path logsFolder,
                         runtime::BackgroundRunner background = runtime::WorkerThreads::processRunner());
    EngineSpawnResult spawn(const std::map<std::string, std::string>& environment, EngineExitCallback onExit) override;

    // Opens the engine log for appending (0600), deleting it first when it has grown past 20 MiB; the
    // null device when it cannot be opened. The caller closes the descriptor.
    static int openEngineLog(const std::filesystem::path& logsFolder);

private:
    runtime::Executor& executor_;
    std::filesystem::path bundle_;
    std::filesystem::path logsFolder_;
    runtime::BackgroundRunner background_;
    // Held by the spawner only: an exit reported after the spawner is gone is dropped on the main executor.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    runtime::Logger logger_{runtime::kShellSubsystem, "EngineProcessSpawner"};
};

class PosixProcessTerminator final : public EngineProcessTerminating {
public:
    // `mayEnd` is asked before any signal; a process it refuses is left alone (a pid that now belongs
    // to some other program must never be killed).
    // The grace is timed on `clock`'s steady time: a wall clock moved meanwhile neither cuts it
    // short nor stretches it.
    explicit PosixProcessTerminator(std::function<bool(std::int32_t)> mayEnd = nullptr,
                                    std::shared_ptr<const runtime::Clock> clock = runtime::SystemClock::shared());
    void terminate(std::int32_t pid, double gracePeriodSeconds) override;

    static constexpr auto kProbeInterval = std::chrono::milliseconds(50);

private:
    std::function<bool(std::int32_t)> mayEnd_;
    std::shared_ptr<const runtime::Clock> clock_;
    runtime::Logger logger_{runtime::kShellSubsystem, "ProcessTerminator"};
};

}  // namespace orvel::engineclient
