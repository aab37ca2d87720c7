// Keeps one healthy engine in use on one of the candidate loopback ports: adopts a healthy engine of
// this build already listening, ends one of another build, or spawns a new one and waits for its
// health; restarts an engine that exits unexpectedly with growing delays and gives up after five
// restarts that never reached health; ends and replaces an engine on request; shuts it down at quit.
// Confined to the main executor: every field is touched there only, and every wait is a callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/engine_environment_provider.h"
#include "app/engineclient/engine_interfaces.h"
#include "app/engineclient/engine_process.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"

namespace orvel::engineclient {

struct EngineState {
    enum class Kind { stopped, starting, healthy, stalled, failed };
    Kind kind = Kind::stopped;
    int port = 0;         // stalled: the port the silent adopted engine still holds
    std::string message;  // failed: the reason, for the log
    // failed: the other accounts (uids, ascending) whose listeners took the candidate ports.
    std::vector<unsigned> portsHeldBy;

    static EngineState stopped() { return {}; }
    static EngineState starting() { return {Kind::starting, 0, {}, {}}; }
    static EngineState healthy() { return {Kind::healthy, 0, {}, {}}; }
    static EngineState stalled(int port) { return {Kind::stalled, port, {}, {}}; }
    static EngineState failed(std::string message, std::vector<unsigned> portsHeldBy = {}) {
        return {Kind::failed, 0, std::move(message), std::move(portsHeldBy)};
    }
    bool operator==(const EngineState&) const = default;
};

// What the self-healing client needs of the manager. Blocks the calling thread, which must not be the
// main executor's.
class EngineLifecycleControlling {
public:
    // Which engine requests go to: changes whenever the engine in use is lost or replaced.
    using Generation = long long;

