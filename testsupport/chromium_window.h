// Chromium as a native Wayland window with one page, as the Wayland desktop tests open it; the title
// of the window the GNOME Shell has focused (where such a page writes what its field holds), and the
// Shell asked to focus a program's window.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "testsupport/field_window.h"
#include "testsupport/wayland_desktop.h"

namespace orvel::testsupport {

// Chromium in a process group of its own that ends with this guard.
struct ChromiumWindow {
    pid_t group = -1;
    ~ChromiumWindow() {
        if (group <= 0) return;
        ::kill(-group, SIGTERM);
        if (!waitForChildExit(group, std::chrono::seconds(5))) {
            ::kill(-group, SIGKILL);
            ::waitpid(group, nullptr, 0);
        }
    }
};

// `page`: its HTML; its profile and log ("chromium.log") in `scratch`.
inline std::unique_ptr<ChromiumWindow> startChromium(const std::filesystem::path& scratch, const std::string& page) {
    auto chromium = std::make_unique<ChromiumWindow>();
    chromium->group = ::fork();
    if (chromium->group == 0) {
        ::setsid();
        std::freopen((scratch / "chromium.log").c_str(), "w", stdout);
        std::freopen((scratch / "chromium.log").c_str(), "a", stderr);
        const std::string profile = "--user-data-dir=" + (scratch / "chromium").string();
        const std::string app = "--app=data:text/html," + page;
        ::execlp("chromium", "chromium", "--ozone-platform=wayland", "--no-sandbox", "--no-first-run",
                 "--no-default-browser-check", "--force-renderer-accessibility", "--disable-gpu", profile.c_str(),
                 app.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return chromium;
}

// Raises and focuses the windows of `pid`, as a user's click would (mutter may leave a new one behind).
inline void gnomeActivate(pid_t pid) {
    gnomeShellEval("global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() == " +
                   std::to_string(pid) + ").forEach(w => w.activate(global.get_current_time()))");
}

inline std::string gnomeFocusedTitle() {
    return gnomeShellEval("global.display.focus_window ? global.display.focus_window.get_title() : ''");
}

}  // namespace orvel::testsupport
