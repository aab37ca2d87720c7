#include "engine/decoding/pocketsphinx_model.h"

#include <err.h>
#include <pocketsphinx.h>
#include <sched.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/decoding/segmentation.h"
#include "engine/decoding/wav_io.h"

#ifndef ORVEL_POCKETSPHINX_MODELDIR
#define ORVEL_POCKETSPHINX_MODELDIR "/usr/share/pocketsphinx/model"
#endif

namespace orvel::engine::decoding {
namespace {

struct Paths {
    std::string hmm, lm, dict;
};

Paths modelPaths(const std::string& dir) {
    return {dir + "/en-us/en-us", dir + "/en-us/en-us.lm.bin", dir + "/en-us/cmudict-en-us.dict"};
}

// The library's log goes to one process-wide stream that each decoder would otherwise reopen as it
// loads (closing the stream another thread writes to); its progress lines would flood the engine log.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// The system's available memory, or none when it cannot be read.
std::optional<std::size_t> availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (!line.starts_with("MemAvailable:")) continue;
        std::istringstream fields(line.substr(13));
        std::size_t kib = 0;
        if (fields >> kib) return kib * 1024;
    }
    return std::nullopt;
}

struct Decoder {
    Decoder(cmd_ln_t* c, ps_decoder_t* d) : config(c), ps(d) {}
    ~Decoder() {
        ps_free(ps);
        cmd_ln_free_r(config);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    cmd_ln_t* config;
    ps_decoder_t* ps;
};

// Every instance, live ones included, runs the second, flat-lexicon search over an utterance once it
// ends: the first search alone hears short continuous speech worse than a whole decode does (on flite's
// 6 s "please call me back": "commie back", which no later frame of the first search mends). Its cost
// falls at an utterance's end, about a twentieth of the utterance's length (2.2 s at the end of 47 s).
ModelResult<std::unique_ptr<Decoder>> makeDecoder(const std::string& modelDir) {
    silenceLibraryLog();
    const Paths p = modelPaths(modelDir);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", p.hmm.c_str(), "-lm", p.lm.c_str(), "-dict",
                                   p.dict.c_str(), "-fwdflat", "yes", nullptr);
    if (config == nullptr) return ModelError{"pocketsphinx: invalid configuration"};
    ps_decoder_t* decoder = ps_init(config);
    if (decoder == nullptr) {
        cmd_ln_free_r(config);
        return ModelError{"pocketsphinx: cannot load the model from " + modelDir};
    }
    return std::make_unique<Decoder>(config, decoder);
}

// Decoder instances lent out one per transcription. Each utterance is decoded on its own (a fresh
// stream, batch normalisation), so which instance decodes a piece does not change its text.
// A recording is decoded side by side on at most `limit` instances; the pool keeps one more, made
// the first time every other one is lent, for a shorter job the engine runs while a long decode's
// pieces go on (a stream's window beside an import), so that job never waits for a piece to end.
class DecoderPool {
public:
    DecoderPool(std::string modelDir, std::unique_ptr<Decoder> first, std::size_t limit)
        : modelDir_(std::move(modelDir)), limit_(std::max<std::size_t>(limit, 1)), most_(limit_ + 1) {
        idle_.push_back(first.get());
        all_.push_back(std::move(first));
    }

    std::size_t limit() const {
        std::lock_guard lock(mutex_);
        return limit_;
    }

    // An idle instance; a new one while the pool is below its size and memory allows; else waits.
    ModelResult<Decoder*> acquire() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (!idle_.empty()) {
                Decoder* d = idle_.back();
                idle_.pop_back();
                return d;
            }
            if (all_.size() + loading_ < most_ && memoryAllows()) {
                ++loading_;
                lock.unlock();
                auto made = makeDecoder(modelDir_);
                lock.lock();
                --loading_;
                if (made) {
                    all_.push_back(made.take());
                    return all_.back().get();
                }
                // A pool that cannot grow goes on with the instances it has.
                most_ = all_.size();
                limit_ = std::min(limit_, most_);
                changed_.notify_all();
                continue;
            }
            changed_.wait(lock);
        }
    }

    void release(Decoder* d) {
        {
            std::lock_guard lock(mutex_);
            idle_.push_back(d);
        }
        changed_.notify_one();
    }

