// Driving the real application on the test desktop as a user would: controls found by their
// accessible names over AT-SPI, the pointer and keys moved with xdotool, the program started with a
// home of its own and stopped as the system would, screenshots taken of the whole screen.
// Header-only; link AT-SPI and GObject. The elements come from testsupport/accessibility_tree.h.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/accessibility_tree.h"
#include "testsupport/eventually.h"
#include "testsupport/shell_command.h"

extern char** environ;

namespace orvel::testsupport {

namespace desktop_fs = std::filesystem;

inline std::string readWholeFile(const desktop_fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many times `needle` stands in `text`, none overlapping (a log's lines counted).
inline std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

inline void moveTo(const Element& element) {
    sh("xdotool mousemove " + std::to_string(element.centreX()) + " " + std::to_string(element.centreY()));
}

inline void click(const Element& element) {
    moveTo(element);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    sh("xdotool click 1");
}

// Scrolls the element named `area` with the wheel until the element named `name` lies inside it;
// none when it never does. Each turn of the wheel is let to land (the element moves) before the
// next look.
inline std::optional<Element> scrolledIntoView(AccessibilityTree& tree, pid_t pid, const std::string& area,
                                               const std::string& name) {
    const auto box = tree.named(pid, area);
    auto control = tree.named(pid, name);
    for (int step = 0; step < 40; ++step) {
        if (!box || !control) return std::nullopt;
        if (control->y >= box->y && control->y + control->height <= box->y + box->height) return control;
        moveTo(*box);
        sh(std::string("xdotool click ") + (control->y < box->y ? "4" : "5"));
        const int from = control->y;
        eventually(
            [&] {
                control = tree.named(pid, name);
                return !control || control->y != from;
            },
            std::chrono::seconds(2));
    }
    return std::nullopt;
}

// The processes started with every one of `entries` ("NAME=value") in their environment.
inline std::vector<pid_t> processesWithEnvironment(const std::vector<std::string>& entries) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : desktop_fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Whole entries only: "HOME=/h" is not the end of "ORVEL_TEST_DESKTOP_HOME=/h".
        const std::string environment = '\0' + readWholeFile(entry.path() / "environ");
        bool all = true;
        for (const auto& wanted : entries) all = all && environment.find('\0' + wanted + '\0') != std::string::npos;
        if (all) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// A process's state letter and parent, from /proc; none once it is gone.
struct ProcessStatus {
    char state = 0;
    pid_t parent = 0;
};
inline std::optional<ProcessStatus> processStatus(pid_t pid) {
    const std::string stat = readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    ProcessStatus status;
    std::istringstream(stat.substr(close + 2)) >> status.state >> status.parent;
    return status;
}

// Alive and not a zombie waiting for a parent that is gone.
inline bool running(pid_t pid) {
    const auto status = processStatus(pid);
    return status && status->state != 'Z';
}

// A program started as a user starts it: a home of its own (the XDG folders follow it), its output
// in home/program.log, ended with SIGTERM as the session would. `extraEnv` holds "NAME=value"
// entries to set and bare "NAME"s to remove. Every desktop test starts the application this way.
class DesktopProgram {
public:
    // `arguments`: the program's command line after its name.
    DesktopProgram(const std::string& program, const desktop_fs::path& home,
                   const std::vector<std::string>& extraEnv = {}, const std::vector<std::string>& arguments = {})
        : home_(home) {
        desktop_fs::create_directories(home);
        // The desktop outlives each test. A modifier an earlier test left down turns this test's
        // typing into shortcuts: the application lifts a held modifier around its own paste chord
        // and presses it again, and a release that came while it was lifted is never seen.
        sh("xdotool keyup Shift_L Shift_R Control_L Control_R Alt_L Alt_R Super_L Super_R 2>/dev/null");
        pid_ = ::fork();
        if (pid_ != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const char* variable :
                 {"HOME=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME="})
                drop = drop || entry.rfind(variable, 0) == 0;
            if (!drop) env.push_back(entry);
        }
        env.push_back("HOME=" + home.string());
        // A later entry replaces an earlier one of the same name; a bare name removes the variable.
        for (const auto& entry : extraEnv) {
            const std::string name = entry.substr(0, entry.find('='));
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
            if (entry.find('=') != std::string::npos) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string log = (home / "program.log").string();
        std::freopen("/dev/null", "r", stdin);
        // Emptied, then both streams append: one that wrote at its own offset would write over the
        // other's lines.
        std::freopen(log.c_str(), "w", stdout);
        std::freopen(log.c_str(), "a", stdout);
        std::freopen(log.c_str(), "a", stderr);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;
    ~DesktopProgram() { stop(); }

    pid_t pid() const { return pid_; }
    const desktop_fs::path& home() const { return home_; }
    // The wait status once ended() has seen the end.
    std::optional<int> exitStatus() const { return status_; }
    std::string log() const { return readWholeFile(home_ / "program.log"); }
    // True once the process has ended (reaped here).
    bool ended() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            // A crash shows in the test's output rather than as a control that never appeared.
            if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM)
                std::fprintf(stderr, "desktop: program %d (home %s) ended by signal %d\n", pid_, home_.c_str(),
                             WTERMSIG(status));
            pid_ = -1;
            return true;
        }
        return false;
    }
    // The wait status once the process has ended within `limit`; none while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        if (!eventually([&] { return ended(); }, limit, kEndPoll)) return std::nullopt;
        return status_;
    }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!eventually([&] { return ended(); }, std::chrono::seconds(20), kEndPoll)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
        }
        if (!leftoversEnded_) {
            leftoversEnded_ = true;
            endLeftovers();
        }
    }

