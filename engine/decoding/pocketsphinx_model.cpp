#include "engine/decoding/pocketsphinx_model.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine/decoding/wav_io.h"

#ifndef ORVEL_POCKETSPHINX_MODELDIR
#define ORVEL_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace orvel::engine {
namespace {

struct Paths {
    std::string hmm, lm, dict;
};

Paths model_paths(const std::string& dir) {
    return {dir + "/en-us/en-us", dir + "/en-us/en-us.lm.bin", dir + "/en-us/cmudict-en-us.dict"};
}

class PocketSphinxModel final : public SpeechModel {
public:
    PocketSphinxModel(cmd_ln_t* config, ps_decoder_t* decoder)
        : config_(config), ps_(decoder), decoder_(make_standard_module("decoder", 1)),
          encoder_(make_standard_module("encoder", 1)) {}
    ~PocketSphinxModel() override {
        ps_free(ps_);
        cmd_ln_free_r(config_);
    }

    ModelResult<Transcript> transcribe(const std::string& path, const std::optional<std::string>&,
                                       const std::optional<std::string>&) override {
        auto samples = wav_io::read_mono_16k(path);
        if (!samples) return ModelError{samples.error()};
        std::vector<std::int16_t> pcm(samples.value().size());
        std::transform(samples.value().begin(), samples.value().end(), pcm.begin(), [](float x) {
            return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
        });
        std::lock_guard lock(mutex_);
        if (ps_start_utt(ps_) < 0) return ModelError{"pocketsphinx: cannot start an utterance"};
        if (!pcm.empty() && ps_process_raw(ps_, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
            ps_end_utt(ps_);
            return ModelError{"pocketsphinx: cannot process the audio"};
        }
        if (ps_end_utt(ps_) < 0) return ModelError{"pocketsphinx: cannot end the utterance"};
        const char* hyp = ps_get_hyp(ps_, nullptr);
        return Transcript{hyp != nullptr ? std::string(hyp) : std::string(), "English"};
    }

    ModelModule& decoder() override { return decoder_; }
    ModelModule& encoder() override { return encoder_; }

private:
    std::mutex mutex_;
    cmd_ln_t* config_;
    ps_decoder_t* ps_;
    ModelModule decoder_;
    ModelModule encoder_;
};

}  // namespace

PocketSphinxPackage::PocketSphinxPackage(std::string model_dir) : model_dir_(std::move(model_dir)) {}

std::string PocketSphinxPackage::default_model_dir() { return ORVEL_POCKETSPHINX_MODELDIR; }

bool PocketSphinxPackage::available(const std::string& model_dir) {
    const Paths p = model_paths(model_dir);
    namespace fs = std::filesystem;
    std::error_code ec;
    return fs::is_directory(p.hmm, ec) && fs::exists(p.lm, ec) && fs::exists(p.dict, ec);
}

ModelResult<std::shared_ptr<SpeechModel>> PocketSphinxPackage::load(const std::string&) {
    if (!available(model_dir_)) {
        return ModelError{"pocketsphinx: model files missing in " + model_dir_ + " (install pocketsphinx-en-us)"};
    }
    const Paths p = model_paths(model_dir_);
    // The decoder's own progress lines would flood the engine log.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", p.hmm.c_str(), "-lm", p.lm.c_str(), "-dict",
                                   p.dict.c_str(), "-logfn", "/dev/null", nullptr);
    if (config == nullptr) return ModelError{"pocketsphinx: invalid configuration"};
    ps_decoder_t* decoder = ps_init(config);
    if (decoder == nullptr) {
        cmd_ln_free_r(config);
        return ModelError{"pocketsphinx: cannot load the model from " + model_dir_};
    }
    return std::shared_ptr<SpeechModel>(std::make_shared<PocketSphinxModel>(config, decoder));
}

}  // namespace orvel::engine
