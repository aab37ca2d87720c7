// The engine's configuration, read once from its environment at start-up. The application builds
// that environment when it spawns the engine, so a changed value takes effect at the next start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace orvel::engine {

struct EngineSettings {
    std::string bind_host = "127.0.0.1";
    int bind_port = 8765;                                   // ORVEL_ENGINE_PORT
    std::string build_id;                                   // ORVEL_BUILD_ID, unchanged
    std::int64_t mlx_cache_limit_bytes = 512LL << 20;       // ORVEL_MLX_CACHE_LIMIT_MB
    std::int64_t polish_prompt_cache_max_bytes = 768LL << 20;  // ORVEL_POLISH_CACHE_MAX_MB
    bool forced_prefix_enabled = true;                      // ORVEL_STREAM_FORCED_PREFIX
    bool forced_prefix_on_final = false;                    // ORVEL_STREAM_FORCED_FINAL
    std::optional<std::string> speech_backend;              // ORVEL_SPEECH_BACKEND
    std::optional<std::string> test_model_delay_s;          // ORVEL_TONES_MODEL_DELAY_S
    std::optional<std::string> polish_server_url;           // ORVEL_POLISH_SERVER_URL
    std::optional<std::string> polish_server_model;         // ORVEL_POLISH_SERVER_MODEL
    std::optional<std::string> speech_server_url;           // ORVEL_SPEECH_SERVER_URL
    std::optional<std::string> speech_server_model;         // ORVEL_SPEECH_SERVER_MODEL
    // How long a request's header may take to arrive, from its first byte (not read from the
    // environment; tests shorten it).
    double request_header_seconds = 10.0;
};

struct EngineSettingsLoad {
    std::optional<EngineSettings> settings;
    std::string error;  // why the engine cannot start, naming the variable
};

using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;
using EnvironmentWriter = std::function<void(const std::string& name, const std::string& value)>;

// Reads the settings. The three hub variables are written with "1" only where absent.
EngineSettingsLoad load_engine_settings(const EnvironmentReader& read, const EnvironmentWriter& write_if_absent);

// The process environment.
EnvironmentReader process_environment();
EnvironmentWriter process_environment_default_writer();

}  // namespace orvel::engine
