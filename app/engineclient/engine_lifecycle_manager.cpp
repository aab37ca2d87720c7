/*
 * Gets one engine process onto a candidate port and keeps it there: it adopts an engine that
 * already answers, else spawns one, and restarts a spawned one that exits, after growing use of a
 * list of delays. A start runs from ensureRunning through joinOrStart and spawnStartTask to
 * performStart, then scanPorts, spawnFresh, launch and waitForHealth, and finishTask answers those
 * who waited for it. Ownership, generation and the start task belong to the main executor and have
 * no lock, so answers from other threads are posted there first. Steps that resume later carry the
 * generation they began with and give up when it has moved on. Other threads come in through
 * blockOn, or read the published copy of the state.
 */
#include "app/engineclient/engine_lifecycle_manager.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "app/runtime/linux/loopback_socket_owner.h"

namespace orvel::engineclient {

EngineLifecycleManager::EngineLifecycleManager(runtime::Executor& mainExecutor, Dependencies dependencies)
    : executor_(mainExecutor), deps_(std::move(dependencies)) {
    // Both hooks are called later without a null check, so an unset one gets the real system check
    // here.
    if (!deps_.portAvailable) deps_.portAvailable = &EngineLifecycleManager::isPortAvailable;
    if (!deps_.portHolder)
        deps_.portHolder = [](int port) { return runtime::loopbackListenerOwner(static_cast<std::uint16_t>(port)); };
    // Gives resolvedPort_ a value before any scan. An empty candidate list borrows a port for this
    // field only: a start with that list still finds nothing to scan and fails in spawnFresh.
    resolvedPort_ = deps_.portCandidates.empty() ? enginePortCandidates().front() : deps_.portCandidates.front();
}

// Callbacks rely on weak_from_this and shared_from_this, which work only when a shared_ptr owns
// the manager, so instances have to come from here.
std::shared_ptr<EngineLifecycleManager> EngineLifecycleManager::make(runtime::Executor& mainExecutor,
                                                                     Dependencies dependencies) {
    return std::shared_ptr<EngineLifecycleManager>(new EngineLifecycleManager(mainExecutor, std::move(dependencies)));
}

// Tries to bind the loopback address and closes the socket again. The answer holds for that moment
// only: nothing reserves the port until the engine binds it.
bool EngineLifecycleManager::isPortAvailable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Without a socket nothing can be learnt, so the port counts as taken.
    if (fd < 0) return false;
    // Lets the bind succeed while old connections of an ended engine linger in TIME_WAIT. A socket
    // still listening on the port makes it fail all the same.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// For messages: ports 8001 and 8002 give "[8001, 8002]", an empty list gives "[]".
std::string EngineLifecycleManager::candidateList(const std::vector<int>& ports) {
    std::string list = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) list += (i ? ", " : "") + std::to_string(ports[i]);
    return list + "]";
}

// An equal state is dropped, so observers hear changes only. They run synchronously inside the
// step that made the change, before the caller's next line.
void EngineLifecycleManager::setState(EngineState state) {
    if (state == state_) return;
    state_ = std::move(state);
    {
        // The lock covers the copy alone and is released before the observers run, so an observer
        // may call currentState without deadlock.
        std::lock_guard lock(publishedMutex_);
        published_ = state_;
    }
    for (const auto& observer : observers_) observer(state_);
}

// A new observer is not told the present state; it hears from the next change on.
void EngineLifecycleManager::observeState(std::function<void(const EngineState&)> observer) {
    observers_.push_back(std::move(observer));
}

void EngineLifecycleManager::event(const std::string& line) const {
    if (deps_.eventLogger) deps_.eventLogger(line);
}

// A spawned engine's pid comes from its handle and only while it runs. An adopted engine has no
// handle, so its pid is what the health route reported when it was adopted: possibly none, and not
// checked again.
std::optional<std::int32_t> EngineLifecycleManager::enginePID() const {
    if (!ownership_) return std::nullopt;
    if (ownership_->handle) {
        if (!ownership_->handle->isRunning()) return std::nullopt;
        return ownership_->handle->pid();
    }
    return ownership_->reportedPID;
}

