// OrvelShell started for a desktop test as a user runs it, through DesktopProgram (leftovers of an
// earlier test ended, modifiers let go): a home of its own holding the settings the test gives,
// neither a speech back end, a polish server nor a model hub from the developer's environment, and what the
// application writes found where it writes it. Needs ORVEL_SHELL_PROGRAM from the test target.
#pragma once

#include <chrono>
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
#endif

}  // namespace orvel::testsupport
