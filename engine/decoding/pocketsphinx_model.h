// The recogniser of this build: PocketSphinx with Debian's US-English acoustic model, language model
// and dictionary. English only; the bias context is not used by it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "engine/decoding/speech_model.h"

namespace orvel::engine {

class PocketSphinxPackage final : public SpeechModelPackage {
public:
    // `model_dir` holds "en-us/en-us", "en-us/en-us.lm.bin" and "en-us/cmudict-en-us.dict".
    explicit PocketSphinxPackage(std::string model_dir = default_model_dir());
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repo_id) override;
    std::string name() const override { return "pocketsphinx"; }

    static std::string default_model_dir();
    // Whether the model files are installed in `model_dir`.
    static bool available(const std::string& model_dir = default_model_dir());

private:
    std::string model_dir_;
};

}  // namespace orvel::engine
