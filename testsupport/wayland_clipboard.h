// The Wayland clipboard as another application uses it, through data-control (wl-clipboard).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "testsupport/shell_command.h"

namespace orvel::testsupport {

// A copy made by the user: wl-copy stays behind to serve the text, and gets none of this process's
// descriptors (the desktop's test lock among them, which the next test waits for).
inline void copyOnWayland(const std::string& text) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::close_range(3, ~0U, 0);
        ::execlp("sh", "sh", "-c", "printf '%s' \"$0\" | wl-copy >/dev/null 2>&1", text.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (child > 0) ::waitpid(child, nullptr, 0);
}

// Bounded: an owner that does not answer is a clipboard lost, not a test hung.
inline std::string waylandClipboard() { return commandOutput("timeout 5 wl-paste --no-newline 2>/dev/null"); }

}  // namespace orvel::testsupport
