// A field window in another process standing in for the user's application (the Qt and GTK field
// programs of the delivery tests): started with its arguments, spoken to a line at a time over its
// standard input and output, ended however the test ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The test target's build paths (the programs these helpers start), where it has them.
#if __has_include("orvel_build_paths.h")
#include "orvel_build_paths.h"
#endif

namespace orvel::testsupport {

// Waits for `pid` (a child of this process) to exit; its status, or none after the limit.
inline std::optional<int> waitForChildExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

class FieldWindow {
public:
    // `command`: the program and its arguments.
    explicit FieldWindow(const std::vector<std::string>& command) {
        int toChild[2], fromChild[2];
        if (command.empty() || ::pipe(toChild) != 0) return;
        if (::pipe(fromChild) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            // The field is read back over accessibility, whatever this test process asked for itself.
            ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
            std::vector<char*> argv;
            for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    FieldWindow(const FieldWindow&) = delete;
    FieldWindow& operator=(const FieldWindow&) = delete;
    ~FieldWindow() { stop(); }

    // Ends the program: the end of its input ends a field program; one that does not listen is ended.
    void stop() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
        if (pid_ > 0 && !waitForChildExit(pid_, std::chrono::seconds(2))) {
            ::kill(pid_, SIGTERM);
            if (!waitForChildExit(pid_, std::chrono::seconds(5))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        pid_ = -1;
        if (out_ >= 0) ::close(out_);
        out_ = -1;
    }

    pid_t pid() const { return pid_; }
    void send(const std::string& line) {
        if (in_ < 0) return;
        const std::string text = line.empty() || line.back() != '\n' ? line + "\n" : line;
        [[maybe_unused]] const auto written = ::write(in_, text.data(), text.size());
    }
    // The next whole line if one has arrived; never waits.
    std::optional<std::string> pendingLine() {
        char buffer[4096];
        ssize_t n = 0;
        while (out_ >= 0 && (n = ::read(out_, buffer, sizeof buffer)) > 0)
            pending_.append(buffer, static_cast<std::size_t>(n));
        const auto newline = pending_.find('\n');
        if (newline == std::string::npos) return std::nullopt;
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        return line;
    }
    // The next line, waiting for it; empty when none came within `limit` or the program ended.
    std::string line(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto next = pendingLine()) return *next;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (out_ < 0 || left.count() <= 0) return {};
            pollfd readable{out_, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(left.count())) > 0 && (readable.revents & POLLIN) == 0) return {};
        }
    }
    // Asks `question` and waits for the answer line starting with `prefix`; the rest of it.
    std::optional<std::string> ask(const std::string& question, const std::string& prefix,
                                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        send(question);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const std::string reply = line(left);
            if (reply.rfind(prefix, 0) == 0) return reply.substr(prefix.size());
        }
        return std::nullopt;
    }
    // What the field holds now; empty when the program did not answer.
    std::string field() { return ask("field?", "field:").value_or(""); }
    // The clipboard's text as this window reads it (line breaks as "\n"); empty when it did not answer.
    std::string clipboard() { return ask("clipboard?", "clipboard:").value_or(""); }
    // The input method's composition open in the field now (the Qt field program); empty for none.
    std::string composing() { return ask("composing?", "composing:").value_or(""); }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

#ifdef ORVEL_TEST_FIELD_PROGRAM
// The Qt field window (a line edit with the focus, a Send button). `earlier`: text the "user" copied
// before dictating; `mode`: "field", "button" (the button has the focus), "multiline" or "password"
// (a line edit that masks its text);
// `initial`: text already in the field, the cursor at its end; `pasteDelayMs`: how long the window
// sleeps on a Control+V before it asks for the clipboard.
class QtFieldWindow : public FieldWindow {
public:
    explicit QtFieldWindow(const std::string& earlier = "", const std::string& mode = "field",
                           const std::string& initial = "", int pasteDelayMs = 0)
        : FieldWindow({ORVEL_TEST_FIELD_PROGRAM, earlier, mode, initial, std::to_string(pasteDelayMs)}) {}
};
#endif

}  // namespace orvel::testsupport
