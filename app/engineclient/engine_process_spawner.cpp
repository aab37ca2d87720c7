#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
class RealEngineProcessHandle final : public EngineProcessHandle,
                                      public std::enable_shared_from_this<RealEngineProcessHandle> {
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
    : executor_(mainExecutor),
      bundle_(std::move(bundle)),
      logsFolder_(std::move(logsFolder)),
      background_(std::move(background)) {}

int EngineProcessSpawner::openEngineLog(const fs::path& logsFolder) {
    const fs::path path = logsFolder / kEngineLogName;
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (!ec && size > kEngineLogMaxBytes) fs::remove(path, ec);
    // The engine log may hold dictated text: readable by the user only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // One an earlier build left open to others is closed again (the mode applies only to a new file).
        ::fchmod(fd, 0600);
        return fd;
    }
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
    const pid_t parent = ::getpid();
    rlimit files{};
    const int openLimit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1u << 20)
                              ? static_cast<int>(files.rlim_cur)
                              : 1 << 20;
    // Reports why the child could not run the engine; closed by a successful exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(logFd);
        return {nullptr,
                {EngineSpawnError::Kind::launchFailed,
                 std::string("cannot start ") + interpreter + ": " + std::strerror(error)}};
    }
    // Without the fork handlers other libraries registered: the child only calls the system until
    // it runs the engine.
    const pid_t pid = ::_Fork();
    const int forkError = pid < 0 ? errno : 0;
    if (pid == 0) {
        ::close(report[0]);
        const auto fail = [&](int error) {
            [[maybe_unused]] const auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        // The engine ends with this application, however it ends (a crash, SIGKILL): it must not
        // keep the port and its memory under init. Asked for before the check that the
        // application is still there, so an end in between is not missed.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) fail(errno);
        if (::getppid() != parent) ::_exit(127);
        // A process group of its own: a Ctrl-C meant for the application's terminal does not reach it.
        if (::setpgid(0, 0) != 0) fail(errno);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (const int number : {SIGTERM, SIGINT, SIGPIPE}) ::sigaction(number, &byDefault, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(logFd, STDOUT_FILENO) < 0 || ::dup2(logFd, STDERR_FILENO) < 0) fail(errno);
        // Nothing else the application holds open (sockets, stores) leaks into the engine.
        // (Marked to close at the exec, so the report pipe stays open until then.)
        if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int fd = STDERR_FILENO + 1; fd < openLimit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::execve(interpreter.c_str(), argv.data(), envp.data());
        fail(errno);
    }
    ::close(report[1]);
    ::close(logFd);
    int childError = forkError;
    if (pid > 0) {
        ssize_t n;
        do {
            n = ::read(report[0], &childError, sizeof childError);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof childError))
            childError = 0;  // the engine runs
        else
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    ::close(report[0]);
    if (childError != 0) {
        return {nullptr,
                {EngineSpawnError::Kind::launchFailed,
                 std::string("cannot start ") + interpreter + ": " + std::strerror(childError)}};
    }

    auto handle = std::make_shared<RealEngineProcessHandle>(pid);
    runtime::Executor* executor = &executor_;
    background_([handle, pid, executor, alive = std::weak_ptr<int>(alive_), onExit = std::move(onExit)] {
        // The exit is seen first and the process reaped only after it is marked, so no signal can
        // reach a pid that the system has already handed to another process.
        siginfo_t info{};
        while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {}
        const std::int32_t code = info.si_status;
        const bool report = handle->markExited();
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        if (!report || !onExit) return;
        executor->post([handle, code, alive, onExit] {
            if (alive.lock()) onExit(handle, code);
        });
    });
    logger_.notice("Spawned engine sidecar pid=" + std::to_string(pid));
    return {handle, {}};
}

PosixProcessTerminator::PosixProcessTerminator(std::function<bool(std::int32_t)> mayEnd,
                                               std::shared_ptr<const runtime::Clock> clock)
    : mayEnd_(std::move(mayEnd)), clock_(std::move(clock)) {}

}  // namespace orvel::engineclient
