#include "app/engineclient/engine_environment_provider.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/engineclient/bound_child.h"
#include "app/preferences/settings_keys.h"
#include "app/preferences/spoken_language.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/xdg_paths.h"
#include "app/text/unicode_text.h"

extern char** environ;

namespace orvel::engineclient {
namespace {

constexpr std::string_view kStartMarker = "__ORVEL_PATH_START__\n";
constexpr std::string_view kEndMarker = "__ORVEL_PATH_END__";

}  // namespace

std::vector<std::string> currentSpokenLanguages(const runtime::SettingsStore& defaults) {
    return preferences::SpokenLanguages::codes(preferences::SpokenLanguagePreference::current(defaults));
}

std::string EngineSearchPath::loginShell() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr &&
                                                      *entry->pw_shell != '\0' &&
                                                      ::access(entry->pw_shell, X_OK) == 0) {
        return entry->pw_shell;
    }
    if (const char* shell = std::getenv("SHELL"); shell != nullptr && *shell != '\0') return shell;
    return "/bin/sh";
}

std::optional<std::string> EngineSearchPath::parseMarkedOutput(std::string_view output) {
    if (!text::isValidUtf8(output)) return std::nullopt;
    const auto start = output.find(kStartMarker);
    if (start == std::string_view::npos) return std::nullopt;
    const auto from = start + kStartMarker.size();
    const auto end = output.find(kEndMarker, from);
    if (end == std::string_view::npos) return std::nullopt;
    std::string path = text::trim(output.substr(from, end - from));
    if (path.empty()) return std::nullopt;
    return path;
}

std::optional<std::string> EngineSearchPath::fromLoginShell(const std::string& shell, std::chrono::milliseconds limit) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    // A group of its own, so a profile's children are ended with the shell when it runs out of time;
    // and the shell ends with the application (a profile may wait on anything).
    BoundChild::Options child;
    child.standardOutput = pipeFds[1];
    child.ownProcessGroup = true;
    child.deathSignal = SIGKILL;
    // printenv reads the exported PATH, whatever the shell's own syntax for lists.
    const std::string command = "echo __ORVEL_PATH_START__; printenv PATH; echo __ORVEL_PATH_END__";
    std::vector<char*> argv = {const_cast<char*>(shell.c_str()), const_cast<char*>("-lc"),
                               const_cast<char*>(command.c_str()), nullptr};
    int error = 0;
    const pid_t pid = BoundChild::start(shell, argv.data(), environ, child, error);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string output;
    bool timedOut = false;
    char buffer[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (!timedOut) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return std::nullopt;
    }
    return parseMarkedOutput(output);
}

std::string EngineSearchPath::fallback() {
    const char* own = std::getenv("PATH");
    if (own != nullptr && *own != '\0') return own;
    return kDefaultPath;
}

std::string EngineSearchPath::discover() {
    std::lock_guard lock(lock_);
    if (!cached_) cached_ = fromLoginShell(shell_ ? *shell_ : loginShell(), limit_).value_or(fallback());
    return *cached_;
}

EngineEnvironmentProvider::EngineEnvironmentProvider(std::shared_ptr<runtime::SettingsStore> switchDefaults,
                                                     std::shared_ptr<runtime::SettingsStore> shellDefaults,
                                                     SpokenLanguagesSource spokenLanguages, std::string buildID,
                                                     PathSource path, runtime::BackgroundRunner background)
    : switchDefaults_(std::move(switchDefaults)),
      shellDefaults_(std::move(shellDefaults)),
      spokenLanguages_(std::move(spokenLanguages)),
      buildID_(std::move(buildID)),
      path_(std::move(path)),
      background_(std::move(background)) {}

bool EngineEnvironmentProvider::zhdeAdapterIsOn(const std::optional<std::string>& explicitSetting,
                                                const std::vector<std::string>& spoken) {
    std::vector<preferences::SpokenLanguage> languages;
    for (const auto& code : spoken) {
        if (const auto language = preferences::SpokenLanguages::fromCode(code)) languages.push_back(*language);
    }
    return preferences::ZhdeAdapterSwitch::isOn(explicitSetting, languages);
}

