// Real child processes: the spawner's command line, environment, log file and exit report, and both
// ways of ending an engine.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/engineclient/engine_process.h"
#include "testsupport/log_capture.h"
#include "testsupport/eventually.h"

// POSIX leaves this declaration to the program; startChild passes the variable on to its children.
extern char** environ;

namespace orvel::engineclient {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each call empties the directory, so two uses of one name in a test would wipe each other; logs
// and bundles therefore get different names. The process id keeps test runs that overlap apart.
fs::path scratch(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("orvel-engineclient-" + std::to_string(getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A bundle whose "engine" is a shell script running `body`.
fs::path bundleWithEngine(const std::string& name, const std::string& body) {
    const fs::path bundle = scratch(name) / "Orvel.app";
    const fs::path interpreter = bundle / "Contents/Resources/engine-runtime/bin/OrvelEngine";
    fs::create_directories(interpreter.parent_path());
    // The temporary stream is closed at the end of the statement, so the script is complete and no
    // longer open for writing when it is run.
    std::ofstream(interpreter) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(interpreter, fs::perms::owner_all);
    fs::create_directories(bundle / "Contents/Resources/engine");
    // Left empty because the shell script only receives its path as $1 and never runs it.
    std::ofstream(bundle / "Contents/Resources/engine/orvel_engine.py") << "";
    return bundle;
}

// The child lives in real time while the executor moves only when told to, so the loop alternates
// between running due work and sleeping 5 ms. After 1000 rounds, about five seconds, it gives up
// and returns false.
template <class Predicate>
bool runUntil(runtime::ManualExecutor& executor, Predicate done) {
    for (int i = 0; i < 1000 && !done(); ++i) {
        executor.runUntilIdle();
        if (!done()) std::this_thread::sleep_for(5ms);
    }
    return done();
}

TEST(EngineProcessSpawner, StartsTheEngineWithExactlyItsEnvironmentAndReportsItsExit) {
    const fs::path logs = scratch("logs-exit");
    // The script writes its argument, its environment and a line on stderr, then exits with 3, so
    // a single log shows what the engine was given and that both output streams reach the file.
    const fs::path bundle = bundleWithEngine("exit", "echo \"arg=$1\"; env | sort; echo oops >&2; exit 3");
    runtime::ManualExecutor executor;
    EngineProcessSpawner spawner(executor, bundle, logs);
    std::optional<std::int32_t> status;
    std::shared_ptr<EngineProcessHandle> reported;
    const auto spawned = spawner.spawn({{"ORVEL_ENGINE_PORT", "8765"}, {"PYTHONDONTWRITEBYTECODE", "0"}},
                                       [&](std::shared_ptr<EngineProcessHandle> handle, std::int32_t code) {
                                           reported = handle;
                                           status = code;
                                       });
    ASSERT_TRUE(spawned.handle);
    ASSERT_TRUE(runUntil(executor, [&] { return status.has_value(); }));
    // The callback gets the decoded exit code: 3, not the raw wait status, which would be 768.
    EXPECT_EQ(*status, 3);
    EXPECT_EQ(reported, spawned.handle);
    EXPECT_FALSE(spawned.handle->isRunning());
    const std::string log = readAll(logs / "orvel-engine.log");
    EXPECT_NE(log.find("arg=" + (bundle / "Contents/Resources/engine/orvel_engine.py").string()), std::string::npos);
    EXPECT_NE(log.find("ORVEL_ENGINE_PORT=8765\n"), std::string::npos);
    // The caller passed 0 for this variable; the spawner's own value wins.
    EXPECT_NE(log.find("PYTHONDONTWRITEBYTECODE=1\n"), std::string::npos);
    EXPECT_EQ(log.find("HOME="), std::string::npos);  // nothing of the application's own environment
    EXPECT_NE(log.find("oops"), std::string::npos);
    EXPECT_EQ(fs::status(logs / "orvel-engine.log").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(EngineProcessSpawner, AnEngineEndedThroughItsHandleIsNotReportedAsAnExit) {
    // With exec the sleep takes over the shell's pid, so the signal reaches the sleeping process
    // itself and no child is left behind.
    const fs::path bundle = bundleWithEngine("terminate", "exec sleep 30");
    runtime::ManualExecutor executor;
    // The exit waiter on a thread of the test's own, so the test knows when it has had its say.
    std::atomic<bool> waiterDone{false};
    std::thread waiter;
    // The fourth argument decides where the blocking wait for the exit runs.
    EngineProcessSpawner spawner(executor, bundle, scratch("logs-terminate"), [&](std::function<void()> task) {
        waiter = std::thread([&waiterDone, task = std::move(task)] {
            task();
            waiterDone = true;
        });
    });
    bool exitReported = false;
    const auto spawned = spawner.spawn({}, [&](auto, std::int32_t) { exitReported = true; });
    ASSERT_TRUE(spawned.handle);
    EXPECT_TRUE(spawned.handle->isRunning());
    // Terminate returns only when the engine has ended, so the handle can be asked right after it.
    spawned.handle->terminate(2.0);
    EXPECT_FALSE(spawned.handle->isRunning());
    // The absence of a report proves something only after the waiter has finished. The executor is
    // then run once more, so that a report already posted would still arrive.
    EXPECT_TRUE(runUntil(executor, [&] { return waiterDone.load(); })) << "the exit waiter never returned";
    if (waiter.joinable()) waiter.join();
    executor.runUntilIdle();
    EXPECT_FALSE(exitReported);
}

TEST(EngineProcessSpawner, ReportsAnEngineItCannotStart) {
    // Only the parent directory exists, so the engine file is missing and the spawn fails before
    // any process is started.
    const fs::path bundle = scratch("empty") / "Orvel.app";
    runtime::ManualExecutor executor;
    EngineProcessSpawner spawner(executor, bundle, scratch("logs-missing"));
    const auto spawned = spawner.spawn({}, nullptr);
    EXPECT_FALSE(spawned.handle);
    EXPECT_EQ(spawned.error.description(), "Orvel is missing part of its engine: " +
                                               (bundle / "Contents/Resources/engine-runtime/bin/OrvelEngine").string());

    // There, but not a program the system will run (no one may execute it, root included).
    const fs::path locked = bundleWithEngine("not-executable", "exit 0");
    const fs::path interpreter = locked / "Contents/Resources/engine-runtime/bin/OrvelEngine";
    fs::permissions(interpreter, fs::perms::owner_read | fs::perms::owner_write);
    EngineProcessSpawner lockedSpawner(executor, locked, scratch("logs-locked"));
    bool exited = false;
    const auto refused = lockedSpawner.spawn({}, [&](auto, std::int32_t) { exited = true; });
    EXPECT_FALSE(refused.handle);
    // A file that is present but cannot be run is a different kind of error from a missing one,
    // and its text carries the system's reason.
    EXPECT_EQ(refused.error.kind, EngineSpawnError::Kind::launchFailed);
    EXPECT_EQ(refused.error.description(), "cannot start " + interpreter.string() + ": Permission denied");
    // An engine that never started must not be reported as an exit either, not even by work posted
    // late.
    executor.runUntilIdle();
    EXPECT_FALSE(exited);
}

TEST(EngineProcessSpawner, DeletesTheLogOnlyPastTwentyMebibytes) {
    const fs::path logs = scratch("logs-size");
    const fs::path log = logs / "orvel-engine.log";
    std::ofstream(log) << "";
    // 20 x 1024 x 1024 bytes is 20,971,520. A log of exactly that size is kept; one byte more and
    // opening it leaves an empty file.
    fs::resize_file(log, 20'971'520);
    ::close(EngineProcessSpawner::openEngineLog(logs));
    EXPECT_EQ(fs::file_size(log), 20'971'520u);
    fs::resize_file(log, 20'971'521);
    ::close(EngineProcessSpawner::openEngineLog(logs));
    EXPECT_EQ(fs::file_size(log), 0u);
}

// The engine log may hold dictated text: one an earlier build left open to others is closed again.
TEST(EngineProcessSpawner, AnEngineLogLeftReadableByOthersIsMadePrivate) {
    const fs::path logs = scratch("logs-mode");
    const fs::path log = logs / "orvel-engine.log";
    std::ofstream(log) << "an earlier line\n";
    fs::permissions(log, fs::perms(0644));
    ::close(EngineProcessSpawner::openEngineLog(logs));
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The line has 15 characters and a newline, so 16 bytes mean that the mode was changed without
    // touching the contents.
    EXPECT_EQ(fs::file_size(log), 16u) << "the earlier lines were lost";
}

// A child that this test reaps on its own, like an engine left by an earlier launch.
pid_t startChild(const std::string& script) {
    pid_t pid = 0;
    // The list must end with a null pointer. The cast below is needed because posix_spawn takes
    // pointers to non-const char, though it does not change the strings.
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    return pid;
}

TEST(PosixProcessTerminator, EndsGentlyThenForcefullyAndNeverSignalsWhatItMayNot) {
    testsupport::LogCapture logs;
    PosixProcessTerminator terminator;

    const pid_t polite = startChild("exec sleep 30");
    terminator.terminate(polite, 2.0);
    EXPECT_TRUE(logs.has("pid=" + std::to_string(polite) + " exited on SIGTERM"));
    int status = 0;
    // The status is still there to collect, so the terminator does not reap the process. It has to
    // recognise an ended but unreaped child as gone, although signal 0 still succeeds on one.
    waitpid(polite, &status, 0);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);

    // The shell says when its trap is in place; until then SIGTERM would still end it.
    const fs::path trapped = scratch("trap") / "trapped";
    const pid_t stubborn = startChild("trap '' TERM; : > '" + trapped.string() + "'; while :; do sleep 0.05; done");
    ASSERT_TRUE(orvel::testsupport::eventually([&] { return fs::exists(trapped); }))
        << "the shell never installed its trap";
    // The shell ignores SIGTERM, so the tenth of a second runs out and SIGKILL follows. The log
    // shows the grace with six decimals.
    terminator.terminate(stubborn, 0.1);
    EXPECT_TRUE(logs.has("pid=" + std::to_string(stubborn) + " did not exit within 0.100000s -- SIGKILL"));
    waitpid(stubborn, &status, 0);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    // The child has been reaped by now, so its pid no longer names a process.
    terminator.terminate(stubborn, 2.0);
    EXPECT_TRUE(logs.has("pid=" + std::to_string(stubborn) + " was already gone"));
    // For kill, 0 means the caller's own process group and -5 the process group 5, while 1 is the
    // init process; none of them may be signalled.
    for (const int pid : {0, 1, -5}) {
        terminator.terminate(pid, 2.0);
        EXPECT_TRUE(logs.has("Refusing to signal pid=" + std::to_string(pid)));
    }

    const pid_t stranger = startChild("exec sleep 30");
    // The predicate is asked about the pid first, and its refusal means that no signal is sent.
    PosixProcessTerminator careful([](std::int32_t) { return false; });
    careful.terminate(stranger, 2.0);
    EXPECT_EQ(::kill(stranger, 0), 0);
    // Signal 0 would also succeed on a child that has ended but is not reaped. A result of 0 from
    // waitpid with WNOHANG shows that this one is still running.
    EXPECT_EQ(waitpid(stranger, &status, WNOHANG), 0);
    ::kill(stranger, SIGKILL);
    waitpid(stranger, &status, 0);
}

// A wall clock that moves a day at every reading, as NTP or a resume may move it during the grace.
class RacingWallClock final : public runtime::Clock {
public:
    // Reading the clock changes it, so the member is mutable to allow that in a const method.
    runtime::WallTime now() const override { return wall_ += std::chrono::hours(24); }
    // Steady time stays real, so a grace measured by it lasts as long as it should.
    runtime::SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }

private:
    mutable runtime::WallTime wall_ = std::chrono::system_clock::now();
};

// An engine that takes a moment to end after SIGTERM gets its whole grace, whatever the wall clock does.
TEST(PosixProcessTerminator, TheGraceIsNotCutShortByAMovingWallClock) {
    testsupport::LogCapture logs;
    PosixProcessTerminator terminator(nullptr, std::make_shared<RacingWallClock>());
    const fs::path trapped = scratch("slow") / "trapped";
    // On SIGTERM the shell takes 0.3 s and exits with 0, well within the grace of 2 s. Measured by
    // the wall clock, the grace would be over at the second reading, a day later, and the shell
    // would be killed.
    const pid_t slow =
        startChild("trap 'sleep 0.3; exit 0' TERM; : > '" + trapped.string() + "'; while :; do sleep 0.05; done");
    ASSERT_TRUE(orvel::testsupport::eventually([&] { return fs::exists(trapped); }))
        << "the shell never installed its trap";
    terminator.terminate(slow, 2.0);
    EXPECT_TRUE(logs.has("pid=" + std::to_string(slow) + " exited on SIGTERM"));
    int status = 0;
    waitpid(slow, &status, 0);
    // A normal exit with 0 means that the trap ran to its end; a process ended by a signal would
    // fail the first check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace orvel::engineclient
