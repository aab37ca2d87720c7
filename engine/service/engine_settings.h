// The engine's configuration, read once from its environment at start-up. The application builds
// that environment when it spawns the engine, so a changed value takes effect at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvel::engine::service {

struct EngineSettings {
    std::string bindHost = "127.0.0.1";
    int bindPort = 8765;                                   // ORVEL_ENGINE_PORT
    std::string buildId;                                   // ORVEL_BUILD_ID, unchanged
    std::int64_t mlxCacheLimitBytes = 512LL << 20;         // ORVEL_MLX_CACHE_LIMIT_MB
    std::int64_t polishPromptCacheMaxBytes = 768LL << 20;  // ORVEL_POLISH_CACHE_MAX_MB
    bool forcedPrefixEnabled = true;                       // ORVEL_STREAM_FORCED_PREFIX
    bool forcedPrefixOnFinal = false;                      // ORVEL_STREAM_FORCED_FINAL
    std::optional<std::string> speechBackend;              // ORVEL_SPEECH_BACKEND
    std::optional<std::string> tonesModelDelayS;           // ORVEL_TONES_MODEL_DELAY_S
    std::optional<std::string> polishServerUrl;            // ORVEL_POLISH_SERVER_URL
    std::optional<std::string> polishServerModel;          // ORVEL_POLISH_SERVER_MODEL
    std::optional<std::string> speechServerUrl;            // ORVEL_SPEECH_SERVER_URL
    std::optional<std::string> speechServerModel;          // ORVEL_SPEECH_SERVER_MODEL
    std::optional<std::string> speechServerWaitS;          // ORVEL_SPEECH_SERVER_WAIT_S
    // How long a request's header may take to arrive, from its first byte (not read from the
    // environment; tests shorten it).
    double requestHeaderSeconds = 10.0;
};

struct EngineSettingsLoad {
    std::optional<EngineSettings> settings;
    std::string error;  // why the engine cannot start, naming the variable
};

using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;
using EnvironmentWriter = std::function<void(const std::string& name, const std::string& value)>;

// Reads the settings. The three hub variables are written with "1" only where absent.
EngineSettingsLoad loadEngineSettings(const EnvironmentReader& read, const EnvironmentWriter& writeIfAbsent);

// The process environment.
EnvironmentReader processEnvironment();
EnvironmentWriter processEnvironmentDefaultWriter();

}  // namespace orvel::engine::service
