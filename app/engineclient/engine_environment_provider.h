// The engine's whole environment, built afresh before every spawn: the only channel through which
// preferences reach the engine. PATH comes from the user's login shell, asked once per run.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"

namespace orvel::engineclient {

using EngineEnvironment = std::map<std::string, std::string>;

class EngineEnvironmentProviding {
public:
    virtual ~EngineEnvironmentProviding() = default;
    // `done` may be called on any thread; it is never called when the work is refused at quit.
    virtual void buildEnvironment(int port, std::function<void(EngineEnvironment)> done) = 0;
};

// The user's spoken languages, most important first ("zh", "de", "en", ...), never empty.
using SpokenLanguagesSource = std::function<std::vector<std::string>()>;

// The stored spoken-language list of the application's own store (`defaults`), else the guess from
// the interface language and the system's preferred languages.
std::vector<std::string> currentSpokenLanguages(const runtime::SettingsStore& defaults);

// The search path the engine starts with, as the user's login shell sets it: asked once, then kept
// for the life of the object (the engine supervision holds one).
class EngineSearchPath {
public:
    static constexpr std::chrono::milliseconds kLoginShellTimeLimit{5000};
    static constexpr const char* kDefaultPath = "/usr/bin:/bin:/usr/sbin:/sbin";

    // `shell`: none, the user's login shell, looked up at the first question.
    explicit EngineSearchPath(std::optional<std::string> shell = std::nullopt,
                              std::chrono::milliseconds limit = kLoginShellTimeLimit)
        : shell_(std::move(shell)), limit_(limit) {}

    // The user's login shell (from the password database, else $SHELL, else /bin/sh).
    static std::string loginShell();
    // Runs `shell -lc` with a command that prints PATH between two marker lines; none on any failure,
    // also when the shell has not finished within `limit` (it is then killed with its process group).
    static std::optional<std::string> fromLoginShell(const std::string& shell, std::chrono::milliseconds limit);
    static std::optional<std::string> parseMarkedOutput(std::string_view output);
    // The application's own PATH when set and not empty, else the default.
    static std::string fallback();
    // The first call asks the shell (serialised across threads), later calls give its answer.
    std::string discover();

private:
    const std::optional<std::string> shell_;
    const std::chrono::milliseconds limit_;
    std::mutex lock_;
    std::optional<std::string> cached_;
};

class EngineEnvironmentProvider final : public EngineEnvironmentProviding {
public:
    using PathSource = std::function<std::string()>;

    // `switchDefaults` is the earlier application's domain, which holds only the engine switches
    // ("OrvelMelFrontEnd", "OrvelZhdeAdapter"); the streaming tunables come from `shellDefaults`, the
    // application's own store, where the settings write them.
    EngineEnvironmentProvider(std::shared_ptr<runtime::SettingsStore> switchDefaults,
                              std::shared_ptr<runtime::SettingsStore> shellDefaults,
                              SpokenLanguagesSource spokenLanguages, std::string buildID, PathSource path,
                              runtime::BackgroundRunner background = runtime::WorkerThreads::processRunner());

    void buildEnvironment(int port, std::function<void(EngineEnvironment)> done) override;
    // The same, on the calling thread.
    EngineEnvironment buildEnvironmentNow(int port);

    // Whether the Chinese-German adapter is on: "on"/"off" decide, else both zh and de are spoken.
    static bool zhdeAdapterIsOn(const std::optional<std::string>& explicitSetting,
                                const std::vector<std::string>& spoken);

private:
    EngineEnvironment settingsPart(int port) const;
    std::shared_ptr<runtime::SettingsStore> switchDefaults_;
    std::shared_ptr<runtime::SettingsStore> shellDefaults_;
    SpokenLanguagesSource spokenLanguages_;
    std::string buildID_;
    PathSource path_;
    runtime::BackgroundRunner background_;  // where the search path is read
};

}  // namespace orvel::engineclient
