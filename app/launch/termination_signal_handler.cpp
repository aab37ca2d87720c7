#include "app/launch/termination_signal_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "app/runtime/logger.h"

namespace orvel::launch {

namespace {

const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kShellSubsystem, "TerminationSignals");
    return instance;
}

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The end of the session (its terminal or login going away) ends the application as a quit does.
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

bool TerminationSignals::blockInCallingThread() {
    const sigset_t set = terminationSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

struct LinuxSignalTrap::Shared {
    std::mutex mutex;
    std::map<int, std::function<void()>> handlers;
    std::optional<std::chrono::milliseconds> limit;
    std::function<void()> overdue;
    sigset_t set{};
    int signalFd = -1;
    int stopFd = -1;
};

LinuxSignalTrap::LinuxSignalTrap(runtime::Executor& mainExecutor)
    : mainExecutor_(mainExecutor), shared_(std::make_shared<Shared>()) {
    sigemptyset(&shared_->set);
    shared_->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // One descriptor for the life of the trap; trap() only widens its mask.
    shared_->signalFd = ::signalfd(-1, &shared_->set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (shared_->signalFd < 0) logger().error(std::string("signalfd failed: ") + std::strerror(errno));
}

LinuxSignalTrap::~LinuxSignalTrap() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(shared_->stopFd, &one, sizeof one);
        reader_.join();
    }
    if (shared_->signalFd >= 0) ::close(shared_->signalFd);
    if (shared_->stopFd >= 0) ::close(shared_->stopFd);
}

void LinuxSignalTrap::trap(int signal, std::function<void()> handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->handlers[signal] = std::move(handler);
    sigaddset(&shared_->set, signal);
    // Blocking here too covers the calling thread; threads started before main blocked the signal
    // could still take its default action, which is why main blocks it first.
    pthread_sigmask(SIG_BLOCK, &shared_->set, nullptr);
    if (shared_->signalFd < 0 || ::signalfd(shared_->signalFd, &shared_->set, 0) < 0) {
        logger().error(std::string("signalfd could not watch signal ") + std::to_string(signal));
        return;
    }
    if (!reader_.joinable()) startReader();
}

void LinuxSignalTrap::limitHandling(std::chrono::milliseconds limit, std::function<void()> overdue) {
    std::lock_guard lock(shared_->mutex);
    shared_->limit = limit;
    shared_->overdue = std::move(overdue);
}

void LinuxSignalTrap::startReader() {
    reader_ = std::thread([shared = shared_, &executor = mainExecutor_] {
        // Once a handled signal has arrived: the moment its handler is overdue (until then, never).
        constexpr auto kNever = std::chrono::steady_clock::time_point::max();
        auto deadline = kNever;
        while (true) {
            pollfd fds[2] = {{shared->signalFd, POLLIN, 0}, {shared->stopFd, POLLIN, 0}};
            int wait = -1;
            if (deadline != kNever) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
            }
            const int ready = ::poll(fds, 2, wait);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (ready == 0 && deadline != kNever && std::chrono::steady_clock::now() >= deadline) {
                std::function<void()> overdue;
                {
                    std::lock_guard lock(shared->mutex);
                    overdue = shared->overdue;
                }
                deadline = kNever;
                if (overdue) overdue();
                continue;
            }
            if (fds[1].revents != 0) return;
            signalfd_siginfo info{};
            while (::read(shared->signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                std::function<void()> handler;
                {
                    std::lock_guard lock(shared->mutex);
                    if (const auto it = shared->handlers.find(static_cast<int>(info.ssi_signo));
                        it != shared->handlers.end()) {
                        handler = it->second;
                    }
                    if (handler && shared->limit && deadline == kNever)
                        deadline = std::chrono::steady_clock::now() + *shared->limit;
                }
                if (handler) executor.post(std::move(handler));
            }
        }
    });
}

TerminationSignalHandler::TerminationSignalHandler(std::shared_ptr<SignalTrapping> trap) : trap_(std::move(trap)) {}

std::function<void(int)> TerminationSignalHandler::systemExitProcess() {
    return [](int status) {
        // Ends without unwinding other threads' work or running static destructors under them;
        // every log writer in this process writes unbuffered, so only stdio needs a flush.
        std::fflush(nullptr);
        std::_Exit(status);
    };
}

void TerminationSignalHandler::installShutdownHandler(std::function<void()> shutdownEngine,
                                                      std::function<void(int)> exitProcess,
                                                      std::chrono::milliseconds quitLimit) {
    // Off the main thread, which may be stuck, maybe holding a lock the logger or stdio needs: one
    // plain line to the standard error, and _exit.
    trap_->limitHandling(quitLimit, [] {
        static constexpr char kLine[] =
            "the quit after a termination signal did not finish in time; ending the process\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
        ::_exit(0);
    });
    auto started = std::make_shared<bool>(false);
    auto handler = [started, shutdownEngine = std::move(shutdownEngine), exitProcess = std::move(exitProcess)] {
        if (*started) return;
        *started = true;
        if (shutdownEngine) shutdownEngine();
        exitProcess(0);
    };
    trap_->trap(SIGTERM, handler);
    trap_->trap(SIGINT, handler);
    trap_->trap(SIGHUP, handler);
}

}  // namespace orvel::launch