// If the manager is gone when the answer comes, `done` is dropped without a call. The executor is
// captured by pointer because the answer may arrive after the manager's end, so the executor must
// outlive pending probes.
void EngineLifecycleManager::probeIdentity(int port, IdentityDone done) {
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    runtime::Executor* executor = &executor_;
    deps_.healthChecker->identity(port,
                                  [weak, executor, done = std::move(done)](std::optional<EngineIdentity> identity) {
                                      // Answers may come from any thread; the manager looks at them
                                      // on the main executor only.
                                      executor->post([weak, done, identity] {
                                          if (weak.lock()) done(identity);
                                      });
                                  });
}

// A start may go on only under its own generation. Example: a start runs as 4, its engine exits
// and the count becomes 5; a probe answer still on its way for 4 then fails this test and changes
// nothing.
bool EngineLifecycleManager::isCurrent(const std::shared_ptr<StartTask>& task, long long generation) const {
    return generation_ == generation && !task->cancelled && !isShuttingDown_;
}

// ---- start tasks ---------------------------------------------------------------------------------

std::shared_ptr<EngineLifecycleManager::StartTask> EngineLifecycleManager::spawnStartTask(
    std::optional<std::uint64_t> delaySeconds) {
    auto task = std::make_shared<StartTask>();
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    auto run = [weak, task] {
        auto self = weak.lock();
        // A task cancelled during its delay is already finished and has answered its waiters, so
        // it must not start an engine.
        if (!self || task->finished) return;
        if (task->cancelled || self->isShuttingDown_) return self->finishTask(task, false);
        task->running = true;
        self->performStart(task, [weak, task](bool result) {
            if (auto manager = weak.lock()) manager->finishTask(task, result);
        });
    };
    if (delaySeconds) {
        task->delay = executor_.postAfter(std::chrono::seconds(*delaySeconds), run);
    } else {
        // Posted, not called: a start that ended inside the call would finish before joinOrStart
        // has stored the task and added its waiter, which would then never be answered.
        executor_.post(run);
    }
    return task;
}

// Null is accepted, since callers pass whatever startTask_ held.
void EngineLifecycleManager::cancelTask(const std::shared_ptr<StartTask>& task) {
    if (!task) return;
    task->cancelled = true;
    task->delay.cancel();
    // A task still waiting for its delay ends now; a running one ends at its next check, except at
    // shutdown, whose waiters are answered now: that next check may never come.
    if (!task->running || isShuttingDown_) finishTask(task, false);
}

// The first result counts and later calls do nothing, so a running start may report its end after
// shutdown has already answered for it.
void EngineLifecycleManager::finishTask(const std::shared_ptr<StartTask>& task, bool result) {
    if (task->finished) return;
    task->finished = true;
    // After an unexpected exit startTask_ may already hold the next task, which must stay.
    if (startTask_ == task) startTask_.reset();
    // The task is out of startTask_ and the waiters are out of the task before any is called, so a
    // waiter that asks for the engine again begins a new start instead of joining a finished one.
    auto waiters = std::move(task->waiters);
    for (auto& waiter : waiters) waiter(result);
}

// One start serves all who ask while it is pending. That includes a restart still waiting for its
// delay: a caller who comes during a 5 second delay waits it out and shares the result.
void EngineLifecycleManager::joinOrStart(Done done) {
    if (!startTask_) startTask_ = spawnStartTask(std::nullopt);
    startTask_->waiters.push_back(std::move(done));
}

// ---- public operations ---------------------------------------------------------------------------

void EngineLifecycleManager::ensureRunning(Done done) {
    if (isShuttingDown_ || isPermanentlyFailed_) return done(false);
    if (state_.kind == EngineState::Kind::healthy && ownership_) {
        // No exit is reported for an adopted engine, so each request asks its health route. A miss
        // does not give it up yet: the start that follows probes it several times first.
        if (ownership_->adopted) {
            std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
            return probeIdentity(resolvedPort_, [weak, done](std::optional<EngineIdentity> identity) {
                auto self = weak.lock();
                if (!self) return;
                if (identity) return done(true);
                self->joinOrStart(done);
            });
        }
        // A spawned engine that has ended but whose exit notice has not come falls through to a
        // new start. handleUnexpectedExit later moves that start's waiters to the restart.
        if (ownership_->handle && ownership_->handle->isRunning()) return done(true);
    }
    joinOrStart(std::move(done));
}