private:
    // Whether a process has ended is one system call: asked often, so a test goes on as soon as it has.
    static constexpr std::chrono::milliseconds kEndPoll{10};

    // A program that crashed leaves its engine running, and the next test's program would adopt it
    // with the wrong settings: whatever still runs with this home and was not started by this test
    // process itself is ended. The test desktop's own services are not (the GNOME desktop's share the
    // session's home with a program started there, so that the desktop's shortcuts reach it).
    void endLeftovers() const {
        std::vector<pid_t> left;
        const auto services = processesWithEnvironment({"ORVEL_TEST_DESKTOP_SERVICE=1"});
        for (const pid_t pid : processesWithEnvironment({"HOME=" + home_.string()})) {
            const auto status = processStatus(pid);
            if (pid != ::getpid() && status && status->state != 'Z' && status->parent != ::getpid() &&
                std::find(services.begin(), services.end(), pid) == services.end())
                left.push_back(pid);
        }
        for (const pid_t pid : left) ::kill(pid, SIGTERM);
        for (const pid_t pid : left) {
            if (!eventually([pid] { return !running(pid); }, std::chrono::seconds(5), kEndPoll)) ::kill(pid, SIGKILL);
        }
    }

    desktop_fs::path home_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool leftoversEnded_ = false;
};

// The test desktop's tray host is a 24-pixel strip at the top right of the screen, icons packed from
// its right edge: ours is the only one.
inline std::optional<std::pair<int, int>> trayIconPoint() {
    constexpr int kTrayHeight = 24;  // pixels
    FILE* pipe = ::popen("xdotool getdisplaygeometry", "r");
    if (!pipe) return std::nullopt;
    int width = 0, height = 0;
    const int read = std::fscanf(pipe, "%d %d", &width, &height);
    ::pclose(pipe);
    if (read != 2 || width <= 0) return std::nullopt;
    return std::make_pair(width - kTrayHeight / 2, kTrayHeight / 2);
}

// The menu is on the icon's other button; a plain click opens the main window.
inline bool clickTrayIcon(int button) {
    const auto point = trayIconPoint();
    if (!point) return false;
    sh("xdotool mousemove " + std::to_string(point->first) + " " + std::to_string(point->second) + " sleep 0.3 click " +
       std::to_string(button));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    return true;
}

inline bool openTrayMenu() { return clickTrayIcon(3); }

// Whether a visible top-level window is titled exactly `title`.
inline bool visibleWindowTitled(const std::string& title) {
    FILE* pipe = ::popen(("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").c_str(), "r");
    char buffer[128] = {0};
    const bool found = pipe && std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (pipe) ::pclose(pipe);
    return found;
}

}  // namespace orvel::testsupport
