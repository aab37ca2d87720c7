/*
 * Turns optional text settings into the recogniser package the engine will load models from. The
 * backend name picks the branch, and only that branch's settings are checked. A result holds
 * either a package and an empty message, or a null package and a message naming the setting at
 * fault, so callers must test the package before using it.
 */
#include "engine/decoding/speech_backend.h"

#include <cmath>
#include <cstdlib>

#include "app/text/unicode_text.h"
#include "engine/decoding/pocketsphinx_model.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/transcription_server_model.h"

namespace orvel::engine::decoding {
namespace {

// A number of seconds as written in the environment, whole text only.
std::optional<double> parseSeconds(const std::string& raw) {
    char* end = nullptr;
    const double seconds = std::strtod(raw.c_str(), &end);
    // Rejects text with no number, anything left after it, and infinity or NaN: "2.5" passes,
    // "2.5s" does not.
    if (end == raw.c_str() || *end != '\0' || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

}  // namespace

SpeechBackendChoice makeSpeechBackend(const std::optional<std::string>& backend,
                                      const std::optional<std::string>& tonesDelaySeconds,
                                      const std::optional<std::string>& serverUrl,
                                      const std::optional<std::string>& serverModel,
                                      const std::optional<std::string>& serverWaitSeconds) {
    // An unset name and a blank one both end up empty and select the default; " Server " matches
    // "server".
    const std::string name = backend ? text::toLower(text::trim(*backend)) : std::string();
    if (name.empty() || name == "pocketsphinx") return {std::make_unique<PocketSphinxPackage>(), ""};
    if (name == "server") {
        // A missing or malformed address stops the start: the engine never falls back to another
        // recogniser the user did not choose.
        if (!serverUrl) return {nullptr, "ORVEL_SPEECH_BACKEND=server needs ORVEL_SPEECH_SERVER_URL"};
        // Parsed here only as a check; the package is given the original text.
        if (!parseOpenaiServerUrl(*serverUrl, "/audio/transcriptions")) {
            return {nullptr, "ORVEL_SPEECH_SERVER_URL is not an http(s) URL: \"" + *serverUrl + "\""};
        }
        TranscriptionServerLimits limits;
        // An empty value counts as unset and leaves the default limit in place.
        if (serverWaitSeconds && !serverWaitSeconds->empty()) {
            const auto wait = parseSeconds(*serverWaitSeconds);
            if (!wait || *wait <= 0) {
                return {nullptr, "ORVEL_SPEECH_SERVER_WAIT_S must be a number of seconds above 0, got \"" +
                                     *serverWaitSeconds + "\""};
            }
            limits.deadlineCapSeconds = *wait;
        }
        return {std::make_unique<TranscriptionServerPackage>(serverUrl, serverModel, limits), ""};
    }
    if (name == "test-tones") {
        // Kept as its concrete type until the return, because the delay is set through its
        // controls.
        auto package = std::make_unique<ToneTestPackage>();
        if (tonesDelaySeconds && !tonesDelaySeconds->empty()) {
            const auto delay = parseSeconds(*tonesDelaySeconds);
            // Zero is accepted here, unlike for the server wait.
            if (!delay || *delay < 0) {
                return {nullptr,
                        "ORVEL_TONES_MODEL_DELAY_S must be a number of seconds, got \"" + *tonesDelaySeconds + "\""};
            }
            package->controls()->delaySeconds = *delay;
        }
        return {std::move(package), ""};
    }
    // Dereferencing the name is valid here, since an unset one has already returned with the
    // default.
    return {nullptr,
            "ORVEL_SPEECH_BACKEND must be \"pocketsphinx\", \"server\" or \"test-tones\", got \"" + *backend + "\""};
}

}  // namespace orvel::engine::decoding
