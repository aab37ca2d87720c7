#include "app/shell/termination_signal_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "app/runtime/logger.h"

namespace orvel::shell {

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

void LinuxSignalTrap::startReader() {
    reader_ = std::thread([shared = shared_, &executor = mainExecutor_] {
        while (true) {
            pollfd fds[2] = {{shared->signalFd, POLLIN, 0}, {shared->stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            signalfd_siginfo info{};
            while (::read(shared->signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                std::function<void()> handler;
                {
                    std::lock_guard lock(shared->mutex);
                    if (const auto it = shared->handlers.find(static_cast<int>(info.ssi_signo)); it != shared->handlers.end()) {
                        handler = it->second;
                    }
                }
                if (handler) executor.post(std::move(handler));
            }
        }
    });
}

TerminationSignalHandler::TerminationSignalHandler(std::shared_ptr<SignalTrapping> trap) : trap_(std::move(trap)) {}

std::function<void(int)> TerminationSignalHandler::liveExitProcess() {
    return [](int status) {
        // Ends without unwinding other threads' work or running static destructors under them;
        // every log writer in this process writes unbuffered, so only stdio needs a flush.
        std::fflush(nullptr);
        std::_Exit(status);
    };
}

void TerminationSignalHandler::installShutdownHandler(std::function<void()> shutdownEngine,
                                                      std::function<void(int)> exitProcess) {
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

}  // namespace orvel::shell