    virtual ~EngineLifecycleControlling() = default;
    virtual bool ensureRunningAndWait() = 0;
    // The same, answering which engine runs now; none when no engine could be brought up.
    virtual std::optional<Generation> ensureEngineAndWait() = 0;
    // After a request to engine `lost` met an engine loss. The lifecycle may not have seen that engine
    // exit yet and still count it as running, so this waits until it has and brought another up; an
    // engine still answering was only cut off, and is answered as it stands. None when no engine
    // runs, or when the lost one neither answers nor is seen to exit within kLossNoticeLimit.
    virtual std::optional<Generation> replaceLostEngineAndWait(Generation lost) = 0;
    virtual void forceRestartAndWait(const std::string& reason) = 0;
    virtual EngineState currentState() const = 0;
};

class EngineLifecycleManager final : public EngineLifecycleControlling,
                                     public std::enable_shared_from_this<EngineLifecycleManager> {
public:
    static constexpr runtime::Seconds kHealthPollInterval{0.2};
    static constexpr runtime::Seconds kStartupTimeLimit{30.0};
    static constexpr int kAdoptedRecheckProbes = 3;
    static constexpr runtime::Seconds kAdoptedRecheckInterval{0.3};
    static constexpr double kGracePeriodSeconds = 2.0;
    // How long a lost engine that no longer answers may take to be seen exiting: its exit waiter may
    // run late on a busy machine.
    static constexpr runtime::Seconds kLossNoticeLimit{10.0};

    struct Dependencies {
        std::shared_ptr<EngineProcessSpawning> spawner;
        std::shared_ptr<EngineHealthChecking> healthChecker;
        std::shared_ptr<EngineEnvironmentProviding> environmentProvider;
        std::optional<std::string> expectedBuildID;
        std::shared_ptr<EngineProcessTerminating> terminator;
        std::vector<int> portCandidates = enginePortCandidates();
        std::vector<std::uint64_t> backoffSeconds = {1, 2, 4, 8, 16};
        std::function<void()> onEngineReady;
        runtime::DeliveryLogWriter eventLogger = runtime::systemDeliveryLogWriter();
        std::function<bool(int)> portAvailable;  // defaults to the bind test
        // The owner (uid) of what listens on a port that failed the bind test, when known; defaults
        // to the listener's owner as the kernel lists it.
        std::function<std::optional<unsigned>(int)> portHolder;
    };

    static std::shared_ptr<EngineLifecycleManager> make(runtime::Executor& mainExecutor, Dependencies dependencies);

    // Main executor only.
    void ensureRunning(std::function<void(bool)> done);
    void ensureEngine(std::function<void(std::optional<Generation>)> done);
    void replaceLostEngine(Generation lost, std::function<void(std::optional<Generation>)> done);
    void forceRestart(const std::string& reason, std::function<void()> done);
    void shutdown();
    const EngineState& state() const { return state_; }
    void observeState(std::function<void(const EngineState&)> observer);
    // The engine's pid for measuring it: a spawned engine's while it runs, an adopted one's as reported.
    std::optional<std::int32_t> enginePID() const;
    int resolvedPort() const { return resolvedPort_; }

    // Any thread but the main executor's. Answered false at once after shutdown, and by shutdown
    // itself for a thread already waiting: the main executor may never run again at quit.
    bool ensureRunningAndWait() override;
    std::optional<Generation> ensureEngineAndWait() override;
    std::optional<Generation> replaceLostEngineAndWait(Generation lost) override;
    void forceRestartAndWait(const std::string& reason) override;
    EngineState currentState() const override;

    // The bind test: a stream socket with address reuse binds 127.0.0.1:port.
    static bool isPortAvailable(int port);
    static std::string candidateList(const std::vector<int>& ports);

private:
    struct StartTask {
        bool cancelled = false;
        bool running = false;
        bool finished = false;
        bool launched = false;  // spawned an engine of its own
        runtime::TaskHandle delay;
        std::vector<std::function<void(bool)>> waiters;
    };
    struct Ownership {
        std::shared_ptr<EngineProcessHandle> handle;  // owned: spawned by this launch
        bool adopted = false;
        std::optional<std::int32_t> ourPID;       // adopted, same build: may be ended
        std::optional<std::int32_t> reportedPID;  // adopted: as the engine reported it
    };
    enum class AdoptedVerdict { healthy, stillThere, gone };
    // One blocked thread's answer; whichever comes first (the work or the shutdown) gives it.
    struct BlockingAnswer {
        std::mutex mutex;
        std::condition_variable given;
        std::optional<bool> value;
        void give(bool result);
        bool wait();
    };
    using Done = std::function<void(bool)>;
    using IdentityDone = std::function<void(std::optional<EngineIdentity>)>;

    EngineLifecycleManager(runtime::Executor& mainExecutor, Dependencies dependencies);

    std::shared_ptr<StartTask> spawnStartTask(std::optional<std::uint64_t> delaySeconds);
    void cancelTask(const std::shared_ptr<StartTask>& task);
    void finishTask(const std::shared_ptr<StartTask>& task, bool result);
    void joinOrStart(Done done);
    bool isCurrent(const std::shared_ptr<StartTask>& task, long long generation) const;

    void performStart(std::shared_ptr<StartTask> task, Done done);
    void recheckAdopted(std::shared_ptr<StartTask> task, long long generation, int port, int probe, Done done);
    void concludeAdoptedRecheck(std::shared_ptr<StartTask> task, long long generation, int port, AdoptedVerdict verdict,
                                Done done);
    void scanPorts(std::shared_ptr<StartTask> task, long long generation, std::size_t index, Done done);
    void spawnFresh(std::shared_ptr<StartTask> task, long long generation, Done done);
    void launch(std::shared_ptr<StartTask> task, long long generation, int port, EngineEnvironment environment,
                Done done);
    void waitForHealth(std::shared_ptr<StartTask> task, long long generation, int port, runtime::SteadyTime deadline,
                       Done done);
    void handleUnexpectedExit(const std::shared_ptr<EngineProcessHandle>& handle);
    using GenerationDone = std::function<void(std::optional<Generation>)>;
    void awaitLostEngine(Generation lost, runtime::SteadyTime deadline, bool told, GenerationDone done);
    void probeIdentity(int port, IdentityDone done);
    void setState(EngineState state);
    void event(const std::string& line) const;
    // Posts `work` with the answer it must give, and blocks until given; false after shutdown.
    bool blockOn(std::function<void(std::shared_ptr<BlockingAnswer>)> work);
    std::optional<Generation> blockOnEngine(std::function<void(GenerationDone)> work);

    runtime::Executor& executor_;
    Dependencies deps_;
    runtime::Logger logger_{runtime::kShellSubsystem, "EngineLifecycle"};

    EngineState state_;
    int resolvedPort_ = 8765;
    std::shared_ptr<StartTask> startTask_;
    std::optional<Ownership> ownership_;
    std::optional<long long> warmedGeneration_;
    std::size_t restartAttempts_ = 0;
    long long generation_ = 0;
    bool isShuttingDown_ = false;
    bool isPermanentlyFailed_ = false;
    std::vector<std::function<void(const EngineState&)>> observers_;

    mutable std::mutex publishedMutex_;  // the state as other threads read it
    EngineState published_;

    std::mutex blockedMutex_;  // threads blocked on the main executor, answered by shutdown
    std::vector<std::shared_ptr<BlockingAnswer>> blocked_;
    bool blockingRefused_ = false;
};

}  // namespace orvel::engineclient
