// OrvelShell started for a desktop test as a user runs it, through DesktopProgram (leftovers of an
// earlier test ended, modifiers let go): a home of its own holding the settings the test gives,
// neither a speech back end, a polish server nor a model hub from the developer's environment, and what the
// application writes found where it writes it. Needs ORVEL_SHELL_PROGRAM from the test target.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// The test target's build paths (the programs these helpers start), where it has them.
#if __has_include("orvel_build_paths.h")
#include "orvel_build_paths.h"
#endif

#include "testsupport/desktop_driver.h"

namespace orvel::testsupport {

#ifdef ORVEL_SHELL_PROGRAM
class ShellProgram : public DesktopProgram {
public:
    // The settings of a user who has finished the setup guide and answered the update question,
    // unless `settings` say otherwise, added to `settings` (a JSON object).
    static std::string pastTheSetupGuide(const std::string& settings) {
        if (settings.find("hasCompletedOnboarding") != std::string::npos) return settings;
        const std::string keys =
            R"("shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, )"
            R"("shell.updateConsentRevision": 2)";
        const auto open = settings.find('{');
        if (open == std::string::npos) return settings;
        const bool empty = settings.find_first_not_of(" \t\n", open + 1) == settings.find('}', open);
        return settings.substr(0, open + 1) + keys + (empty ? "" : ", ") + settings.substr(open + 1);
    }

    // `settings`: the application's settings file, written as given (none when empty);
    // `environment` and `arguments`: as DesktopProgram's.
    explicit ShellProgram(const desktop_fs::path& home, const std::string& settings = {},
                          const std::vector<std::string>& environment = {},
                          const std::vector<std::string>& arguments = {})
        : DesktopProgram(ORVEL_SHELL_PROGRAM, withSettings(home, settings), withoutOutsideBackends(environment),
                         arguments) {}

    desktop_fs::path deliveryLog() const { return home() / ".local/state/orvel/logs/orvel-delivery.log"; }
    desktop_fs::path engineLog() const { return home() / ".local/state/orvel/logs/orvel-engine.log"; }
    desktop_fs::path historyStore() const { return home() / ".local/share/com.orvelapp.orvel/default.store"; }
    desktop_fs::path dataFolder() const { return home() / ".local/share/com.orvelapp.orvel"; }
    std::string deliveryLogText() const { return readWholeFile(deliveryLog()); }
    std::string output() const { return log(); }
    bool deliveryLogHas(const std::string& line) const { return deliveryLogText().find(line) != std::string::npos; }

    // The engine this application spawned, once healthy.
    std::optional<pid_t> waitForEngine(std::chrono::seconds limit = std::chrono::seconds(60)) {
        const std::string marker = "lifecycle: spawn healthy pid=";
        std::optional<pid_t> engine;
        eventually(
            [&] {
                const std::string log = deliveryLogText();
                if (const auto at = log.find(marker); at != std::string::npos)
                    engine = static_cast<pid_t>(std::atoi(log.c_str() + at + marker.size()));
                return engine.has_value();
            },
            limit);
        return engine;
    }

private:
    static const desktop_fs::path& withSettings(const desktop_fs::path& home, const std::string& settings) {
        if (settings.empty()) return home;
        desktop_fs::create_directories(home / ".config/orvel");
        std::ofstream(home / ".config/orvel/com.orvelapp.orvel.shell.json") << settings;
        return home;
    }
    static std::vector<std::string> withoutOutsideBackends(const std::vector<std::string>& environment) {
        std::vector<std::string> out = {"ORVEL_SPEECH_BACKEND",
                                        "ORVEL_POLISH_SERVER_URL",
                                        "ORVEL_TONES_MODEL_DELAY_S",
                                        "HF_ENDPOINT",
                                        "HF_HOME",
                                        "HF_HUB_CACHE",
                                        "HF_HUB_OFFLINE",
                                        "HF_TOKEN"};
        out.insert(out.end(), environment.begin(), environment.end());
        return out;
    }
};

// `OrvelShell --dictation WORD` run by the user in their session (their home), as a key the desktop
// binds runs it, its output added to home/command.log; the exit status once it ended, none when it
// did not end within 30 s.
inline std::optional<int> dictationCommandLaunch(const desktop_fs::path& home, const std::string& word,
                                                 const std::vector<std::string>& unset = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("HOME", home.c_str(), 1);
        for (const auto& variable : unset) ::unsetenv(variable.c_str());
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            ::unsetenv(variable);
        const std::string log = (home / "command.log").string();
        std::freopen("/dev/null", "r", stdin);
        std::freopen(log.c_str(), "a", stdout);
        std::freopen(log.c_str(), "a", stderr);
        ::execl(ORVEL_SHELL_PROGRAM, ORVEL_SHELL_PROGRAM, "--dictation", word.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30),
                                  std::chrono::milliseconds(20));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

}  // namespace orvel::testsupport
