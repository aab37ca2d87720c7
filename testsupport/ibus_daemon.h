// An IBus daemon for one test (Debian's ibus with libpinyin): the input method a Chinese user composes
// with, for a field program started with its environment.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "testsupport/field_window.h"
#include "testsupport/shell_command.h"

namespace orvel::testsupport {

// An IBus daemon of the test's own, with its configuration and caches in a folder of its own (the
// field finds the daemon there too) and libpinyin as the engine once it answers.
class IBusDaemon {
public:
    IBusDaemon() {
        char folder[] = "/tmp/orvel-ibus-XXXXXX";
        if (!::mkdtemp(folder)) return;
        folder_ = folder;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
            ::setenv("GSETTINGS_BACKEND", "memory", 1);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            // libpinyin waits for a configuration service: the in-memory one.
            ::execlp("ibus-daemon", "ibus-daemon", "--config=/usr/libexec/ibus-memconf", "--panel=disable",
                     "--emoji-extension=disable", "--cache=none", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~IBusDaemon() {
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
    // The environment the daemon's clients need, as "NAME=value ..." for a shell command.
    std::string environment() const {
        return "XDG_CONFIG_HOME='" + (folder_ / "config").string() + "' XDG_CACHE_HOME='" +
               (folder_ / "cache").string() + "' GSETTINGS_BACKEND=memory";
    }
    // Sets (or takes back) the environment a Qt program started meanwhile needs to compose with the
    // daemon; the test's own process keeps the input method it started with.
    void exportTo(bool set) const {
        if (set) {
            ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
            ::setenv("QT_IM_MODULE", "ibus", 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_CACHE_HOME");
            ::unsetenv("QT_IM_MODULE");
        }
    }
    pid_t pid() const { return pid_; }
    // Whether the global engine is the US keyboard's, which composes nothing (set when asked).
    bool latin() const {
        std::system((environment() + " ibus engine xkb:us::eng >/dev/null 2>&1").c_str());
        return commandOutput(environment() + " ibus engine 2>/dev/null") == "xkb:us::eng\n";
    }
    // Whether the global engine is libpinyin (set when asked).
    bool pinyin() const {
        std::system((environment() + " ibus engine libpinyin >/dev/null 2>&1").c_str());
        return commandOutput(environment() + " ibus engine 2>/dev/null") == "libpinyin\n";
    }

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
};

}  // namespace orvel::testsupport
