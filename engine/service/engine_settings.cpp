/*
 * Turns environment variables into one settings record, or into an error text that names the
 * variable at fault. The load takes its reader and writer as functions, so it runs the same
 * against the process environment or a substitute. Numbers are parsed strictly and the first bad
 * one ends the load. Switches and server strings are never refused here: they fall back or are
 * passed on as text.
 */
#include "engine/service/engine_settings.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "app/text/unicode_text.h"

namespace orvel::engine::service {
namespace {

// A base-10 integer with optional surrounding white space and sign, as the spawner writes it.
std::optional<long long> parseInteger(const std::string& raw) {
    const std::string trimmed = text::trim(raw);
    if (trimmed.empty()) return std::nullopt;
    std::size_t i = 0;
    if (trimmed[0] == '+' || trimmed[0] == '-') i = 1;
    if (i == trimmed.size()) return std::nullopt;
    // Checked by hand because strtoll stops quietly at the first foreign character: "87x5" would
    // come back as 87.
    for (std::size_t j = i; j < trimmed.size(); ++j) {
        if (trimmed[j] < '0' || trimmed[j] > '9') return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::string invalidInteger(const std::string& name, const std::string& raw) {
    return name + "=\"" + raw + "\" is not a base-10 integer";
}

}  // namespace

EngineSettingsLoad loadEngineSettings(const EnvironmentReader& read, const EnvironmentWriter& writeIfAbsent) {
    // Done before any parsing, so these are in place even when the load then fails.
    for (const char* hub : {"HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY"}) {
        if (!read(hub)) writeIfAbsent(hub, "1");
    }
    EngineSettings s;
    // The default covers only an absent variable; one set to an empty string reaches parseInteger
    // and is refused.
    const std::string portRaw = read("ORVEL_ENGINE_PORT").value_or("8765");
    const auto port = parseInteger(portRaw);
    if (!port) return {std::nullopt, invalidInteger("ORVEL_ENGINE_PORT", portRaw)};
    // A port outside 0-65535 cannot be bound; refuse it here with the variable's name.
    if (*port < 0 || *port > 65535) {
        return {std::nullopt, "ORVEL_ENGINE_PORT=\"" + portRaw + "\" is not a TCP port (0-65535)"};
    }
    // The range check above makes this narrowing lossless; 0 passes and asks for any free port.
    s.bindPort = static_cast<int>(*port);
    s.buildId = read("ORVEL_BUILD_ID").value_or("");

    const std::string cacheRaw = read("ORVEL_MLX_CACHE_LIMIT_MB").value_or("512");
    const auto cacheMb = parseInteger(cacheRaw);
    if (!cacheMb) return {std::nullopt, invalidInteger("ORVEL_MLX_CACHE_LIMIT_MB", cacheRaw)};
    // Megabytes to bytes: the default 512 gives 536870912.
    s.mlxCacheLimitBytes = *cacheMb * 1024 * 1024;

    const std::string polishRaw = read("ORVEL_POLISH_CACHE_MAX_MB").value_or("768");
    const auto polishMb = parseInteger(polishRaw);
    if (!polishMb) return {std::nullopt, invalidInteger("ORVEL_POLISH_CACHE_MAX_MB", polishRaw)};
    s.polishPromptCacheMaxBytes = *polishMb * 1024 * 1024;

    const std::string prefix = text::toLower(text::trim(read("ORVEL_STREAM_FORCED_PREFIX").value_or("1")));
    // On unless switched off by one of four words: " OFF " becomes "off" and disables it, while an
    // empty or unknown value leaves it on.
    s.forcedPrefixEnabled = !(prefix == "0" || prefix == "false" || prefix == "off" || prefix == "no");
    // The opposite default: only "1" enables it, so "true" leaves it off.
    s.forcedPrefixOnFinal = text::trim(read("ORVEL_STREAM_FORCED_FINAL").value_or("0")) == "1";

    s.speechBackend = read("ORVEL_SPEECH_BACKEND");
    s.tonesModelDelayS = read("ORVEL_TONES_MODEL_DELAY_S");
    s.polishServerUrl = read("ORVEL_POLISH_SERVER_URL");
    // A blank URL counts as no server configured, rather than as a malformed address.
    if (s.polishServerUrl && text::trim(*s.polishServerUrl).empty()) s.polishServerUrl.reset();
    s.polishServerModel = read("ORVEL_POLISH_SERVER_MODEL");
    s.speechServerUrl = read("ORVEL_SPEECH_SERVER_URL");
    if (s.speechServerUrl && text::trim(*s.speechServerUrl).empty()) s.speechServerUrl.reset();
    s.speechServerModel = read("ORVEL_SPEECH_SERVER_MODEL");
    if (s.speechServerModel && text::trim(*s.speechServerModel).empty()) s.speechServerModel.reset();
    s.speechServerWaitS = read("ORVEL_SPEECH_SERVER_WAIT_S");
    return {s, ""};
}

EnvironmentReader processEnvironment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        // Copied at once, since a later setenv may invalidate the pointer getenv returned.
        return std::string(value);
    };
}

EnvironmentWriter processEnvironmentDefaultWriter() {
    // The final 0 tells setenv to keep a value that already exists.
    return [](const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 0); };
}

}  // namespace orvel::engine::service
