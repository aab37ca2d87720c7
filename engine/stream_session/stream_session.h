// The engine-side state of one live dictation stream: the audio received, the current decode window,
// and the commit rule that turns repeated decodes of that window into committed text that only grows,
// plus a partial tail that the next decode may still change.
//
// Every operation locks the session: the HTTP threads and the decode worker use it at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stream_session/commit_units.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/script_mix.h"
#include "engine/stream_session/speech_frames.h"
#include "engine/stream_session/stream_settings.h"

namespace orvel::engine::stream_session {

using TokenIds = std::vector<std::int32_t>;

// Speech kept at the start of the window, before the estimated end of the committed text, when it slides
// (pauses in it do not count).
inline constexpr double SLIDE_KEEP_SECONDS = 5.0;
// The window starts on this grid of samples (the 20 ms frames of speech segmentation).
inline constexpr long long kSlideGridSamples = 320;
// How often a post waiting for its window's decode looks whether the stream was closed meanwhile.
inline constexpr int kCloseLookMs = 20;
// Rounds between commit lines when a round pushes nothing.
inline constexpr long COMMIT_LOG_EVERY_ROUNDS = 4;
// Speech as the engine's segmentation hears it, in 20 ms frames (kSlideGridSamples, SpeechFrames): a
// speech segment is closed once this much quiet follows its last frame of speech (its 0.4 s pause,
// one frame and a margin).
inline constexpr std::size_t kPauseClosesSegmentSamples = 7360;

// What the next window decode may force the decoder to begin with.
struct ForcedPrefix {
    TokenIds tokens;   // the full token list of the noted raw decode
    std::string text;  // the opening of that decode that committed text already covers
    bool operator==(const ForcedPrefix&) const = default;
};

struct StreamText {
    std::string committed;  // the whole committed text so far
    std::string partial;    // the uncommitted tail of the latest decode
    bool operator==(const StreamText&) const = default;
};

// Decodes one window on the engine's decode worker. Called while the session is locked, so it must only
// enqueue the job; the job may use the session (forced_prefix, note_raw_decode, noteSettled, closed)
// once it runs. `windowStart` is the window's first sample in the stream (0: the speaker's start).
// The job calls `begin` first: false when the session was closed before the window's turn came (the
// post that cut it no longer waits for it), and the job then decodes nothing. The result is the
// decoded text, or nullopt when the session was closed before the job started.
using WindowDecode = std::function<std::future<std::optional<std::string>>(
    std::vector<float> window, std::size_t windowStart, std::function<bool()> begin)>;

struct AudioPostReply {
    std::string committed;
    std::string partial;
    bool decoded = false;       // a window was decoded and observed
    bool decodeFailed = false;  // the window decode raised; `failure` says what
    std::string failure;
};

class StreamSession {
public:
    explicit StreamSession(std::optional<std::string> context = std::nullopt,
                           const StreamSettings& settings = streamSettings(), LogSink log = engine_log);
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Recognition context sent at stream start; the prompt of every decode of this stream.
    const std::optional<std::string>& context() const { return context_; }

    bool closed() const;
    void close();  // once closed, audio is only buffered
    bool head_verdict_declined() const;
    void setHeadVerdictDeclined(bool declined);

    // Audio intake and window bookkeeping.
    void add_samples(std::span<const float> samples);
    std::size_t total_samples() const;
    double total_seconds() const;
    double window_seconds() const;
    bool due() const;
    std::vector<float> window();                          // marks all audio received so far as handed to a decode
    std::vector<float> window(std::size_t& windowStart);  // the same, with the window's first sample
    bool has_undecoded_audio() const;
    // Waits until the round of every window already cut has been observed, then tells whether the
    // end needs a final decode: audio came after the last cut, or a window's decode gave no text (the
    // stream closed before or while it ran, and it left speech out) or failed.
    bool needsFinalDecode();
    bool awaiting_first_commit() const;
    std::vector<float> audio_from(std::int64_t sampleIndex) const;
    // The audio the room's floor at `sample` was measured from: up to kFloorFrames frames before it,
    // for a window that begins there to hear the room as the stream did.
    std::vector<float> floorLead(std::size_t sample) const;

    // The one atomic step of an audio post: adds the samples and, unless the session is closed,
    // foreground work is waiting or no window is due, cuts the window and submits its decode before any
    // other post can add audio or take a window; then waits for the decode and observes its text in the
    // order the windows were cut. A close while the decode has not begun ends the wait at once (the
    // window then counts as decoded without text, so the end decodes its audio): the held audio of the
    // release never waits for a window behind a longer decode.
    AudioPostReply postAudio(std::span<const float> samples, bool priorityBusy, const WindowDecode& decode);

    // Text of speech segments this stream already decoded, by a digest of their samples: a segment's
    // samples never change, so a later window that holds it again need not decode it again.
    static constexpr std::size_t kSegmentMemoCapacity = 512;
    std::optional<std::string> segmentText(std::uint64_t digest) const;
    void rememberSegmentText(std::uint64_t digest, std::string text);

    // Forced-prefix memory used by the decode worker.
    void note_raw_decode(std::string text, TokenIds tokens);