// The generation is read when the start has ended, not when it was asked for, so it names the
// engine now running. Callers keep it and hand it to replaceLostEngine if a request is lost.
void EngineLifecycleManager::ensureEngine(GenerationDone done) {
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    ensureRunning([weak, done = std::move(done)](bool running) {
        auto self = weak.lock();
        if (!self || !running) return done(std::nullopt);
        done(self->generation_);
    });
}

// The deadline is fixed once here and passed through every later round, so polling cannot extend
// it.
void EngineLifecycleManager::replaceLostEngine(Generation lost, GenerationDone done) {
    awaitLostEngine(lost, executor_.clock().steadyNow() + runtime::toDuration(kLossNoticeLimit), false,
                    std::move(done));
}

void EngineLifecycleManager::awaitLostEngine(Generation lost, runtime::SteadyTime deadline, bool told,
                                             GenerationDone done) {
    // Each round decides afresh. Example for lost generation 4: the exit notice raises the count
    // to 5, the restart makes it 6, and the caller, having joined that restart, gets 6. If the
    // same engine still answers, the caller gets 4 back.
    if (isShuttingDown_ || isPermanentlyFailed_) return done(std::nullopt);
    // Seen gone (or replaced) already; an adopted engine's exit is never reported, so its health
    // decides, as for any request.
    if (generation_ != lost || !ownership_ || !ownership_->handle) return ensureEngine(std::move(done));
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    const int port = resolvedPort_;
    // Ends the wait at the deadline, else looks again after the poll interval. `waitingTold` is
    // true from the second round on, so the notice is logged once.
    const auto again = [weak, lost, deadline, port, done](bool waitingTold) {
        auto self = weak.lock();
        if (!self) return;
        if (!(self->executor_.clock().steadyNow() < deadline)) {
            self->logger_.error("Engine on port " + std::to_string(port) + " neither answers nor was seen to exit " +
                                std::to_string(static_cast<int>(kLossNoticeLimit.count())) + "s after a lost request");
            return done(std::nullopt);
        }
        if (!waitingTold)
            self->logger_.notice("Engine on port " + std::to_string(port) +
                                 " no longer answers after a lost request; waiting for its exit to be seen");
        self->executor_.postAfter(kHealthPollInterval, [weak, lost, deadline, done] {
            if (auto manager = weak.lock()) manager->awaitLostEngine(lost, deadline, true, done);
        });
    };
    // Exited, and the notice is on its way.
    if (!ownership_->handle->isRunning()) return again(told);
    probeIdentity(port, [weak, lost, deadline, told, done, again](std::optional<EngineIdentity> identity) {
        auto self = weak.lock();
        if (!self) return;
        // The exit was handled while the probe was under way, so its answer may concern another
        // engine; a new round takes the path to ensureEngine.
        if (self->generation_ != lost) return self->awaitLostEngine(lost, deadline, told, done);
        // Still answering: only the connection was lost.
        if (identity) return done(lost);
        again(told);
    });
}

// `done` is called whether or not an engine runs afterwards; the result of the start is not passed
// on.
void EngineLifecycleManager::forceRestart(const std::string& reason, std::function<void()> done) {
    if (isShuttingDown_ || isPermanentlyFailed_) return done();
    logger_.error("Forcing engine restart: " + reason);
    event("lifecycle: force restart — " + reason);
    if (ownership_) {
        if (ownership_->handle) {
            ownership_->handle->terminate(kGracePeriodSeconds);
        } else if (ownership_->ourPID) {
            deps_.terminator->terminate(*ownership_->ourPID, kGracePeriodSeconds);
        } else {
            // ourPID is unset when the adopted engine reported no build or no pid, or when there
            // is no expected build to compare with: nothing then shows that it belongs to this
            // bundle.
            logger_.notice("Stalled engine was adopted from another bundle — not terminating it, just walking away");
        }
        // Once ownership is dropped, the ended engine's exit notice no longer matches in
        // handleUnexpectedExit, so a forced restart uses up none of the restart attempts.
        ownership_.reset();
        setState(EngineState::stopped());
    }
    ensureRunning([done = std::move(done)](bool) { done(); });
}

