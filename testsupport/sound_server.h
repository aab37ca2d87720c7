// A sound server of a test's own with no microphone (only an output, whose monitor is no
// microphone), so the test desktop's pipe microphone stays plugged in for the tests running beside
// the one that needs none. The application reaches it through `environment()`; `plugIn` gives it a
// pipe microphone; `pause` stops the server (SIGSTOP: it takes connections and answers nothing) until
// `resume`.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/desktop_driver.h"

namespace orvel::testsupport {

class SoundServerWithoutAMicrophone {
public:
    explicit SoundServerWithoutAMicrophone(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder);
        const std::filesystem::path script = folder / "sound-server";
        std::ofstream(script) << "#!/bin/sh\nexec pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no "
                                 "--disable-shm=yes -L 'module-native-protocol-unix auth-anonymous=1 socket="
                              << socket().string() << "' -L 'module-null-sink sink_name=null'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        // Off the session bus (found through the runtime folder too), whose sound-server name the
        // desktop's own server holds, and with no display to start a bus of its own from.
        server_ = std::make_unique<DesktopProgram>(
            script.string(), folder / "home",
            std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"});
        answers_ = eventually([this] { return pactl("info") == 0; }, std::chrono::seconds(10));
    }
    ~SoundServerWithoutAMicrophone() { resume(); }
    SoundServerWithoutAMicrophone(const SoundServerWithoutAMicrophone&) = delete;
    SoundServerWithoutAMicrophone& operator=(const SoundServerWithoutAMicrophone&) = delete;

    bool answers() const { return answers_; }
    void pause() { ::kill(server_->pid(), SIGSTOP); }
    void resume() {
        if (server_) ::kill(server_->pid(), SIGCONT);
    }
    // What the application sets to reach this server instead of the desktop's.
    std::string environment() const { return "PULSE_SERVER=unix:" + socket().string(); }
    bool plugIn() {
        return pactl("load-module module-pipe-source source_name=mic file=" + (folder_ / "mic.fifo").string() +
                     " format=s16le rate=16000 channels=1") == 0 &&
               pactl("set-default-source mic") == 0;
    }

private:
    std::filesystem::path socket() const { return folder_ / "pulse.sock"; }
    int pactl(const std::string& command) const {
        return sh("pactl -s unix:" + socket().string() + " " + command + " >/dev/null 2>&1");
    }

    std::filesystem::path folder_;
    std::unique_ptr<DesktopProgram> server_;
    bool answers_ = false;
};

}  // namespace orvel::testsupport
