#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <variant>
#include <vector>

#include "app/engineclient/engine_process.h"

namespace orvel::engineclient {
namespace {

namespace fs = std::filesystem;

// The spawned process: a waiter thread reaps it and reports its exit.
class RealEngineProcessHandle final : public EngineProcessHandle, public std::enable_shared_from_this<RealEngineProcessHandle> {
public:
    explicit RealEngineProcessHandle(pid_t pid) : pid_(pid) {}

    std::int32_t pid() const override { return pid_; }
    bool isRunning() const override {
        std::lock_guard lock(mutex_);
        return !exited_;
    }

    void terminate(double gracePeriodSeconds) override {
        std::unique_lock lock(mutex_);
        if (exited_) return;
        reportExit_ = false;
        ::kill(pid_, SIGTERM);
        const auto grace = std::chrono::duration<double>(std::max(0.0, gracePeriodSeconds));
        if (!ended_.wait_for(lock, grace, [this] { return exited_; })) {
            ::kill(pid_, SIGKILL);
            ended_.wait_for(lock, std::chrono::seconds(1), [this] { return exited_; });
        }
    }

    // Runs on the waiter thread; returns whether the exit is still to be reported.
    bool markExited() {
        std::lock_guard lock(mutex_);
        exited_ = true;
        ended_.notify_all();
        return reportExit_;
    }

private:
    const pid_t pid_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool exited_ = false;
    bool reportExit_ = true;
};

}  // namespace

std::string EngineSpawnError::description() const {
    if (kind == Kind::engineMissing) return "Orvel is missing part of its engine: " + detail;
    return detail;
}

EngineProcessSpawner::EngineProcessSpawner(runtime::Executor& mainExecutor, fs::path bundle, fs::path logsFolder,
                                           runtime::BackgroundRunner background)
    : executor_(mainExecutor), bundle_(std::move(bundle)), logsFolder_(std::move(logsFolder)),
      background_(std::move(background)) {}

int EngineProcessSpawner::openEngineLog(const fs::path& logsFolder) {
    const fs::path path = logsFolder / kEngineLogName;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kEngineLogMaxBytes) fs::remove(path, ec);
    // The engine log may hold dictated text: readable by the user only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

EngineSpawnResult EngineProcessSpawner::spawn(const std::map<std::string, std::string>& environment,
                                              EngineExitCallback onExit) {
    const auto resolution = EngineBundleLayout::resolve(bundle_);
    if (const auto* missing = std::get_if<EngineBundleLayout::Missing>(&resolution)) {
        return {nullptr, {EngineSpawnError::Kind::engineMissing, missing->path}};
    }
    const auto& location = std::get<EngineBundleLayout::Location>(resolution);

    std::map<std::string, std::string> env = environment;
    env["PYTHONDONTWRITEBYTECODE"] = "1";
    std::vector<std::string> envStrings;
    for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string interpreter = location.interpreter.string();
    std::string script = location.script.string();
    std::vector<char*> argv = {interpreter.data(), script.data(), nullptr};

    const int logFd = openEngineLog(logsFolder_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
    // Nothing else the application holds open (sockets, stores) leaks into the engine.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A process group of its own: a Ctrl-C meant for the application's terminal does not reach it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, interpreter.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(logFd);
    if (failed != 0) {
        return {nullptr, {EngineSpawnError::Kind::launchFailed, std::string("cannot start ") + interpreter + ": " +
                                                                     std::strerror(failed)}};
    }

    auto handle = std::make_shared<RealEngineProcessHandle>(pid);
    runtime::Executor* executor = &executor_;
    background_([handle, pid, executor, alive = std::weak_ptr<int>(alive_), onExit = std::move(onExit)] {
        // The exit is seen first and the process reaped only after it is marked, so no signal can
        // reach a pid that the system has already handed to another process.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        const std::int32_t code = info.si_status;
        const bool report = handle->markExited();
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (!report || !onExit) return;
        executor->post([handle, code, alive, onExit] {
            if (alive.lock()) onExit(handle, code);
        });
    });
    logger_.notice("Spawned engine sidecar pid=" + std::to_string(pid));
    return {handle, {}};
}

PosixProcessTerminator::PosixProcessTerminator(std::function<bool(std::int32_t)> mayEnd) : mayEnd_(std::move(mayEnd)) {}

}  // namespace orvel::engineclient