void EngineLifecycleManager::shutdown() {
    // Set before anything else, because the steps below can call waiters and observers, and a
    // request made from one of them must be refused.
    isShuttingDown_ = true;
    std::vector<std::shared_ptr<BlockingAnswer>> blocked;
    {
        std::lock_guard lock(blockedMutex_);
        blockingRefused_ = true;
        blocked.swap(blocked_);
    }
    // Blocked threads are released before the engine is ended, as the work they posted may never
    // run now. They are answered outside blockedMutex_, which each one takes again on its way out
    // of blockOn.
    for (const auto& answer : blocked) answer->give(false);
    // Makes every answer still under way outdated, even one whose task is not reached by the
    // cancelling below.
    ++generation_;
    auto task = std::move(startTask_);
    startTask_.reset();
    cancelTask(task);
    // A spawned engine is ended through its handle, and an adopted one known to be of this build
    // by its pid. Any other adopted engine is left running.
    if (ownership_ && ownership_->handle) {
        const auto pid = std::to_string(ownership_->handle->pid());
        logger_.notice("Shutting down engine sidecar pid=" + pid);
        ownership_->handle->terminate(kGracePeriodSeconds);
        setState(EngineState::stopped());
        logger_.notice("Engine sidecar stopped pid=" + pid);
    } else if (ownership_ && ownership_->ourPID) {
        logger_.notice("Ending the engine we adopted from our own earlier launch pid=" +
                       std::to_string(*ownership_->ourPID));
        deps_.terminator->terminate(*ownership_->ourPID, kGracePeriodSeconds);
        setState(EngineState::stopped());
    } else {
        setState(EngineState::stopped());
    }
    ownership_.reset();
}

// ---- one start attempt ---------------------------------------------------------------------------

void EngineLifecycleManager::performStart(std::shared_ptr<StartTask> task, Done done) {
    if (task->cancelled || isShuttingDown_) return done(false);
    // A new number for each attempt, so callbacks of earlier ones no longer pass isCurrent.
    const long long generation = ++generation_;
    setState(EngineState::starting());
    logger_.notice("Engine sidecar starting (generation " + std::to_string(generation) + ")");
    // An adopted engine that missed a check may only be busy, so it is probed again before a
    // second engine is considered.
    if (ownership_ && ownership_->adopted) return recheckAdopted(task, generation, resolvedPort_, 1, std::move(done));
    scanPorts(task, generation, 0, std::move(done));
}

// `probe` counts from 1. With a limit of 3, misses 1 and 2 each wait the interval and miss 3
// decides; one answer at any point ends the recheck as healthy.
void EngineLifecycleManager::recheckAdopted(std::shared_ptr<StartTask> task, long long generation, int port, int probe,
                                            Done done) {
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    probeIdentity(port, [weak, task, generation, port, probe, done](std::optional<EngineIdentity> identity) {
        auto self = weak.lock();
        if (!self) return;
        if (identity) return self->concludeAdoptedRecheck(task, generation, port, AdoptedVerdict::healthy, done);
        if (probe >= kAdoptedRecheckProbes) {
            // A silent engine that still holds its port is taken as alive but stuck; a free port
            // shows that it has gone.
            const auto verdict = self->deps_.portAvailable(port) ? AdoptedVerdict::gone : AdoptedVerdict::stillThere;
            return self->concludeAdoptedRecheck(task, generation, port, verdict, done);
        }
        if (task->cancelled || self->isShuttingDown_) {
            // Only ends the chain: the verdict is not looked at, since the conclusion first finds
            // the start no longer current and answers false.
            return self->concludeAdoptedRecheck(task, generation, port, AdoptedVerdict::stillThere, done);
        }
        self->executor_.postAfter(kAdoptedRecheckInterval, [weak, task, generation, port, probe, done] {
            if (auto manager = weak.lock()) manager->recheckAdopted(task, generation, port, probe + 1, done);
        });
    });
}

