// Chooses the speech-model package from the engine's environment: ORVEL_SPEECH_BACKEND is
// "pocketsphinx" (the default) or "test-tones" (the deterministic test model; ORVEL_TEST_MODEL_DELAY_S
// delays each of its transcriptions).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/decoding/speech_model.h"

namespace orvel::engine {

struct SpeechBackendChoice {
    std::unique_ptr<SpeechModelPackage> package;  // null when the setting is invalid
    std::string error;                             // why, for the start-up failure message
};

SpeechBackendChoice make_speech_backend(const std::optional<std::string>& backend,
                                        const std::optional<std::string>& test_delay_seconds);

}  // namespace orvel::engine
