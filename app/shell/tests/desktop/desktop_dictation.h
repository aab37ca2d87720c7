// What a desktop test needs to dictate as a user would: the field window of the delivery tests
// standing in for the user's application, speech for the pipe microphone (the tone recogniser's
// words), and the recording key held while it plays.
// It brings in Xlib, whose macros clash with names in other headers: include it last.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include "orvel_build_paths.h"

namespace orvel::desktoptest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline int run(const std::string& command) { return std::system(command.c_str()); }

// Waits for `pid` (a child of this process) to exit; its status, or none after the limit.
inline std::optional<int> waitForChildExit(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The Qt field window of the delivery tests, spoken to over its standard input and output.
class FieldWindow {
public:
    // `earlierClipboard`: text the "user" copies before dictating.
    explicit FieldWindow(const std::string& earlierClipboard = "") {
        int toChild[2], fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            if (earlierClipboard.empty())
                ::execl(ORVEL_SHELL_TEST_FIELD, ORVEL_SHELL_TEST_FIELD, static_cast<char*>(nullptr));
            else
                ::execl(ORVEL_SHELL_TEST_FIELD, ORVEL_SHELL_TEST_FIELD, earlierClipboard.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = ::fdopen(toChild[1], "w");
        out_ = ::fdopen(fromChild[0], "r");
    }
    FieldWindow(const FieldWindow&) = delete;
    FieldWindow& operator=(const FieldWindow&) = delete;
    ~FieldWindow() {
        if (in_) std::fclose(in_);
        if (pid_ > 0) {
            if (!waitForChildExit(pid_, 5s)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (out_) std::fclose(out_);
    }
    std::string line() {
        char buffer[4096];
        if (!out_ || !std::fgets(buffer, sizeof buffer, out_)) return {};
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    // The field's text, and the clipboard's as this window reads it (line breaks as "\n").
    std::string field() { return ask("field"); }
    std::string clipboard() { return ask("clipboard"); }

private:
    std::string ask(const std::string& what) {
        std::fputs((what + "?\n").c_str(), in_);
        std::fflush(in_);
        for (std::string reply = line(); !reply.empty(); reply = line())
            if (reply.rfind(what + ":", 0) == 0) return reply.substr(what.size() + 1);
        return {};
    }

    pid_t pid_ = -1;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
};

// A dictation as the microphone hears it: the tone recogniser's words, s16le 16 kHz mono.
inline fs::path tonesFor(const fs::path& folder, const std::string& words) {
    const fs::path wav = folder / "speech.wav";
    const fs::path raw = folder / "speech.raw";
    run(std::string("'") + ORVEL_ENGINE_TONES + "' '" + wav.string() + "' " + words);
    run("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "' pad 0.6 0.8");
    return raw;
}

// Plays the audio into the pipe microphone (read only while something records).
inline bool playIntoMicrophone(const fs::path& speech) {
    const char* fifo = std::getenv("ORVEL_TEST_MIC_FIFO");
    if (!fifo) return false;
    run("timeout 30 sh -c \"cat '" + speech.string() + "' > '" + fifo + "'\"");
    return true;
}

// The key code of a key symbol: xdotool asked for a right-hand modifier by its symbol would also
// hold the left one, which makes a chord.
inline std::string keyCode(KeySym symbol) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    const int code = XKeysymToKeycode(display, symbol);
    XCloseDisplay(display);
    return std::to_string(code);
}

// Whether the key of a key symbol is down on the desktop now.
inline bool keyIsDown(KeySym symbol) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const int code = XKeysymToKeycode(display, symbol);
    XCloseDisplay(display);
    return code > 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// The window holding the keyboard focus.
inline std::string focusedWindow() {
    FILE* pipe = ::popen("xdotool getwindowfocus 2>/dev/null", "r");
    if (!pipe) return {};
    char buffer[64] = {};
    const bool read = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    ::pclose(pipe);
    return read ? std::string(buffer) : std::string();
}

// Holds the recording key (Right Alt, hold mode) while the microphone hears `speech`, then lets go.
inline bool speakHoldingTheKey(const fs::path& speech) {
    const std::string key = keyCode(XK_Alt_R);
    run("xdotool keydown " + key);
    const bool played = playIntoMicrophone(speech);
    const auto seconds = static_cast<long long>(fs::file_size(speech) / 32000);
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + 1s);
    run("xdotool keyup " + key);
    return played;
}

}  // namespace orvel::desktoptest