void EngineLifecycleManager::concludeAdoptedRecheck(std::shared_ptr<StartTask> task, long long generation, int port,
                                                    AdoptedVerdict verdict, Done done) {
    if (!isCurrent(task, generation)) return done(false);
    const std::string portText = std::to_string(port);
    switch (verdict) {
        case AdoptedVerdict::healthy:
            restartAttempts_ = 0;
            setState(EngineState::healthy());
            logger_.notice("Adopted engine on port " + portText +
                           " confirmed healthy after a transient health-check miss");
            return done(true);
        case AdoptedVerdict::stillThere:
            // Ownership is kept, so the next request rechecks this engine instead of spawning
            // beside it.
            setState(EngineState::stalled(port));
            logger_.error("Adopted engine on port " + portText + " is still occupying its port but missed " +
                          std::to_string(kAdoptedRecheckProbes) + " health checks -- not spawning a second engine");
            return done(false);
        case AdoptedVerdict::gone:
            ownership_.reset();
            logger_.notice("Adopted engine on port " + portText +
                           " confirmed gone (port now free) -- attempting a fresh start");
            // Scans from the first candidate again, so an engine answering on another port is
            // adopted before one is spawned.
            return scanPorts(task, generation, 0, std::move(done));
    }
}

// Probes the candidates one after another, each step started by the previous answer. Spawning
// comes only after the whole list has been passed without an adoption.
void EngineLifecycleManager::scanPorts(std::shared_ptr<StartTask> task, long long generation, std::size_t index,
                                       Done done) {
    if (index >= deps_.portCandidates.size()) return spawnFresh(task, generation, std::move(done));
    if (!isCurrent(task, generation)) return done(false);
    const int port = deps_.portCandidates[index];
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    probeIdentity(port, [weak, task, generation, index, port, done](std::optional<EngineIdentity> identity) {
        auto self = weak.lock();
        if (!self) return;
        if (!identity) return self->scanPorts(task, generation, index + 1, done);
        const auto& expected = self->deps_.expectedBuildID;
        // Foreign only when both builds are known and differ: expected "b7" against reported "b6"
        // is foreign, while an engine that reports no build is adopted.
        const bool foreign = expected && identity->build && *identity->build != *expected;
        const std::string portText = std::to_string(port);
        if (foreign && !identity->pid) {
            self->logger_.error(
                "Engine on port " + portText + " reports build " + *identity->build +
                ", not this bundle's, and no pid to end it by -- leaving it alone and looking for another port");
            return self->scanPorts(task, generation, index + 1, done);
        }
        if (foreign) {
            self->logger_.notice("Engine on port " + portText + " is from another build (" + *identity->build +
                                 ") -- ending it (pid=" + std::to_string(*identity->pid) +
                                 ") rather than serving his dictation from stale code");
            self->deps_.terminator->terminate(*identity->pid, kGracePeriodSeconds);
            // The ended engine's port is not lost: spawnFresh goes through the whole list again
            // and may take it if it is free by then.
            return self->scanPorts(task, generation, index + 1, done);
        }
        self->resolvedPort_ = port;
        Ownership adopted;
        adopted.adopted = true;
        adopted.reportedPID = identity->pid;
        // A foreign build has been ruled out above, so a reported build equals the expected one
        // here. That is what allows shutdown and forceRestart to end this process by its pid.
        if (expected && identity->build) adopted.ourPID = identity->pid;
        self->ownership_ = adopted;
        self->restartAttempts_ = 0;
        self->setState(EngineState::healthy());
        self->logger_.notice("Adopted already-healthy engine on port " + portText +
                             " instead of spawning a second one");
        self->event("lifecycle: adopted healthy engine on port " + portText +
                    " (pid=" + std::to_string(identity->pid.value_or(-1)) + ")");
        done(true);
    });
}

