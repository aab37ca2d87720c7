/*
 * Ends a process by pid, first with SIGTERM and, if it outlasts the grace period, with SIGKILL.
 * The calling thread is blocked while it polls for the exit.
 */
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "app/engineclient/engine_peer_verifier.h"
#include "app/engineclient/engine_process.h"

namespace orvel::engineclient {
namespace {

// A process that has ended but is not yet reaped still answers signal 0; it counts as gone.
bool stillRunning(std::int32_t pid) { return ::kill(pid, 0) == 0 && !ProcEnginePeerVerifier::isZombie(pid); }

}  // namespace

void PosixProcessTerminator::terminate(std::int32_t pid, double gracePeriodSeconds) {
    const std::string name = "pid=" + std::to_string(pid);
    // To kill(), 0 and negative values address process groups or every process, and 1 is init.
    if (pid < 2) {
        logger_.error("Refusing to signal " + name);
        return;
    }
    // Without a mayEnd_ callback there is no ownership check.
    if (mayEnd_ && !mayEnd_(pid)) {
        logger_.error("Refusing to signal " + name + ": it is not this bundle's engine");
        return;
    }
    if (::kill(pid, SIGTERM) != 0) {
        logger_.notice(name + " was already gone");
        return;
    }
    const auto deadline = clock_->steadyNow() + std::chrono::duration_cast<runtime::SteadyTime::duration>(
                                                    std::chrono::duration<double>(gracePeriodSeconds));
    // With a grace period of zero or less the loop is skipped and SIGKILL follows at once.
    while (clock_->steadyNow() < deadline) {
        if (!stillRunning(pid)) {
            logger_.notice(name + " exited on SIGTERM");
            return;
        }
        std::this_thread::sleep_for(kProbeInterval);
    }
    char grace[64];
    std::snprintf(grace, sizeof grace, "%f", gracePeriodSeconds);
    logger_.error(name + " did not exit within " + grace + "s -- SIGKILL");
    ::kill(pid, SIGKILL);
}

}  // namespace orvel::engineclient
