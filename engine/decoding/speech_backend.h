// Chooses the speech-model package from the engine's environment: ORVEL_SPEECH_BACKEND is
// "pocketsphinx" (the default), "server" (a transcription server the user runs, at
// ORVEL_SPEECH_SERVER_URL, model ORVEL_SPEECH_SERVER_MODEL, each call ended after at most
// ORVEL_SPEECH_SERVER_WAIT_S seconds when set) or "test-tones" (the deterministic test model;
// ORVEL_TONES_MODEL_DELAY_S delays each of its transcriptions).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/decoding/speech_model.h"

namespace orvel::engine::decoding {

struct SpeechBackendChoice {
    std::unique_ptr<SpeechModelPackage> package;  // null when the setting is invalid
    std::string error;                            // why, for the start-up failure message
};

SpeechBackendChoice makeSpeechBackend(const std::optional<std::string>& backend,
                                      const std::optional<std::string>& tonesDelaySeconds,
                                      const std::optional<std::string>& serverUrl = std::nullopt,
                                      const std::optional<std::string>& serverModel = std::nullopt,
                                      const std::optional<std::string>& serverWaitSeconds = std::nullopt);

}  // namespace orvel::engine::decoding
