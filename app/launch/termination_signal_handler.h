// SIGTERM, SIGINT and SIGHUP turned into an orderly handler on the main executor. The signals are blocked
// in main before any thread starts (so no thread ever takes their default action) and read from a
// signal file descriptor by one reader thread, which posts the handler to the main executor.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/runtime/executor.h"

namespace orvel::launch {

class SignalTrapping {
public:
    virtual ~SignalTrapping() = default;
    // Installs `handler` for `signal`; it runs on the main executor, never in signal context.
    virtual void trap(int signal, std::function<void()> handler) = 0;
    // Once a trapped signal has arrived, `overdue` runs off the main executor when `limit` has passed:
    // for a handler that should have ended the process by then, but whose main executor is stuck.
    virtual void limitHandling(std::chrono::milliseconds limit, std::function<void()> overdue) = 0;
};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Call it first in main: threads started later
// inherit the mask, so the signals wait for the signal file descriptor instead of ending the process.
struct TerminationSignals {
    static bool blockInCallingThread();
};

// The system trap: one signalfd for every trapped signal, read by one thread. Traps stay installed
// for the life of the process.
class LinuxSignalTrap final : public SignalTrapping {
public:
    explicit LinuxSignalTrap(runtime::Executor& mainExecutor);
    ~LinuxSignalTrap() override;
    void trap(int signal, std::function<void()> handler) override;
    // Runs `overdue` on the reader thread.
    void limitHandling(std::chrono::milliseconds limit, std::function<void()> overdue) override;

private:
    struct Shared;
    void startReader();
    runtime::Executor& mainExecutor_;
    std::shared_ptr<Shared> shared_;
    std::thread reader_;
};

class TerminationSignalHandler {
public:
    explicit TerminationSignalHandler(std::shared_ptr<SignalTrapping> trap);
    SignalTrapping& trap() { return *trap_; }

    // A signal's quit that has not ended the process this long after the signal is cut short.
    static constexpr std::chrono::milliseconds kQuitLimit{10'000};

    // The launch handler for SIGTERM, SIGINT and SIGHUP (the session's end): shut the engine down
    // (the closure checks that the application still exists) and end the process with status 0.
    // Only the first delivery acts; later ones, coalesced or not, do nothing. When the handler has
    // not ended the process within `quitLimit` of the signal (the main thread is stuck), the
    // process ends anyway, with status 0, so a termination signal always ends it.
    void installShutdownHandler(std::function<void()> shutdownEngine,
                                std::function<void(int)> exitProcess = systemExitProcess(),
                                std::chrono::milliseconds quitLimit = kQuitLimit);
    static std::function<void(int)> systemExitProcess();

private:
    std::shared_ptr<SignalTrapping> trap_;
};

}  // namespace orvel::launch
