// An fcitx5 daemon for one test (Debian's fcitx5 with its Chinese add-ons): the other input method
// a Chinese user composes with, for a Qt field program started with its environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/field_window.h"
#include "testsupport/shell_command.h"

namespace orvel::testsupport {

// An fcitx5 of the test's own on the session bus, its configuration in a folder of its own: US
// keys and pinyin, and none of its panels, tray items or other front ends (its XIM would catch
// every X11 program's keys).
class Fcitx5Daemon {
public:
    Fcitx5Daemon() {
        char folder[] = "/tmp/orvel-fcitx5-XXXXXX";
        if (!::mkdtemp(folder)) return;
        folder_ = folder;
        std::filesystem::create_directories(folder_ / "config/fcitx5");
        std::ofstream(folder_ / "config/fcitx5/profile") << "[Groups/0]\nName=Default\nDefault Layout=us\n"
                                                            "DefaultIM=pinyin\n\n[Groups/0/Items/0]\n"
                                                            "Name=keyboard-us\nLayout=\n\n[Groups/0/Items/1]\n"
                                                            "Name=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            ::execlp("fcitx5", "fcitx5",
                     "--disable=classicui,kimpanel,notificationitem,ibusfrontend,fcitx4frontend,xim,wayland,"
                     "waylandim,clipboard",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Fcitx5Daemon() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            if (!waitForChildExit(pid_, std::chrono::seconds(5))) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        std::error_code ignored;
        if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    Fcitx5Daemon(const Fcitx5Daemon&) = delete;
    Fcitx5Daemon& operator=(const Fcitx5Daemon&) = delete;

    // Sets (or takes back) the environment a Qt program started meanwhile needs to compose with the
    // daemon; the test's own process keeps the input method it started with.
    void exportTo(bool set) const {
        if (set)
            ::setenv("QT_IM_MODULE", "fcitx", 1);
        else
            ::unsetenv("QT_IM_MODULE");
    }
    pid_t pid() const { return pid_; }
    // Whether pinyin is on in the focused field (switched on when asked).
    // Whether the input method is off, which composes nothing (set when asked).
    bool latin() const {
        std::system("fcitx5-remote -c >/dev/null 2>&1");
        return commandOutput("fcitx5-remote 2>/dev/null") == "1\n";
    }
    bool pinyin() const {
        std::system("fcitx5-remote -s pinyin >/dev/null 2>&1");
        return commandOutput("fcitx5-remote -n 2>/dev/null") == "pinyin\n" &&
               commandOutput("fcitx5-remote 2>/dev/null") == "2\n";
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace orvel::testsupport