EngineEnvironment EngineEnvironmentProvider::settingsPart(int port) const {
    EngineEnvironment env;
    env["HOME"] = runtime::Paths::home().string();
    env["HF_HUB_OFFLINE"] = "1";
    env["TRANSFORMERS_OFFLINE"] = "1";
    env["HF_HUB_DISABLE_TELEMETRY"] = "1";
    env["PYTHONUNBUFFERED"] = "1";
    env["ORVEL_ENGINE_PORT"] = std::to_string(port);
    env["ORVEL_BUILD_ID"] = buildID_;
    // The engine keeps each upload where no other account can reach: the session's runtime folder
    // (memory, and the user's only), else the private state folder; a root in the shared temporary
    // folder could be made first by anyone and would stop every whole-file transcription.
    const auto runtimeFolder = runtime::Paths::runtimeDir();
    env["ORVEL_ENGINE_SCRATCH_ROOT"] = runtimeFolder
                                           ? (*runtimeFolder / "orvel-engine").string()
                                           : (runtime::Paths::stateHome() / "orvel" / "engine-scratch").string();
    if (runtimeFolder) env["XDG_RUNTIME_DIR"] = runtimeFolder->string();
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') env["TMPDIR"] = tmp;
    if (const auto mel = switchDefaults_->stringValue(preferences::SettingsKeys::kOrvelMelFrontEnd);
        mel && text::toLower(*mel) == "legacy") {
        env["ORVEL_MEL"] = "legacy";
    }
    const std::vector<std::string> spoken = spokenLanguages_();
    if (zhdeAdapterIsOn(switchDefaults_->stringValue(preferences::SettingsKeys::kOrvelZhdeAdapter), spoken))
        env["ORVEL_ZHDE_ADAPTER"] = "1";
    if (!spoken.empty()) env["ORVEL_FIRST_SPOKEN_LANGUAGE"] = spoken.front();
    using preferences::SettingsKeys;
    env["ORVEL_STREAM_AGREEMENT_N"] =
        std::to_string(SettingsKeys::storedInteger(*shellDefaults_, SettingsKeys::kStreamingAgreementN)
                           .value_or(SettingsKeys::kStreamingAgreementNFallback));
    env["ORVEL_STREAM_COMMIT_LAG_UNITS"] =
        std::to_string(SettingsKeys::storedInteger(*shellDefaults_, SettingsKeys::kStreamingCommitLagUnits)
                           .value_or(SettingsKeys::kStreamingCommitLagUnitsFallback));
    // The recogniser and polish backends have no preference of their own on Linux: the user names
    // them in the application's environment, and the engine inherits just these names (and the
    // test recogniser's delay, so an end-to-end test can hold each stage long enough to watch, and
    // a shorter wait for the transcription server, so a test need not wait out the usual one).
    for (const char* name :
         {"ORVEL_SPEECH_BACKEND", "ORVEL_SPEECH_SERVER_URL", "ORVEL_SPEECH_SERVER_MODEL", "ORVEL_SPEECH_SERVER_WAIT_S",
          "ORVEL_POLISH_SERVER_URL", "ORVEL_POLISH_SERVER_MODEL", "ORVEL_TONES_MODEL_DELAY_S"}) {
        if (const char* value = std::getenv(name); value && *value) env[name] = value;
    }
    return env;
}

EngineEnvironment EngineEnvironmentProvider::buildEnvironmentNow(int port) {
    EngineEnvironment env = settingsPart(port);
    env["PATH"] = path_();
    return env;
}

void EngineEnvironmentProvider::buildEnvironment(int port, std::function<void(EngineEnvironment)> done) {
    // Settings are read now, on the caller's thread; only the search path may take a while.
    EngineEnvironment env = settingsPart(port);
    background_([env = std::move(env), path = path_, done = std::move(done)]() mutable {
        env["PATH"] = path();
        done(std::move(env));
    });
}

}  // namespace orvel::engineclient
