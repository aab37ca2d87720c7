// The recogniser of this build: PocketSphinx with Debian's US-English acoustic model, language model
// and dictionary. English only; the bias context is not used by it. A loaded model keeps a pool of
// decoder instances, so the speech segments of one recording can be decoded side by side (with one
// spare, for a shorter job run meanwhile); its bare lower-case words are given the written shape of
// sentences (capitals, "I", names, full stops).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "engine/decoding/speech_model.h"

namespace orvel::engine::decoding {

class PocketSphinxPackage final : public SpeechModelPackage {
public:
    // `modelDir` holds "en-us/en-us", "en-us/en-us.lm.bin" and "en-us/cmudict-en-us.dict".
    // `maxDecoders`: most decoder instances a recording is decoded on side by side (0: one per usable
    // core); a loaded model keeps one spare beyond them.
    explicit PocketSphinxPackage(std::string modelDir = defaultModelDir(), std::size_t maxDecoders = 0);
    ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repoId) override;
    std::string name() const override { return "pocketsphinx"; }

    static std::string defaultModelDir();
    // Whether the model files are installed in `modelDir`.
    static bool available(const std::string& modelDir = defaultModelDir());
    // The cores this process may run on (its CPU affinity, so `taskset` is honoured).
    static std::size_t usableCores();
    // Live-stream decoder instances of the models this package loaded, lent to a stream or kept for
    // the next one.
    std::size_t liveInstances() const;

    // A decoder instance takes about this much memory (measured: 91 MB resident with Debian's model);
    // the pool grows by another only while the system has several times this much available.
    static constexpr std::size_t kInstanceBytesEstimate = 96u << 20;
    static constexpr std::size_t kFreeInstancesBeforeGrowing = 4;

private:
    std::string modelDir_;
    std::size_t maxDecoders_;
    std::shared_ptr<std::atomic<std::size_t>> liveInstances_;
};

}  // namespace orvel::engine::decoding
