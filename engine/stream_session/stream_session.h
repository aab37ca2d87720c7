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
#include "engine/stream_session/stream_settings.h"

namespace orvel::streaming {

using TokenIds = std::vector<std::int32_t>;

// Audio kept at the start of the window, before the estimated end of the committed text, when it slides.
inline constexpr double SLIDE_KEEP_SECONDS = 5.0;
// The window starts on this grid of samples (the 20 ms frames of speech segmentation).
inline constexpr long long SLIDE_GRID_SAMPLES = 320;
// Rounds between commit lines when a round pushes nothing.
inline constexpr long COMMIT_LOG_EVERY_ROUNDS = 4;
// Speech as the engine's segmentation hears it: a 20 ms frame (SLIDE_GRID_SAMPLES) this loud (root
// mean square of samples in [-1, 1]) is voiced, and a speech segment is closed once this much quiet
// follows its last voiced frame (its 0.4 s pause, one frame and a margin).
inline constexpr float PAUSE_SPEECH_RMS = 0.01f;
inline constexpr std::size_t PAUSE_CLOSES_SEGMENT_SAMPLES = 7360;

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
// enqueue the job; the job may use the session (forced_prefix, note_raw_decode, note_settled, closed)
// once it runs. `window_start` is the window's first sample in the stream (0: the speaker's start).
// The result is the decoded text, or nullopt when the session was closed before the job started.
using WindowDecode =
    std::function<std::future<std::optional<std::string>>(std::vector<float> window, std::size_t window_start)>;

struct AudioPostReply {
    std::string committed;
    std::string partial;
    bool decoded = false;       // a window was decoded and observed
    bool decode_failed = false;  // the window decode raised; `failure` says what
    std::string failure;
};

class StreamSession {
public:
    explicit StreamSession(std::optional<std::string> context = std::nullopt,
                           const StreamSettings& settings = stream_settings(), LogSink log = engine_log);
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    // Recognition context sent at stream start; the prompt of every decode of this stream.
    const std::optional<std::string>& context() const { return context_; }

    bool closed() const;
    void close();  // once closed, audio is only buffered
    bool head_verdict_declined() const;
    void set_head_verdict_declined(bool declined);

    // Audio intake and window bookkeeping.
    void add_samples(std::span<const float> samples);
    std::size_t total_samples() const;
    double total_seconds() const;
    double window_seconds() const;
    bool due() const;
    std::vector<float> window();  // marks all audio received so far as handed to a decode
    std::vector<float> window(std::size_t& window_start);  // the same, with the window's first sample
    bool has_undecoded_audio() const;
    // Waits until the round of every window already cut has been observed, then tells whether the
    // end needs a final decode: audio came after the last cut, or a window's decode gave no text (the
    // stream closed before or while it ran, and it left speech out) or failed.
    bool needs_final_decode();
    bool awaiting_first_commit() const;
    std::vector<float> audio_from(std::int64_t sample_index) const;

    // The one atomic step of an audio post: adds the samples and, unless the session is closed,
    // foreground work is waiting or no window is due, cuts the window and submits its decode before any
    // other post can add audio or take a window; then waits for the decode and observes its text in the
    // order the windows were cut.
    AudioPostReply post_audio(std::span<const float> samples, bool priority_busy, const WindowDecode& decode);

    // Text of speech segments this stream already decoded, by a digest of their samples: a segment's
    // samples never change, so a later window that holds it again need not decode it again.
    static constexpr std::size_t SEGMENT_MEMO_CAPACITY = 512;
    std::optional<std::string> segment_text(std::uint64_t digest) const;
    void remember_segment_text(std::uint64_t digest, std::string text);

    // Forced-prefix memory used by the decode worker.
    void note_raw_decode(std::string text, TokenIds tokens);

    // The decode worker's word that `settled`, an opening of the window decode `text`, is the text of
    // speech segments closed by a pause: every later decode of this window repeats it, so the round
    // that observes `text` commits it without waiting for a second decode to agree. Only the text of
    // the segment still open, after it, waits for agreement.
    void note_settled(std::string text, std::string settled);
    std::optional<ForcedPrefix> forced_prefix() const;

    // Commit rule. `lag` nullopt means the configured commit lag.
    StreamText observe(std::string_view text, std::optional<int> lag = std::nullopt);
    // Observe with lag 0, after the rounds of every window post_audio has already cut; returns committed
    // followed by partial.
    std::string finalize(std::string_view text);
    std::string committed() const;
    std::string partial() const;

private:
    struct RawDecode {
        std::u32string text;
        TokenIds tokens;
    };

    StreamText observe_locked(std::u32string_view text, std::optional<int> lag);
    std::vector<float> window_locked();
    bool due_locked() const;
    bool awaiting_first_commit_locked() const;
    double window_seconds_locked() const;
    std::u32string committed_locked() const;
    void slide(const std::u32string& committed, double covered);
    void remember_forced_prefix(std::u32string_view text, const Units& units, const Units& new_units,
                                int slides_before);
    void append_samples(std::span<const float> samples);
    std::size_t settled_units(std::u32string_view text, const Units& units, const Units& new_units);

    const std::optional<std::string> context_;
    const StreamSettings settings_;
    const LogSink log_;

    mutable std::mutex mutex_;
    std::condition_variable observed_;  // signals the next ticket's turn to observe
    bool closed_ = false;
    bool head_verdict_declined_ = false;
    std::vector<float> samples_;
    std::size_t window_start_ = 0;
    std::size_t decoded_through_ = 0;
    bool window_text_missing_ = false;  // the last window cut gave no text
    std::u32string last_partial_;
    std::u32string base_;
    Units window_committed_;
    std::vector<Units> history_;
    long commit_round_ = 0;
    std::optional<RawDecode> raw_decode_;
    std::deque<std::pair<std::u32string, std::u32string>> settled_notes_;  // (decode, its settled opening)
    std::size_t frames_scanned_ = 0;  // samples whose 20 ms frames were measured for speech
    std::size_t voiced_end_ = 0;      // just after the last voiced frame; 0 before any speech
    std::map<std::uint64_t, std::string> segment_memo_;
    std::optional<ForcedPrefix> forced_;
    int slides_ = 0;
    std::uint64_t next_ticket_ = 0;      // windows cut by post_audio
    std::uint64_t observed_tickets_ = 0;  // of those, observed (or given up)
};

}  // namespace orvel::streaming
