/*
 * Looks up and runs external programs without a shell, feeding them text and, where asked,
 * collecting what they print. A run holds SIGPIPE back, makes the pipes, spawns the tool, serves
 * both pipes from one poll loop and then waits for the exit, with a single deadline over the loop
 * and the wait. A tool that exits by itself gives a result whatever its code; one that is late is
 * killed and reaped. The calling thread is held throughout.
 */
#include "app/delivery/linux/wayland_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orvel::delivery {

namespace {

using Clock = std::chrono::steady_clock;

// A write to a tool that has gone raises SIGPIPE, which the application takes as fatal: it is held
// back on this thread while the tool runs, and one raised meanwhile is taken before the mask goes back.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~PipeSignalHeld() {
        // A zero timeout takes only a signal already pending, so the destructor never waits for
        // one to come.
        const timespec none{0, 0};
        while (::sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {}
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }

private:
    sigset_t pipe_;
    sigset_t before_;
};

// The value -1 marks an end as closed. An end closed earlier is passed over, so a number since
// reused by another thread is not closed by mistake.
void closeBoth(int fds[2]) {
    if (fds[0] >= 0) ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
    fds[0] = fds[1] = -1;
}

}  // namespace

bool WaylandTool::installed(const std::string& program) {
    if (program.empty()) return false;
    auto executable = [](const std::string& path) {
        struct stat st {};
        // A directory can pass the X_OK test too, hence the check for a regular file.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    // A name with a slash is a path and is not looked up in PATH, the same rule posix_spawnp
    // follows.
    if (program.find('/') != std::string::npos) return executable(program);
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t from = 0;
    // For "/a:/b" the first round takes "/a" and moves from to 3, the second takes "/b" and moves
    // it to 6, past the size of 5, which ends the loop. Empty entries are skipped.
    while (from <= folders.size()) {
        const auto to = std::min(folders.find(':', from), folders.size());
        const std::string folder = folders.substr(from, to - from);
        if (!folder.empty() && executable(folder + "/" + program)) return true;
        from = to + 1;
    }
    return false;
}

std::optional<WaylandTool::Run> WaylandTool::run(const std::vector<std::string>& argv, const std::string& input,
                                                 bool captureOutput, std::chrono::milliseconds limit,
                                                 std::size_t outputLimit, bool* outlived) {
    // Set before the first return, so the caller reads no stale value on any path.
    if (outlived) *outlived = false;
    if (argv.empty()) return std::nullopt;
    const PipeSignalHeld held;
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps these ends out of a program another thread starts meanwhile; a stray
    // copy of the write end would keep the tool from seeing the end of its input.
    if (::pipe2(in, O_CLOEXEC) != 0) return std::nullopt;
    if (captureOutput && ::pipe2(out, O_CLOEXEC) != 0) {
        closeBoth(in);
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (captureOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing of this process (its X connection, sockets, files) reaches the tool or what it leaves running.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The tool starts with no signal blocked and the usual dispositions, whatever this thread holds.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t byDefault;
    sigemptyset(&byDefault);
    // A signal this process ignores would stay ignored across exec, so these are put back to their
    // default by name.
    for (const int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&byDefault, number);
    posix_spawnattr_setsigdefault(&attributes, &byDefault);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The pointers lead into argv's own strings, which outlive the spawn; the list must end with a
    // null.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The tool gets this process's environment, which is how it learns of WAYLAND_DISPLAY. Failure
    // comes back as the return value, not in errno.
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    // With no read end left here, a write to a tool that has quit fails with EPIPE instead of
    // filling the pipe.
    in[0] = -1;
    if (captureOutput) {
        ::close(out[1]);
        // While a write end stayed open here, the read below would never report the end of the
        // output.
        out[1] = -1;
    }
    if (spawned != 0) {
        closeBoth(in);
        closeBoth(out);
        return std::nullopt;
    }

    // The input is written while the output is read, so neither side waits on a full pipe.
    const auto deadline = Clock::now() + limit;
    std::size_t written = 0;
    // Closing at once lets a tool that reads its input see the end of it instead of waiting.
    if (input.empty()) {
        ::close(in[1]);
        in[1] = -1;
    } else {
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    Run result;
    bool late = false;
    while (in[1] >= 0 || out[0] >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast drops fractions, so less than a whole millisecond left already counts as late.
        if (left <= 0) {
            late = true;
            break;
        }
        pollfd fds[2];
        nfds_t n = 0;
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (::poll(fds, n, static_cast<int>(left)) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Hang-ups and errors pass as well as readiness; the write or read that follows then
            // reports them and the end is closed.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                const ssize_t w = ::write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                // A full pipe or an interruption is tried again from written. Any other error only
                // ends the input: a tool may quit without reading it, and its exit code still
                // decides.
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                    ::close(in[1]);
                    in[1] = -1;
                }
            } else {
                char buffer[4096];
                const ssize_t r = ::read(out[0], buffer, sizeof buffer);
                if (r > 0) {
                    result.output.append(buffer, static_cast<std::size_t>(r));
                    // Too much output takes the late path as well: the tool is killed and what was
                    // read is dropped.
                    if (result.output.size() > outputLimit) {
                        late = true;
                        break;
                    }
                } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                    ::close(out[0]);
                    out[0] = -1;
                }
            }
        }
        if (late) break;
    }
    closeBoth(in);
    closeBoth(out);
    int status = 0;
    while (!late) {
        // A plain waitpid has no time limit, so the exit is polled for, with a short sleep between
        // tries.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) {
            late = true;
            break;
        }
        ::usleep(2000);
    }
    if (late) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // True only for a tool that passed the deadline without any captured output, which tells a
        // silent hang from an output overrun.
        if (outlived) *outlived = result.output.empty() && Clock::now() >= deadline;
        return std::nullopt;
    }
    // A tool ended by a signal has no exit code to give.
    if (!WIFEXITED(status)) return std::nullopt;
    result.exitCode = WEXITSTATUS(status);
    return result;
}

}  // namespace orvel::delivery