void EngineLifecycleManager::spawnFresh(std::shared_ptr<StartTask> task, long long generation, Done done) {
    if (!isCurrent(task, generation)) return done(false);
    std::optional<int> chosen;
    // Earlier candidates are preferred, so the list's order is the order of choice.
    for (const int port : deps_.portCandidates) {
        if (deps_.portAvailable(port)) {
            chosen = port;
            break;
        }
    }
    if (!chosen) {
        std::string message = "No available port among candidates " + candidateList(deps_.portCandidates);
        // Another account's listeners are named: this user cannot end them, and waiting will not help.
        std::map<unsigned, std::vector<int>> otherAccounts;
        for (const int port : deps_.portCandidates) {
            const auto holder = deps_.portHolder(port);
            // A port whose holder is unknown, or is this same user, is left out. Grouping by
            // account gives text such as "uid 1001 on [8001, 8002]".
            if (holder && *holder != ::geteuid()) otherAccounts[*holder].push_back(port);
        }
        std::vector<unsigned> holders;
        for (const auto& [uid, ports] : otherAccounts) {
            // The account is added to `holders` after its text, so the list is empty only for the
            // first one, which gets the introduction; later ones follow a semicolon.
            message += (holders.empty() ? " -- held by another account: " : "; ") + std::string("uid ") +
                       std::to_string(uid) + " on " + candidateList(ports);
            holders.push_back(uid);
        }
        logger_.error(message);
        if (generation_ == generation) setState(EngineState::failed(message, std::move(holders)));
        return done(false);
    }
    resolvedPort_ = *chosen;
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    runtime::Executor* executor = &executor_;
    const int port = *chosen;
    // If the work is refused at quit this callback never comes, and the waiters are answered by
    // the cancelling in shutdown.
    deps_.environmentProvider->buildEnvironment(
        port, [weak, executor, task, generation, port, done](EngineEnvironment env) {
            // Back to the main executor before any of the manager's state is touched.
            executor->post([weak, task, generation, port, done, env = std::move(env)]() mutable {
                if (auto self = weak.lock()) self->launch(task, generation, port, std::move(env), done);
            });
        });
}

void EngineLifecycleManager::launch(std::shared_ptr<StartTask> task, long long generation, int port,
                                    EngineEnvironment environment, Done done) {
    // Building the environment can take seconds when the login shell is asked, so the start may
    // have been overtaken meanwhile.
    if (!isCurrent(task, generation)) return done(false);
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    EngineSpawnResult spawned =
        deps_.spawner->spawn(environment, [weak](std::shared_ptr<EngineProcessHandle> handle, std::int32_t) {
            if (auto self = weak.lock()) self->handleUnexpectedExit(handle);
        });
    if (!spawned.handle) {
        const std::string message = "Failed to launch engine process: " + spawned.error.description();
        logger_.error(message);
        if (generation_ == generation) setState(EngineState::failed(message));
        return done(false);
    }
    const auto handle = spawned.handle;
    // Marks that this start has its own process. If that process exits, handleUnexpectedExit lets
    // the waiters hear of the failure instead of moving them to the restart.
    task->launched = true;
    // Nothing owns the new process yet, so a start that is no longer current has to end it here or
    // it would run on unattended.
    if (!isCurrent(task, generation)) {
        if (handle->isRunning()) handle->terminate(kGracePeriodSeconds);
        return done(false);
    }
    ownership_ = Ownership{handle, false, std::nullopt, std::nullopt};
    const runtime::SteadyTime deadline = executor_.clock().steadyNow() + runtime::toDuration(kStartupTimeLimit);
    waitForHealth(task, generation, port, deadline, [weak, generation, port, handle, done](bool healthy) {
        auto self = weak.lock();
        if (!self) return;
        // Ownership and state may belong to a later start by now, so only this start's own process
        // is ended and nothing else is changed.
        if (self->generation_ != generation) {
            if (handle->isRunning()) handle->terminate(kGracePeriodSeconds);
            return done(false);
        }
        if (healthy) {
            self->restartAttempts_ = 0;
            self->setState(EngineState::healthy());
            const std::string pid = std::to_string(handle->pid());
            self->logger_.notice("Engine sidecar healthy pid=" + pid + " port=" + std::to_string(port));
            self->event("lifecycle: spawn healthy pid=" + pid + " port=" + std::to_string(port));
            return done(true);
        }
        const std::string message = "Engine did not answer its health check before the startup timeout elapsed";
        self->logger_.error(message);
        if (handle->isRunning()) handle->terminate(kGracePeriodSeconds);
        // Dropped before the exit notice is handled, so a startup timeout uses no restart attempt
        // and sets off no automatic restart. The next request starts afresh.
        self->ownership_.reset();
        self->setState(EngineState::failed(message));
        done(false);
    });
}

