#include "app/delivery/linux/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "app/text/unicode_text.h"

extern char** environ;

namespace orvel::delivery {

namespace {

// A clipboard owner that does not answer must not hold a dictation up for long.
constexpr int kLimitMs = 2000;

struct Outcome {
    bool exited = false;
    int status = -1;
    std::string out;
};

// Runs `argv` with `input` on its stdin and, when `readOutput`, its stdout read back; killed past
// the limit. Only the three standard descriptors reach it: wl-copy lives on after this returns.
Outcome run(const std::vector<std::string>& argv, const std::string& input, bool readOutput) {
    Outcome outcome;
    int in[2], out[2] = {-1, -1};
    if (::pipe2(in, O_CLOEXEC) != 0) return outcome;
    if (readOutput && ::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return outcome;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (readOutput)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (readOutput) ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        if (readOutput) ::close(out[0]);
        return outcome;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
    auto left = [&] {
        return static_cast<int>(std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count()));
    };
    // The text first, whole (a clipboard's text is small), then the output until it ends.
    ::signal(SIGPIPE, SIG_IGN);
    std::size_t sent = 0;
    while (sent < input.size()) {
        pollfd p{in[1], POLLOUT, 0};
        if (::poll(&p, 1, left()) <= 0) break;
        const ssize_t n = ::write(in[1], input.data() + sent, input.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    if (readOutput) {
        char buffer[4096];
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, left()) <= 0) break;
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            outcome.out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
    }
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            outcome.exited = WIFEXITED(status);
            outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return outcome;
        }
        if (left() == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return outcome;
        }
        ::usleep(5000);
    }
}

}  // namespace

bool DataControlClipboard::offered() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (!display || !*display) return false;
    return ::access("/usr/bin/wl-copy", X_OK) == 0 && ::access("/usr/bin/wl-paste", X_OK) == 0;
}

std::optional<std::string> DataControlClipboard::text() {
    // No type asked for: KWin's data-control lists the offered types garbled, so no named type
    // matches there; wl-paste picks the text itself. What is not UTF-8 is no text.
    const Outcome outcome = run({"wl-paste", "--no-newline"}, "", true);
    if (!outcome.exited || outcome.status != 0 || !text::isValidUtf8(outcome.out)) return std::nullopt;
    return outcome.out;
}

bool DataControlClipboard::setText(const std::string& text) {
    const Outcome outcome = run({"wl-copy", "--type", "text/plain;charset=utf-8"}, text, false);
    return outcome.exited && outcome.status == 0;
}

// An empty text, not wl-copy --clear: on KWin a cleared data-control selection stays offered and
// never answers, so every later paste into any window hangs on it.
bool DataControlClipboard::clear() { return setText(""); }

}  // namespace orvel::delivery