private:
    static bool memoryAllows() {
        const auto available = availableMemory();
        return !available || *available >= PocketSphinxPackage::kFreeInstancesBeforeGrowing *
                                               PocketSphinxPackage::kInstanceBytesEstimate;
    }

    std::string modelDir_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Decoder>> all_;
    std::vector<Decoder*> idle_;
    std::size_t loading_ = 0;
    std::size_t limit_;  // instances a recording is decoded on side by side
    std::size_t most_;   // instances the pool may hold: the limit and the spare
};

std::vector<std::int16_t> toPcm16(std::span<const float> samples) {
    std::vector<std::int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(), [](float x) {
        return static_cast<std::int16_t>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
    });
    return pcm;
}

constexpr long kSamplesPerFrame = 160;  // a frame is 10 ms
// Quiet between two words that is the speaker's pause at a clause's end, not a stutter's restart.
constexpr int kClausePauseFrames = 15;

struct PathWord {
    std::string text;
    int first = 0, last = 0;  // frames, counted from the stream's start
    int opening = 0;          // the path's first frame
};

// The words of the best path; fillers (<s>, <sil>, [NOISE]) left out and alternative pronunciations
// ("read(2)") named by their word, as the hypothesis names them. A word said again after a pause
// ('when i saw it <pause> it was') ends its clause: it is written with the comma the pause means,
// which tells it from a stutter said without one ('the the').
std::vector<PathWord> pathWords(ps_decoder_t* ps) {
    std::vector<PathWord> out;
    std::optional<int> opening;
    for (ps_seg_t* seg = ps_seg_iter(ps); seg != nullptr; seg = ps_seg_next(seg)) {
        std::string word = ps_seg_word(seg);
        int first = 0, last = 0;
        ps_seg_frames(seg, &first, &last);
        if (!opening) opening = word == "<s>" ? first : 0;
        if (word.empty() || word.front() == '<' || word.front() == '[' || word.starts_with("++")) continue;
        if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) word.resize(paren);
        out.push_back({std::move(word), first, last, *opening});
    }
    // Digits read out in groups ('five five five <pause> five one two') are one number, whatever the
    // pauses between the groups.
    static const std::set<std::string> kNumberWords = {
        "zero",  "oh",      "one",    "two",    "three",   "four",     "five",   "six",   "seven",
        "eight", "nine",    "ten",    "eleven", "twelve",  "twenty",   "thirty", "forty", "fifty",
        "sixty", "seventy", "eighty", "ninety", "hundred", "thousand", "million"};
    for (std::size_t i = 0; i + 1 < out.size(); ++i) {
        // "i" stays bare: a repeated "I" is a stutter, and the shape writes only a bare "i" as "I".
        if (out[i].text.size() > 1 && out[i].text == out[i + 1].text && kNumberWords.count(out[i].text) == 0 &&
            out[i + 1].first - out[i].last - 1 >= kClausePauseFrames) {
            out[i].text += ',';
        }
    }
    return out;
}

// Instances made for live streams. One is kept for the next stream once its stream ends (making an
// instance loads the whole model again); one made while another stream was still running is let go.
// `instances` counts those of the package that loaded the model, lent or kept.
struct LiveSpares {
    explicit LiveSpares(std::shared_ptr<std::atomic<std::size_t>> count) : instances(std::move(count)) {}
    LiveSpares(const LiveSpares&) = delete;
    LiveSpares& operator=(const LiveSpares&) = delete;
    ~LiveSpares() { *instances -= idle.size(); }
    std::shared_ptr<std::atomic<std::size_t>> instances;
    std::string modelDir;
    std::mutex mutex;
    std::vector<std::unique_ptr<Decoder>> idle;
};

// Cepstra summed over the frames the recogniser's normalisation counts (those with non-negative energy).
struct CepstrumSum {
    std::vector<double> sum;
    int frames = 0;
};