void EngineLifecycleManager::waitForHealth(std::shared_ptr<StartTask> task, long long generation, int port,
                                           runtime::SteadyTime deadline, Done done) {
    // The deadline is tested before a probe, not after: an answer to a probe sent in time counts
    // even when it arrives late.
    if (!(executor_.clock().steadyNow() < deadline) || task->cancelled || generation_ != generation) return done(false);
    std::weak_ptr<EngineLifecycleManager> weak = weak_from_this();
    probeIdentity(port, [weak, task, generation, port, deadline, done](std::optional<EngineIdentity> identity) {
        auto self = weak.lock();
        if (!self) return;
        if (identity) {
            // onEngineReady is set off at most once per generation. Posting it lets `done` set the
            // healthy state and answer the waiters first.
            if (self->warmedGeneration_ != self->generation_) {
                self->warmedGeneration_ = self->generation_;
                self->executor_.post([weak] {
                    if (auto manager = weak.lock(); manager && manager->deps_.onEngineReady)
                        manager->deps_.onEngineReady();
                });
            }
            return done(true);
        }
        self->executor_.postAfter(kHealthPollInterval, [weak, task, generation, port, deadline, done] {
            if (auto manager = weak.lock()) manager->waitForHealth(task, generation, port, deadline, done);
        });
    });
}

void EngineLifecycleManager::handleUnexpectedExit(const std::shared_ptr<EngineProcessHandle>& handle) {
    // Only the engine owned now matters. One that was replaced, given up or ended on purpose no
    // longer matches, and its notice is ignored.
    if (!ownership_ || ownership_->handle != handle) return;
    ownership_.reset();
    // Ends a health wait still polling for this engine, so that it cannot report a startup failure
    // over the restart set up below.
    ++generation_;
    if (isShuttingDown_) return;
    const std::size_t total = deps_.backoffSeconds.size();
    // With delays of 1, 5 and 15 seconds, three exits in a row are followed by those waits and the
    // fourth gives up. Reaching healthy sets the count back to 0. An empty list gives up at the
    // first exit.
    if (restartAttempts_ >= total) {
        isPermanentlyFailed_ = true;
        const std::string message =
            "Engine sidecar exited repeatedly; exhausted " + std::to_string(total) + " restart attempts this session";
        logger_.error(message);
        event("lifecycle: engine exited repeatedly — " + std::to_string(total) +
              " restart attempts exhausted, giving up");
        setState(EngineState::failed(message));
        return;
    }
    const std::uint64_t delay = deps_.backoffSeconds[restartAttempts_];
    ++restartAttempts_;
    logger_.notice("Engine sidecar exited unexpectedly; restart attempt " + std::to_string(restartAttempts_) + "/" +
                   std::to_string(total) + " in " + std::to_string(delay) + "s");
    event("lifecycle: engine exited unexpectedly (pid=" + std::to_string(handle->pid()) + ") — restart " +
          std::to_string(restartAttempts_) + "/" + std::to_string(total) + " in " + std::to_string(delay) + "s");
    setState(EngineState::starting());
    auto previous = std::move(startTask_);
    startTask_.reset();
    // The new task is in place first, so the cancelled one's waiters cannot clear it.
    startTask_ = spawnStartTask(delay);
    // A start asked for after the handle saw this engine end but before this notice came is for the
    // engine now restarted: its callers wait for the restart instead of hearing of a failure.
    if (previous && !previous->launched) startTask_->waiters = std::move(previous->waiters);
    // Waiters not moved above stay with the old task and hear false, at once or when its running
    // step next checks.
    cancelTask(previous);
}

// ---- blocking access for other threads -----------------------------------------------------------

void EngineLifecycleManager::BlockingAnswer::give(bool result) {
    std::lock_guard lock(mutex);
    // The work's answer and the refusal from shutdown can both arrive; the first one stands.
    if (value) return;
    value = result;
    given.notify_all();
}

