#include "engine/service/engine_settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "app/text/unicode_text.h"

namespace orvel::engine {
namespace {

// A base-10 integer with optional surrounding white space and sign, as the spawner writes it.
std::optional<long long> parse_integer(const std::string& raw) {
    const std::string trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    std::size_t i = 0;
    if (trimmed[0] == '+' || trimmed[0] == '-') i = 1;
    if (i == trimmed.size()) return std::nullopt;
    for (std::size_t j = i; j < trimmed.size(); ++j) {
        if (trimmed[j] < '0' || trimmed[j] > '9') return std::nullopt;
    }
    errno = 0;
    const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::string invalid_integer(const std::string& name, const std::string& raw) {
    return name + "=\"" + raw + "\" is not a base-10 integer";
}

}  // namespace

EngineSettingsLoad load_engine_settings(const EnvironmentReader& read, const EnvironmentWriter& write_if_absent) {
    for (const char* hub : {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY"}) {
        if (!read(hub)) write_if_absent(hub, "1");
    }
    EngineSettings s;
    const std::string port_raw = read("ORVEL_ENGINE_PORT").value_or("8765");
    const auto port = parse_integer(port_raw);
    if (!port) return {std::nullopt, invalid_integer("ORVEL_ENGINE_PORT", port_raw)};
    // A port outside 0-65535 cannot be bound; refuse it here with the variable's name.
    if (*port < 0 || *port > 65535) {
        return {std::nullopt, "ORVEL_ENGINE_PORT=\"" + port_raw + "\" is not a TCP port (0-65535)"};
    }
    s.bind_port = static_cast<int>(*port);
    s.build_id = read("ORVEL_BUILD_ID").value_or("");

    const std::string cache_raw = read("ORVEL_MLX_CACHE_LIMIT_MB").value_or("512");
    const auto cache_mb = parse_integer(cache_raw);
    if (!cache_mb) return {std::nullopt, invalid_integer("ORVEL_MLX_CACHE_LIMIT_MB", cache_raw)};
    s.mlx_cache_limit_bytes = *cache_mb * 1024 * 1024;

    const std::string polish_raw = read("ORVEL_POLISH_CACHE_MAX_MB").value_or("768");
    const auto polish_mb = parse_integer(polish_raw);
    if (!polish_mb) return {std::nullopt, invalid_integer("ORVEL_POLISH_CACHE_MAX_MB", polish_raw)};
    s.polish_prompt_cache_max_bytes = *polish_mb * 1024 * 1024;

    const std::string prefix = text::toLower(text::trim(read("ORVEL_STREAM_FORCED_PREFIX").value_or("1")));
    s.forced_prefix_enabled = !(prefix == "0" || prefix == "false" || prefix == "off" || prefix == "no");
    s.forced_prefix_on_final = text::trim(read("ORVEL_STREAM_FORCED_FINAL").value_or("0")) == "1";

    s.speech_backend = read("ORVEL_SPEECH_BACKEND");
    s.test_model_delay_s = read("ORVEL_TONES_MODEL_DELAY_S");
    s.polish_server_url = read("ORVEL_POLISH_SERVER_URL");
    if (s.polish_server_url && text::trim(*s.polish_server_url).empty()) s.polish_server_url.reset();
    s.polish_server_model = read("ORVEL_POLISH_SERVER_MODEL");
    s.speech_server_url = read("ORVEL_SPEECH_SERVER_URL");
    if (s.speech_server_url && text::trim(*s.speech_server_url).empty()) s.speech_server_url.reset();
    s.speech_server_model = read("ORVEL_SPEECH_SERVER_MODEL");
    if (s.speech_server_model && text::trim(*s.speech_server_model).empty()) s.speech_server_model.reset();
    return {s, ""};
}

EnvironmentReader process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

EnvironmentWriter process_environment_default_writer() {
    return [](const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 0); };
}

}  // namespace orvel::engine
