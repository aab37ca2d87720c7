// The final text of the live stream that ended last, kept for a moment so that a whole-file request
// for the very same recording is answered with it instead of decoding the audio a second time: when a
// short dictation has typed nothing by the release, the application ends its stream and then sends
// the whole recording.
//
// A request is answered from it only when every one of these holds, else it decodes as any other:
// - its samples are exactly the stream's, sample for sample (16 kHz mono, the same count, the same
//   values: the recording the microphone made is the audio the stream received, or it is not used);
// - the recogniser instance that would decode it is the one that heard the stream (a model loaded
//   again, or another recogniser, decodes);
// - the bias context and a pinned language are the stream's, unless the recogniser hears neither;
// - the stream ended within kKeepSeconds, and no request has taken its text yet (one answer each).
// Only a stream decoded live from start to end with its final text complete is kept (the server
// decides that), at most kMaxSamples long, and only the last: a new stream forgets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/decoding/speech_model.h"

namespace orvel::engine::service {

class StreamFinalMemo {
public:
    static constexpr double kKeepSeconds = 10.0;
    // A minute of 16 kHz audio (2 MB as 16-bit samples): a longer stream is not kept.
    static constexpr std::size_t kMaxSamples = 60 * 16000;

    struct Stream {
        std::vector<float> samples;  // the stream's audio, 16 kHz (16-bit values, as the stream route takes them)
        std::shared_ptr<decoding::SpeechModel> model;  // the instance whose live decoder heard it
        std::optional<std::string> context;  // the stream's bias context
        std::string final_text;
        double endedAt = 0;  // engine clock, seconds
        std::uint64_t generation = 0;  // generation() when the stream ended
    };

    // Keeps `stream` in place of any earlier one; a stream too long, or of samples that are not
    // 16-bit values, is not kept (and the earlier one is forgotten all the same), nor one that ended
    // before the last forget() (a newer stream started meanwhile).
    void remember(const Stream& stream);
    void forget();
    std::uint64_t generation() const;
    // Whether a recording of `frames` samples at `rate` and `channels` may be the kept stream: only
    // then is it worth reading for take().
    bool mayMatch(long long frames, int rate, int channels, double now) const;

    // What take() is asked with: the request's recording is read through `read`, which calls its
    // block callback with consecutive runs of samples until the callback returns false.
    struct Request {
        std::function<void(const std::function<bool(std::span<const float>)>& block)> read;
        const decoding::SpeechModel* model = nullptr;
        std::optional<std::string> prompt;
        std::optional<std::string> language;
        double now = 0;
    };
    // The kept final text when the request matches it (see above), taken out so it answers once;
    // nullopt otherwise, with `why` (when not null) saying what differed.
    std::optional<std::string> take(const Request& request, std::string* why = nullptr);

private:
    struct Kept {
        std::vector<std::int16_t> pcm;
        std::weak_ptr<decoding::SpeechModel> model;
        bool modelHearsContext = true;
        std::optional<std::string> context;
        std::string final_text;
        double endedAt = 0;
    };
    mutable std::mutex mutex_;
    std::optional<Kept> kept_;
    std::uint64_t generation_ = 0;
};

}  // namespace orvel::engine::service
