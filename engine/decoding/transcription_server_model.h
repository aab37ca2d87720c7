// A speech recogniser the user runs: each recording (a whole file or a stream window) is posted to an
// OpenAI-compatible server's /v1/audio/transcriptions, named by ORVEL_SPEECH_SERVER_URL, and its
// `text` is the transcript. Every rule after the model (segmentation, re-checks, leak strip, head
// verdict, flip recovery, the commit rule) runs on that text unchanged. Audio and transcripts go to
// that address only; a failure is a model error naming the setting, never a silent fallback. Each
// request is bounded in time (it gives up before the application would count the engine as stalled,
// so the user hears what went wrong instead of a restart) and in the size of the reply it keeps.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "engine/decoding/openai_server_address.h"
#include "engine/decoding/speech_model.h"

namespace orvel::engine::decoding {

// The ISO 639-1 code a transcription server takes for a pinned language ("Chinese" → "zh").
std::string transcriptionLanguageCode(const std::string& language);
// The language name the engine reports for a code a server returns ("zh" → "Chinese").
std::string transcriptionLanguageName(const std::string& code);

struct TranscriptionServerLimits {
    // The application counts a transcription as stalled after 45 s, or after the recording's length
    // when that is longer; a request gives up at three quarters of that, leaving time to answer.
    double deadlineFloorSeconds = 0.75 * 45.0;
    double deadlinePerAudioSecond = 0.75;
    // A shorter limit a test hands the engine (ORVEL_SPEECH_SERVER_WAIT_S), so it need not wait out
    // the usual one; it never lengthens the limit past the application's wait.
    std::optional<double> deadlineCapSeconds;
    // A transcript is text of a few kilobytes; the reply is never inflated, so this caps its memory.
    std::size_t maxReplyBytes = 1 << 20;

    double deadlineSeconds(double audioSeconds) const {
        const double usual = std::max(deadlineFloorSeconds, deadlinePerAudioSecond * audioSeconds);
        return deadlineCapSeconds ? std::min(usual, *deadlineCapSeconds) : usual;
    }
};

class TranscriptionServerPackage final : public SpeechModelPackage {
public:
    TranscriptionServerPackage(std::optional<std::string> serverUrl, std::optional<std::string> modelName,
                               TranscriptionServerLimits limits = {});
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repoId) override;
    std::string name() const override { return "server"; }

private:
    std::optional<std::string> serverUrl_;
    std::optional<std::string> modelName_;
    TranscriptionServerLimits limits_;
};

}  // namespace orvel::engine::decoding
