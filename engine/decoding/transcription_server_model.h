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

namespace orvel::engine {

// The ISO 639-1 code a transcription server takes for a pinned language ("Chinese" → "zh").
std::string transcription_language_code(const std::string& language);
// The language name the engine reports for a code a server returns ("zh" → "Chinese").
std::string transcription_language_name(const std::string& code);

struct TranscriptionServerLimits {
    // The application counts a transcription as stalled after 45 s, or after the recording's length
    // when that is longer; a request gives up at three quarters of that, leaving time to answer.
    double deadline_floor_seconds = 0.75 * 45.0;
    double deadline_per_audio_second = 0.75;
    // A transcript is text of a few kilobytes; the reply is never inflated, so this caps its memory.
    std::size_t max_reply_bytes = 1 << 20;

    double deadline_seconds(double audio_seconds) const {
        return std::max(deadline_floor_seconds, deadline_per_audio_second * audio_seconds);
    }
};

class TranscriptionServerPackage final : public SpeechModelPackage {
public:
    TranscriptionServerPackage(std::optional<std::string> server_url, std::optional<std::string> model_name,
                               TranscriptionServerLimits limits = {});
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repo_id) override;
    std::string name() const override { return "server"; }

private:
    std::optional<std::string> server_url_;
    std::optional<std::string> model_name_;
    TranscriptionServerLimits limits_;
};

}  // namespace orvel::engine