    // The decode worker's word that `settled`, an opening of the window decode `text`, is the text of
    // speech segments closed by a pause: every later decode of this window repeats it, so the round
    // that observes `text` commits it without waiting for a second decode to agree. Only the text of
    // the segment still open, after it, waits for agreement.
    void noteSettled(std::string text, std::string settled);
    std::optional<ForcedPrefix> forced_prefix() const;
    // The decode worker's word of where the words it heard in the window decode `text` end, in
    // stream samples and in order. Where the window's audio holds sound that is not speech (a fan
    // spinning up, music), the words lie otherwise than its voiced frames say: the round that observes
    // `text` then places its committed words no later than their own end, so a slide never passes
    // words it did not commit.
    void noteWordEnds(std::string text, std::vector<std::size_t> ends);

    // Commit rule. `lag` nullopt means the configured commit lag.
    StreamText observe(std::string_view text, std::optional<int> lag = std::nullopt);
    // Observe with lag 0, after the rounds of every window postAudio has already cut; returns committed
    // followed by partial.
    std::string finalize(std::string_view text);
    std::string committed() const;
    std::string partial() const;

private:
    struct RawDecode {
        std::u32string text;
        TokenIds tokens;
    };
    // The audio a decode was made from: samples [start, end) of the stream.
    struct DecodedSpan {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    // Where committed speech was heard: the first `units` speech units of the committed text end at `sample`.
    struct HeardMark {
        std::size_t sample = 0;
        std::size_t units = 0;
    };

    StreamText observeLocked(std::u32string_view text, std::optional<int> lag, DecodedSpan span);
    DecodedSpan currentSpanLocked() const;
    Units keptAfterBase(const Units& units, DecodedSpan span) const;
    Units joinAfterBase(const Units& units, DecodedSpan span) const;
    double committedUnitsAt(std::size_t sample) const;
    std::size_t sampleOfCommittedUnits(std::size_t units) const;
    // Samples of speech before `sample`: the stream's length less its quiet stretches (pauses that
    // close a speech segment), so that text shares map onto speech, not onto pauses.
    double speechClock(std::size_t sample) const;
    std::size_t sampleAtSpeechClock(double clock) const;
    // The sample `share` of the way through the span's speech.
    std::size_t sampleAtShare(DecodedSpan span, double share) const;
    // The same, no later than the end of that share of the words heard in the span (`wordEnds`).
    std::size_t sampleAtShare(DecodedSpan span, double share, const std::vector<std::size_t>& wordEnds) const;
    void noteHeard(const Units& units, std::size_t uncommittedUnits, DecodedSpan span,
                   const std::vector<std::size_t>& wordEnds);
    std::vector<float> windowLocked();
    bool dueLocked() const;
    bool awaitingFirstCommitLocked() const;
    double windowSecondsLocked() const;
    std::u32string committedLocked() const;
    void slide(const std::u32string& committed, double covered, const std::vector<std::size_t>& wordEnds);
    void rememberForcedPrefix(std::u32string_view text, const Units& units, const Units& newUnits, int slidesBefore,
                              DecodedSpan span);
    void appendSamples(std::span<const float> samples);
    std::size_t settledUnits(std::u32string_view text, const Units& units, const Units& newUnits, DecodedSpan span);

    const std::optional<std::string> context_;
    const StreamSettings settings_;
    const LogSink log_;

    mutable std::mutex mutex_;
    std::condition_variable observed_;  // signals the next ticket's turn to observe
    bool closed_ = false;
    bool head_verdict_declined_ = false;
    std::vector<float> samples_;
    std::size_t windowStart_ = 0;
    std::size_t decodedThrough_ = 0;
    bool windowTextMissing_ = false;  // the last window cut gave no text
    std::u32string lastPartial_;
    std::u32string base_;
    Units windowCommitted_;
    std::vector<Units> history_;
    long commitRound_ = 0;
    std::optional<RawDecode> rawDecode_;
    std::deque<std::pair<std::u32string, std::u32string>> settledNotes_;            // (decode, its settled opening)
    std::deque<std::pair<std::u32string, std::vector<std::size_t>>> wordEndNotes_;  // (decode, its words' ends)
    std::size_t framesScanned_ = 0;  // samples whose 20 ms frames were measured for speech
    FrameVoicing voicing_;           // the frames measured against the room's floor
    SpeechFrames speechFrames_;      // the frames measured, as speech
    std::size_t voicedEnd_ = 0;      // just after the last frame of speech; 0 before any speech
    struct QuietStretch {
        std::size_t start = 0;
        std::size_t end = 0;
    };
    std::vector<QuietStretch> pauses_;  // quiet that closes a speech segment, ended by speech, in order
    std::map<std::uint64_t, std::string> segmentMemo_;
    std::vector<HeardMark> heard_{HeardMark{}};  // rising in both fields; tells what a window hears again
    std::optional<ForcedPrefix> forced_;
    int slides_ = 0;
    std::uint64_t nextTicket_ = 0;       // windows cut by postAudio
    std::uint64_t observedTickets_ = 0;  // of those, observed (or given up)
};

}  // namespace orvel::engine::stream_session