// Adds the cepstra of `pcm`, the next audio of an utterance the front end `fe` has started, to `into`;
// with `last`, also the utterance's last frames, ending it.
void addCepstra(fe_t* fe, std::span<const std::int16_t> pcm, bool last, CepstrumSum& into) {
    const int veclen = fe_get_output_size(fe);
    if (into.sum.empty()) into.sum.assign(static_cast<std::size_t>(veclen), 0.0);
    std::size_t left = pcm.size();
    int frames = 0;
    if (fe_process_frames(fe, nullptr, &left, nullptr, &frames, nullptr) < 0) frames = 0;
    mfcc_t** cepstra =
        static_cast<mfcc_t**>(ckd_calloc_2d(static_cast<std::size_t>(frames) + 2, veclen, sizeof(mfcc_t)));
    const int16* data = pcm.data();
    left = pcm.size();
    int got = frames + 1;
    if (pcm.empty() || fe_process_frames(fe, &data, &left, cepstra, &got, nullptr) < 0) got = 0;
    if (last) {
        int more = 0;
        if (fe_end_utt(fe, cepstra[got], &more) >= 0) got += more;
    }
    for (int f = 0; f < got; ++f) {
        if (cepstra[f][0] < 0) continue;
        for (int j = 0; j < veclen; ++j) into.sum[static_cast<std::size_t>(j)] += cepstra[f][j];
        ++into.frames;
    }
    ckd_free_2d(cepstra);
}

// Whether the mean cepstrum of `opening` lies within `distance` of `mean`, the energy aside.
bool agrees(const CepstrumSum& opening, const std::vector<double>& mean, double distance) {
    if (opening.frames == 0 || opening.sum.size() != mean.size()) return false;
    double squares = 0.0;
    for (std::size_t j = 1; j < mean.size(); ++j) {
        const double difference = opening.sum[j] / opening.frames - mean[j];
        squares += difference * difference;
    }
    return std::sqrt(squares) <= distance;
}

class PocketSphinxLiveDecoder final : public LiveDecoder {
public:
    PocketSphinxLiveDecoder(std::unique_ptr<Decoder> decoder, std::shared_ptr<LiveSpares> spares)
        : decoder_(std::move(decoder)), spares_(std::move(spares)), features_(fe_init_auto_r(decoder_->config)) {
        // One stream per instance: its noise and silence estimates carry from utterance to utterance of
        // the same speaker, and start afresh for the next stream.
        if (ps_start_stream(decoder_->ps) < 0) throw ModelFailure("pocketsphinx: cannot start a stream");
    }
    ~PocketSphinxLiveDecoder() override {
        if (inUtterance_) ps_end_utt(decoder_->ps);
        if (features_ != nullptr) fe_free(features_);
        std::unique_ptr<Decoder> surplus;
        std::lock_guard lock(spares_->mutex);
        if (spares_->idle.empty()) {
            spares_->idle.push_back(std::move(decoder_));
        } else {
            surplus = std::move(decoder_);
            --*spares_->instances;
        }
    }

    void startUtterance(std::span<const float> opening) override {
        if (inUtterance_) return;
        if (features_ != nullptr) seedNormalisation(opening);
        if (ps_start_utt(decoder_->ps) < 0) throw ModelFailure("pocketsphinx: cannot start an utterance");
        inUtterance_ = true;
        heard_ = {};
        if (features_ != nullptr) fe_start_utt(features_);
    }

    void feed(std::span<const float> samples) override {
        if (samples.empty()) return;
        const std::vector<std::int16_t> pcm = toPcm16(samples);
        if (ps_process_raw(decoder_->ps, pcm.data(), pcm.size(), FALSE, FALSE) < 0) {
            throw ModelFailure("pocketsphinx: cannot process the audio");
        }
        if (features_ != nullptr) addCepstra(features_, pcm, false, heard_);
    }

    std::vector<TimedWord> words() override { return inUtterance_ ? segmentWords() : std::vector<TimedWord>{}; }