bool EngineLifecycleManager::BlockingAnswer::wait() {
    std::unique_lock lock(mutex);
    // The predicate covers an answer given before the wait began as well as spurious wake-ups.
    given.wait(lock, [this] { return value.has_value(); });
    return *value;
}

// Registers an answer, posts the work to the main executor and sleeps until either the work or
// shutdown gives the answer.
bool EngineLifecycleManager::blockOn(std::function<void(std::shared_ptr<BlockingAnswer>)> work) {
    auto answer = std::make_shared<BlockingAnswer>();
    {
        std::lock_guard lock(blockedMutex_);
        // Checked and registered under one lock: shutdown either finds this answer in its list or
        // has already set the refusal. With two separate locks a caller could slip in between and
        // wait for ever.
        if (blockingRefused_) return false;
        blocked_.push_back(answer);
    }
    executor_.post([answer, work = std::move(work)] { work(answer); });
    const bool result = answer->wait();
    std::lock_guard lock(blockedMutex_);
    // Finds nothing when shutdown has already emptied the list, which is harmless.
    std::erase(blocked_, answer);
    return result;
}

bool EngineLifecycleManager::ensureRunningAndWait() {
    // On the main executor the posted work could not run until this call returned, so it is
    // refused instead.
    if (executor_.isCurrent()) {
        logger_.fault("ensureRunningAndWait called on the main executor; it would wait for itself");
        return false;
    }
    return blockOn([self = shared_from_this()](std::shared_ptr<BlockingAnswer> answer) {
        self->ensureRunning([answer](bool result) { answer->give(result); });
    });
}

std::optional<EngineLifecycleManager::Generation> EngineLifecycleManager::blockOnEngine(
    std::function<void(GenerationDone)> work) {
    // Written before the answer is given and read after it is, both under the answer's lock; a late
    // answer after shutdown has given one is dropped.
    auto engine = std::make_shared<std::optional<Generation>>();
    const bool running = blockOn([work = std::move(work), engine](std::shared_ptr<BlockingAnswer> answer) {
        work([answer, engine](std::optional<Generation> generation) {
            {
                // The inner scope releases the lock before give, which takes the same mutex.
                std::lock_guard lock(answer->mutex);
                if (!answer->value) *engine = generation;
            }
            answer->give(generation.has_value());
        });
    });
    // A refusal, a shutdown and a failed start all come out as no engine.
    if (!running) return std::nullopt;
    return *engine;
}

std::optional<EngineLifecycleManager::Generation> EngineLifecycleManager::ensureEngineAndWait() {
    if (executor_.isCurrent()) {
        logger_.fault("ensureEngineAndWait called on the main executor; it would wait for itself");
        return std::nullopt;
    }
    return blockOnEngine([self = shared_from_this()](GenerationDone done) { self->ensureEngine(std::move(done)); });
}

// `lost` is the generation an earlier call returned. The same number coming back means that only
// the connection failed; another number means a different engine is running.
std::optional<EngineLifecycleManager::Generation> EngineLifecycleManager::replaceLostEngineAndWait(Generation lost) {
    if (executor_.isCurrent()) {
        logger_.fault("replaceLostEngineAndWait called on the main executor; it would wait for itself");
        return std::nullopt;
    }
    return blockOnEngine(
        [self = shared_from_this(), lost](GenerationDone done) { self->replaceLostEngine(lost, std::move(done)); });
}

// Returns when the restart has ended, well or badly, or at shutdown, without saying which; the
// outcome shows in currentState.
void EngineLifecycleManager::forceRestartAndWait(const std::string& reason) {
    if (executor_.isCurrent()) {
        logger_.fault("forceRestartAndWait called on the main executor; it would wait for itself");
        return;
    }
    blockOn([self = shared_from_this(), reason](std::shared_ptr<BlockingAnswer> answer) {
        self->forceRestart(reason, [answer] { answer->give(true); });
    });
}

// Reads the published copy under its lock, so any thread may call it, while state_ itself stays
// with the main executor.
EngineState EngineLifecycleManager::currentState() const {
    std::lock_guard lock(publishedMutex_);
    return published_;
}

}  // namespace orvel::engineclient
