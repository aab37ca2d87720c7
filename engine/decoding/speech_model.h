// The speech-model package as the engine uses it: load a model by its repository id from the model
// cache, its decoder and encoder modules for quantisation, its transcription of samples, and the
// two companions the load installs and attaches (mel front end, Chinese-German routing adapter).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/decoding/model_result.h"
#include "engine/decoding/model_runtime.h"
#include "engine/decoding/token_model.h"
#include "engine/decoding/transcript_shape.h"

namespace orvel::engine::decoding {

struct Transcript {
    std::string text;
    std::string language;  // language the model recognised, "" when it does not say
};

// A word of a live decode and where it lies in the utterance's audio, in samples from its first.
struct TimedWord {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const TimedWord&) const = default;
};

// One recogniser instance that decodes utterances as their audio arrives, for one live stream: the
// search runs while the speaker talks, so ending an utterance costs little more than its last audio.
// Calls come from one thread at a time; failures throw ModelFailure.
class LiveDecoder {
public:
    virtual ~LiveDecoder() = default;
    // `opening`: the utterance's first audio (16 kHz samples in [-1, 1], fed again afterwards), from
    // which a recogniser that normalises its input against the speaker's sound takes its estimate, so
    // the first words are not heard against another voice or a default.
    virtual void startUtterance(std::span<const float> opening) = 0;
    // 16 kHz samples in [-1, 1] that follow what the utterance already holds.
    virtual void feed(std::span<const float> samples) = 0;
    // The best words of the utterance so far (its bare recognised words, no fillers).
    virtual std::vector<TimedWord> words() = 0;
    // Ends the utterance; its final words.
    virtual std::vector<TimedWord> endUtterance() = 0;
};

// What the routing adapter's attach returns: the routes it picks for decoded pieces.
class RoutingAdapter {
public:
    virtual ~RoutingAdapter() = default;
    virtual std::string routeFor(const std::string& text) = 0;
};

class SpeechModel {
public:
    virtual ~SpeechModel() = default;
    // The transcription of 16 kHz mono samples in [-1, 1] (handed over in memory: no speech goes to
    // disk on its way to the recogniser). `context` biases recognition; `language` pins it (a name or
    // code), nullopt lets the model choose.
    virtual ModelResult<Transcript> transcribe(std::span<const float> samples,
                                               const std::optional<std::string>& context,
                                               const std::optional<std::string>& language) = 0;
    virtual ModelModule& decoder() = 0;
    virtual ModelModule& encoder() = 0;
    // The parts the engine's token-level decoder drives; null for a recogniser that offers none
    // (its stream windows then take the whole-file decode and carry no tokens).
    virtual TokenLevelModel* tokenLevel() { return nullptr; }
    // How many transcriptions may run at once, from different threads; the whole-file decode then
    // decodes that many speech segments side by side.
    virtual std::size_t concurrentTranscriptions() const { return 1; }
    // Speech segments longer than this many seconds are decoded in parts cut at gaps between words,
    // whatever the number of transcriptions at once, so the parts can go side by side; 0: every
    // segment is decoded whole.
    virtual double longestPieceSeconds() const { return 0.0; }
    // The written shape the whole-file decode gives this recogniser's pieces; null for a recogniser
    // whose text is already cased and punctuated, which is kept exactly as it comes.
    virtual const TranscriptShaper* transcriptShaper() const { return nullptr; }
    // Whether the recogniser can write Chinese at all. The whole-file decode's Chinese lead and tail
    // re-checks decode parts of the recording again to look for it: for one that cannot, they would
    // only cost that time and never change the text.
    virtual bool writesChinese() const { return true; }
    // Whether decoding a moment of silence warms the recogniser up. A remote one keeps its own model
    // warm; asking it would only make the warm-up wait on a server that may be slow or gone.
    virtual bool warmedByASilentDecode() const { return true; }
    // A decoder of its own for a live stream, or null for a recogniser that only decodes whole clips.
    virtual std::unique_ptr<LiveDecoder> liveDecoder() { return nullptr; }
    // Whether the bias context or a pinned language changes what the recogniser hears (one that
    // ignores both hears a recording the same whatever either is).
    virtual bool hearsContext() const { return true; }

    // The routing adapter attached at load time (none when it did not attach).
    std::shared_ptr<RoutingAdapter> orvelZhde;
};

class SpeechModelPackage {
public:
    virtual ~SpeechModelPackage() = default;
    // Loads the model of hub repository `repoId`; fails when its files are missing.
    virtual ModelResult<std::shared_ptr<SpeechModel>> load(const std::string& repoId) = 0;
    // A short name for logs and the README ("pocketsphinx", "test-tones").
    virtual std::string name() const = 0;
};

// Puts the reference mel front end in place for models loaded afterwards.
class MelFrontEnd {
public:
    virtual ~MelFrontEnd() = default;
    virtual ModelResult<bool> install() = 0;
};

class RoutingAdapterComponent {
public:
    virtual ~RoutingAdapterComponent() = default;
    // The adapter for `model`, or nullptr when it does not attach.
    virtual ModelResult<std::shared_ptr<RoutingAdapter>> attach(SpeechModel& model) = 0;
};

// This build's front end: the recognisers compute their own features, so installing is a no-op.
class BuiltInMelFrontEnd final : public MelFrontEnd {
public:
    ModelResult<bool> install() override { return true; }
};

// No Chinese-German routing exists for the recognisers of this build: the adapter never attaches.
class NoRoutingAdapter final : public RoutingAdapterComponent {
public:
    ModelResult<std::shared_ptr<RoutingAdapter>> attach(SpeechModel&) override {
        return std::shared_ptr<RoutingAdapter>();
    }
};

// A module shaped like a transformer stack, for backends whose own layers the runtime cannot see.
ModelModule makeStandardModule(const std::string& name, int blocks);

}  // namespace orvel::engine::decoding