    std::vector<TimedWord> endUtterance() override {
        if (!inUtterance_) return {};
        inUtterance_ = false;
        if (ps_end_utt(decoder_->ps) < 0) throw ModelFailure("pocketsphinx: cannot end the utterance");
        if (features_ != nullptr) {
            addCepstra(features_, {}, true, heard_);
            if (heard_.frames > 0) {
                lastMean_ = heard_.sum;
                for (double& x : *lastMean_) x /= heard_.frames;
            }
        }
        return segmentWords();
    }

private:
    // A live decoder normalises each frame against a running mean that starts from the model's values
    // or the sentence before, while a whole decode takes the mean of the utterance itself. The mean is
    // started from the utterance's opening, steadied by the speaker's last utterance in this stream
    // (weighted as kLastUtteranceFrames of it) when the opening sounds like it, so the first words are
    // heard as a whole decode hears them. Only then: after music in a pause the opening's spectrum is
    // far from the last utterance's, and the music's mean would spoil the words. A stream never starts
    // from another's: the next dictation may come in another voice or through another microphone, and
    // is heard as a fresh engine hears it.
    void seedNormalisation(std::span<const float> opening) {
        static constexpr double kLastUtteranceFrames = 500;
        // Between the spectral shape (cepstra past the energy) of a speaker's sentences, measured: up
        // to 26; from music in a pause to the speech after it: 78.
        static constexpr double kAgreeingDistance = 40.0;
        CepstrumSum sum;
        fe_start_stream(features_);
        if (fe_start_utt(features_) >= 0) addCepstra(features_, toPcm16(opening), true, sum);
        const std::optional<std::vector<double>>& last = lastMean_;
        feat_t* feat = ps_get_feat(decoder_->ps);
        if (feat == nullptr || feat->cmn_struct == nullptr) return;
        const auto veclen = static_cast<std::size_t>(feat->cmn_struct->veclen);
        double frames = sum.frames;
        if (sum.frames == 0) sum.sum.assign(veclen, 0.0);
        if (last && last->size() == sum.sum.size() && agrees(sum, *last, kAgreeingDistance)) {
            for (std::size_t j = 0; j < veclen && j < last->size(); ++j)
                sum.sum[j] += (*last)[j] * kLastUtteranceFrames;
            frames += kLastUtteranceFrames;
        }
        if (frames <= 0 || sum.sum.size() != veclen) return;
        std::vector<mfcc_t> mean(veclen);
        for (std::size_t j = 0; j < veclen; ++j) mean[j] = static_cast<mfcc_t>(sum.sum[j] / frames);
        cmn_live_set(feat->cmn_struct, mean.data());
    }

    // The words of the best path with their frames, from the utterance's start. The library counts
    // frames from the stream's start, across utterances: the path's opening "<s>" lies on the
    // utterance's first frame.
    std::vector<TimedWord> segmentWords() {
        std::vector<TimedWord> out;
        const std::vector<PathWord> path = pathWords(decoder_->ps);
        const int opening = path.empty() ? 0 : path.front().opening;
        for (const PathWord& w : path) {
            out.push_back({w.text, static_cast<std::size_t>(std::max(w.first - opening, 0) * kSamplesPerFrame),
                           static_cast<std::size_t>(std::max(w.last + 1 - opening, 0) * kSamplesPerFrame)});
        }
        return out;
    }

    std::unique_ptr<Decoder> decoder_;
    std::shared_ptr<LiveSpares> spares_;
    fe_t* features_;     // the recogniser's feature settings, to measure the speech apart from the stream
    CepstrumSum heard_;  // the utterance's speech so far
    std::optional<std::vector<double>> lastMean_;  // the mean cepstrum of the stream's last utterance
    bool inUtterance_ = false;
};

class PocketSphinxModel final : public SpeechModel {
public:
    PocketSphinxModel(std::unique_ptr<DecoderPool> pool, std::shared_ptr<const TranscriptShaper> shaper,
                      std::shared_ptr<LiveSpares> liveSpares)
        : pool_(std::move(pool)),
          shaper_(std::move(shaper)),
          decoder_(makeStandardModule("decoder", 1)),
          encoder_(makeStandardModule("encoder", 1)),
          liveSpares_(std::move(liveSpares)) {}

    std::unique_ptr<LiveDecoder> liveDecoder() override {
        std::unique_ptr<Decoder> instance;
        {
            std::lock_guard lock(liveSpares_->mutex);
            if (!liveSpares_->idle.empty()) {
                instance = std::move(liveSpares_->idle.back());
                liveSpares_->idle.pop_back();
            }
        }
        if (!instance) {
            auto made = makeDecoder(liveSpares_->modelDir);
            if (!made) throw ModelFailure(made.error());
            instance = made.take();
            ++*liveSpares_->instances;
        }
        return std::make_unique<PocketSphinxLiveDecoder>(std::move(instance), liveSpares_);
    }

    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>&,
                                       const std::optional<std::string>&) override {
        std::vector<std::int16_t> pcm = toPcm16(samples);
        auto acquired = pool_->acquire();
        if (!acquired) return ModelError{acquired.error()};
        Decoder* d = acquired.value();
        auto text = decodeUtterance(d->ps, pcm);
        pool_->release(d);
        if (!text) return ModelError{text.error()};
        return Transcript{text.take(), "English"};
    }

    std::size_t concurrentTranscriptions() const override { return pool_->limit(); }
    double longestPieceSeconds() const override { return segmentation::kLongestPieceSeconds; }
    const TranscriptShaper* transcriptShaper() const override { return shaper_.get(); }
    bool writesChinese() const override { return false; }  // an English acoustic model and dictionary
    bool hearsContext() const override { return false; }   // transcribe ignores both
    ModelModule& decoder() override { return decoder_; }
    ModelModule& encoder() override { return encoder_; }

