// A speech recogniser the user runs: each recording (a whole file or a stream window) is posted to an
// OpenAI-compatible server's /v1/audio/transcriptions, named by ORVEL_SPEECH_SERVER_URL, and its
// `text` is the transcript. Every rule after the model (segmentation, re-checks, leak strip, head
// verdict, flip recovery, the commit rule) runs on that text unchanged. Audio and transcripts go to
// that address only; a failure is a model error naming the setting, never a silent fallback.
#pragma once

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

class TranscriptionServerPackage final : public SpeechModelPackage {
public:
    TranscriptionServerPackage(std::optional<std::string> server_url, std::optional<std::string> model_name,
                               double timeout_seconds = 300.0);
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repo_id) override;
    std::string name() const override { return "server"; }

private:
    std::optional<std::string> server_url_;
    std::optional<std::string> model_name_;
    double timeout_seconds_;
};

}  // namespace orvel::engine
