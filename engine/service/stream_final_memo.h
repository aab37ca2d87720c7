// The final text of the live stream that ended last, kept for a moment so that the whole-file request
// of the dictation that stream belongs to is answered with it instead of decoding the audio a second
// time: when a short dictation has typed nothing by the release, the application ends its stream and
// sends the whole recording at once, naming the stream. Only such a request, naming that stream, is
// ever answered from it: any other (a retranscription of the same recording, an import) decodes.
//
// A request is answered from it only when every one of these holds, else it decodes as any other:
// - it names the stream, and that stream is the last one started (a newer stream forgets it, also
//   when it started while the earlier one was ending);
// - its samples are exactly the stream's, sample for sample (16 kHz mono, the same count, the same
//   values: the recording the microphone made is the audio the stream received, or it is not used);
// - the recogniser instance that would decode it is the one whose live decoder heard the stream (a
//   model loaded again, or another recogniser, decodes);
// - the bias context and a pinned language are the stream's, unless the recogniser hears neither;
// - the stream ended within kKeepSeconds, and no request has taken its text yet (one answer each).
// Only a stream decoded live from start to end with its final text complete is kept (the server
// decides that), at most kMaxSamples long.
//
// Such a request may arrive before its stream has ended (the application sends it at the release,
// while the stream's last audio is still on its way): it then waits for the end (see standing()).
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
    // How long a request waits for the end of its stream once the stream's audio stopped coming.
    static constexpr double kEndWaitSeconds = 2.0;

    struct Stream {
        std::vector<float> samples;  // the stream's audio, 16 kHz (16-bit values, as the stream route takes them)
        std::shared_ptr<decoding::SpeechModel> model;  // the instance whose live decoder heard it
        std::optional<std::string> context;            // the stream's bias context
        std::string final_text;
        double endedAt = 0;  // engine clock, seconds
    };

    // The stream `session` started: it is the last stream now, and whatever was kept is forgotten.
    void began(const std::string& session);
    // An audio post of `session` began, and ended; `now` on the engine clock. A request waiting for
    // the stream's end counts its wait from the last post's end, never while one is running.
    void audioBegan(const std::string& session);
    void audioEnded(const std::string& session, double now);
    // The end of `session` arrived: its final text is being made.
    void ending(const std::string& session);
    // The end of `session` is done: its final kept when `stream` qualifies (too long, or samples that
    // are not 16-bit values, are not kept), or nothing kept, with why. Ignored when a newer stream
    // started meanwhile; keepNothing also once the stream has settled (a stream settles once).
    void remember(const std::string& session, const Stream& stream);
    void keepNothing(const std::string& session, std::string why);

    // Where a request naming `session`, which arrived at `arrivedAt`, stands at `now`.
    enum class Standing {
        settled,    // the stream ended (its final kept or not) or is not the last one: look or decode
        ending,     // its end is being made: wait for it
        live,       // still streaming, with a post running or its last post less than kEndWaitSeconds ago
        waitedOut,  // still streaming, but nothing came for kEndWaitSeconds: decode
    };
    Standing standing(const std::string& session, double arrivedAt, double now) const;

    // A request naming `session` that decodes its recording whatever the stream's end makes, because
    // no final can answer it (its stream settled keeping nothing, or it is longer than a kept stream),
    // is queued or running: whether one is.
    // The stream's own decodes (its windows and its end) are then held back behind it: they would
    // only make the dictation wait for text it does not use. `decodeBegan` answers whether the
    // request counts as such (true also for `tooLong`); each true is matched by one decodeEnded.
    bool decodeBegan(const std::string& session, bool tooLong);
    void decodeEnded(const std::string& session);
    bool ownDecodeWaits(const std::string& session) const;

    // What take() is asked with: the request's recording is read through `read`, which calls its
    // block callback with consecutive runs of samples until the callback returns false.
    struct Request {
        std::string session;  // the stream the request names
        std::function<void(const std::function<bool(std::span<const float>)>& block)> read;
        const decoding::SpeechModel* model = nullptr;
        std::optional<std::string> prompt;
        std::optional<std::string> language;
        double now = 0;
        long long frames = -1;  // the recording's sample count when known (-1: read to see)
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
    // The last stream started, as far as a request naming it cares.
    struct Last {
        std::string session;
        int postsRunning = 0;
        std::optional<double> lastPostEnded;
        bool ending = false;
        bool settled = false;
        std::optional<Kept> kept;
        std::string notKept;  // why nothing is kept, once settled without
        int ownDecodes = 0;   // requests naming the stream that decode it whatever its end makes
    };
    mutable std::mutex mutex_;
    std::optional<Last> last_;
};

}  // namespace orvel::engine::service