private:
    static ModelResult<std::string> decodeUtterance(ps_decoder_t* ps, std::vector<std::int16_t>& pcm) {
        // A new stream resets the noise and silence estimates the decoder keeps between utterances,
        // so its text never depends on what it decoded before, nor on which instance decodes it.
        if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
            return ModelError{"pocketsphinx: cannot start an utterance"};
        if (!pcm.empty() && ps_process_raw(ps, pcm.data(), pcm.size(), FALSE, TRUE) < 0) {
            ps_end_utt(ps);
            return ModelError{"pocketsphinx: cannot process the audio"};
        }
        if (ps_end_utt(ps) < 0) return ModelError{"pocketsphinx: cannot end the utterance"};
        const char* hyp = ps_get_hyp(ps, nullptr);
        if (hyp == nullptr) return std::string();
        // The path's words carry the commas its pauses mean; they are the hypothesis's words, and
        // should they ever differ the hypothesis stands.
        std::string bare, marked;
        for (const PathWord& w : pathWords(ps)) {
            if (!marked.empty()) {
                bare += ' ';
                marked += ' ';
            }
            bare += w.text.ends_with(',') ? w.text.substr(0, w.text.size() - 1) : w.text;
            marked += w.text;
        }
        return bare == hyp ? marked : std::string(hyp);
    }

    std::unique_ptr<DecoderPool> pool_;
    std::shared_ptr<const TranscriptShaper> shaper_;
    ModelModule decoder_;
    ModelModule encoder_;
    std::shared_ptr<LiveSpares> liveSpares_;
};

}  // namespace

PocketSphinxPackage::PocketSphinxPackage(std::string modelDir, std::size_t maxDecoders)
    : modelDir_(std::move(modelDir)),
      maxDecoders_(maxDecoders),
      liveInstances_(std::make_shared<std::atomic<std::size_t>>(0)) {}

std::string PocketSphinxPackage::defaultModelDir() { return ORVEL_POCKETSPHINX_MODELDIR; }

bool PocketSphinxPackage::available(const std::string& modelDir) {
    const Paths p = modelPaths(modelDir);
    namespace fs = std::filesystem;
    std::error_code ec;
    return fs::is_directory(p.hmm, ec) && fs::exists(p.lm, ec) && fs::exists(p.dict, ec);
}

std::size_t PocketSphinxPackage::liveInstances() const { return liveInstances_->load(); }

std::size_t PocketSphinxPackage::usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

ModelResult<std::shared_ptr<SpeechModel>> PocketSphinxPackage::load(const std::string&) {
    if (!available(modelDir_)) {
        return ModelError{"pocketsphinx: model files missing in " + modelDir_ + " (install pocketsphinx-en-us)"};
    }
    // One instance now; the rest only when a long recording needs them.
    auto first = makeDecoder(modelDir_);
    if (!first) return ModelError{first.error()};
    const std::size_t limit = maxDecoders_ > 0 ? maxDecoders_ : usableCores();
    auto pool = std::make_unique<DecoderPool>(modelDir_, first.take(), limit);
    // The live decoder of the next stream is made with the model (making one takes most of a second),
    // so a dictation's first words are not held up by it; without it a stream makes its own.
    auto liveSpares = std::make_shared<LiveSpares>(liveInstances_);
    liveSpares->modelDir = modelDir_;
    if (auto live = makeDecoder(modelDir_)) {
        liveSpares->idle.push_back(live.take());
        ++*liveInstances_;
    }
    static const std::shared_ptr<const TranscriptShaper> shaper = EnglishTranscriptShaper::withSystemDictionary();
    return std::shared_ptr<SpeechModel>(
        std::make_shared<PocketSphinxModel>(std::move(pool), shaper, std::move(liveSpares)));
}

}  // namespace orvel::engine::decoding
