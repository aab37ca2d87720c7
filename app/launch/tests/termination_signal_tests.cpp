// A process sent SIGTERM or SIGINT runs its shutdown hook once and exits with status 0.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/runtime/executor.h"
#include "app/launch/termination_signal_handler.h"
#include "orvel_build_paths.h"
#include "testsupport/eventually.h"

// These tests check termination handling at two levels: real child processes, and one handler
// driven in process through a fake trap. The process tests spawn a probe program with the path of
// a hook file, wait for its "ready" line on a pipe, send signals, reap the child, then compare its
// exit status and the file's text. Waiting for "ready" comes first because a termination signal
// that meets no handler ends a process by default. The in-process test calls the recorded handlers
// directly, so no signal is raised there.
extern char** environ;

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;

// The test that receives a probe owns both values: it has to reap the process and close the
// descriptor.
struct Probe {
    pid_t pid = -1;
    int output = -1;
};

// `more` is taken by value because argv needs writable pointers into strings that live until the
// spawn call returns.
Probe startProbe(const fs::path& hookFile, std::vector<std::string> more = {}) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the read end is closed in
    // the child, so only the test holds it.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string program = ORVEL_SIGNAL_PROBE;
    const std::string hook = hookFile.string();
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(hook.c_str())};
    for (std::string& argument : more) argv.push_back(argument.data());
    argv.push_back(nullptr);
    Probe probe;
    EXPECT_EQ(posix_spawn(&probe.pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    // Once the child is spawned, the parent drops its own write end. If it stayed open, a child
    // that died before printing a line would never cause an end of file, and readLine would block.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    probe.output = pipeFds[0];
    return probe;
}

// Reads one byte at a time, so nothing after the newline is consumed. End of file or an error ends
// the line too, so a probe that dies early yields a short or empty string and the comparison with
// "ready" fails.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// A file that does not exist reads as an empty string, so a hook that never ran shows up as a
// mismatch in the caller.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each parameter is the list of signals sent, in order, to one process.
class TerminationSignalProcessTest : public ::testing::TestWithParam<std::vector<int>> {};

TEST_P(TerminationSignalProcessTest, RunsTheShutdownHookOnceAndExitsZero) {
    // The test's own process id keeps concurrent runs apart; the removal clears a file left by an
    // earlier run that had the same id.
    const fs::path hookFile = fs::temp_directory_path() / ("orvel-signal-hook-" + std::to_string(::getpid()));
    fs::remove(hookFile);
    Probe probe = startProbe(hookFile);
    ASSERT_GT(probe.pid, 0);
    ASSERT_EQ(readLine(probe.output), "ready");

    // The signals go out back to back, so later ones may arrive while the shutdown is running. A
    // child that has already exited stays signalable until it is reaped, so kill still succeeds.
    for (const int signal : GetParam()) ASSERT_EQ(::kill(probe.pid, signal), 0);

    int status = 0;
    ASSERT_EQ(::waitpid(probe.pid, &status, 0), probe.pid);
    ::close(probe.output);
    // The signal number is only meaningful when a signal ended the process, hence the check before
    // it is read.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(hookFile), "shutdown\n");
    fs::remove(hookFile);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalProcessTest,
                         ::testing::Values(std::vector<int>{SIGTERM}, std::vector<int>{SIGINT},
                                           std::vector<int>{SIGHUP}, std::vector<int>{SIGTERM, SIGTERM, SIGINT}),
                         [](const auto& info) {
                             // Cases follow the order of the lists above. Test names must be
                             // unique, so another list needs a case of its own before the default.
                             switch (info.index) {
                                 case 0: return std::string("Term");
                                 case 1: return std::string("Int");
                                 case 2: return std::string("HangUp");
                                 default: return std::string("RepeatedWhileShuttingDown");
                             }
                         });

// A quit whose main thread never comes back (stuck in the shutdown) still ends the process once its
// limit has passed, with status 0, so a termination signal always ends the application.
TEST(TerminationSignalProcessTest, AQuitStuckOnTheMainThreadStillEndsTheProcess) {
    const fs::path hookFile = fs::temp_directory_path() / ("orvel-signal-stuck-" + std::to_string(::getpid()));
    fs::remove(hookFile);
    Probe probe = startProbe(hookFile, {"stuck", "300"});
    ASSERT_GT(probe.pid, 0);
    ASSERT_EQ(readLine(probe.output), "ready");
    ASSERT_EQ(::kill(probe.pid, SIGTERM), 0);

    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the condition can be polled
    // and a stuck child cannot hang the test.
    const bool ended = testsupport::eventually([&] { return ::waitpid(probe.pid, &status, WNOHANG) == probe.pid; },
                                               std::chrono::seconds(10));
    // The child is killed and reaped before the assertions, because a failed ASSERT leaves the
    // test at once and would leave the process running.
    if (!ended) {
        ::kill(probe.pid, SIGKILL);
        ::waitpid(probe.pid, nullptr, 0);
    }
    ::close(probe.output);
    ASSERT_TRUE(ended) << "SIGTERM did not end a process whose quit was stuck";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(hookFile), "shutdown\n") << "the quit began as usual";
    fs::remove(hookFile);
}

// In process, with a fake trap: the handler is the same for both signals and acts once.
class RecordingTrap final : public SignalTrapping {
public:
    // Keeps the handler instead of installing it, so the signal handling of the test process stays
    // untouched.
    void trap(int signal, std::function<void()> handler) override { handlers.emplace_back(signal, std::move(handler)); }
    // Only the limit is recorded; the callback that comes with it is dropped and never runs here.
    void limitHandling(std::chrono::milliseconds limit, std::function<void()>) override { limits.push_back(limit); }
    std::vector<std::pair<int, std::function<void()>>> handlers;
    std::vector<std::chrono::milliseconds> limits;
};

TEST(TerminationSignalHandlerTest, TrapsTermIntAndHangUpWithOneHandlerThatActsOnce) {
    auto trap = std::make_shared<RecordingTrap>();
    TerminationSignalHandler handler(trap);
    int shutdowns = 0;
    std::vector<int> exits;
    handler.installShutdownHandler([&] { ++shutdowns; }, [&](int status) { exits.push_back(status); });
    ASSERT_EQ(trap->handlers.size(), 3u);
    EXPECT_EQ(trap->handlers[0].first, SIGTERM);
    EXPECT_EQ(trap->handlers[1].first, SIGINT);
    EXPECT_EQ(trap->handlers[2].first, SIGHUP);
    // The handlers are called in the reverse of the order they were trapped in, so the result
    // cannot depend on SIGTERM coming first. Three calls must give one shutdown and one exit with
    // status 0.
    trap->handlers[2].second();
    trap->handlers[1].second();
    trap->handlers[0].second();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(exits, (std::vector<int>{0}));
    EXPECT_EQ(trap->limits, (std::vector<std::chrono::milliseconds>{TerminationSignalHandler::kQuitLimit}));
}

}  // namespace
}  // namespace orvel::launch
