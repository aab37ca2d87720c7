// A live stream's speech decoded as it arrives: the stream's audio goes into a recogniser of its own
// utterance by utterance (one per stretch of speech, ended by the speaker's pause, by a gap between
// words once an utterance runs long, or by the end of the stream), so a window of the stream reads
// the words heard so far instead of decoding its audio again, and the end only finishes the last
// utterance. An utterance goes to the recogniser once its opening (kOpeningSamples) is heard, so the
// recogniser can take the speaker's sound from it instead of from the sentence before. While the
// stream is short, a window leaves out the words of the utterance still running (the recogniser's
// first guess, which its last search at the utterance's end often mends), unless it runs past 5 s.
// A sentence that a pause has closed is still decoded whole, once, by a window once more speech has
// followed, so the end never waits for its decode; unless a window already read it from its ended
// utterance's words, which it then keeps (committed text cannot change).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoding/decode_context.h"
#include "engine/decoding/speech_model.h"
#include "engine/decoding/whole_file_decode.h"
#include "engine/stream_session/speech_frames.h"
#include "engine/stream_session/stream_session.h"

namespace orvel::engine::decoding {

// A word heard in the stream, in samples from the stream's first.
struct StreamWord {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
    bool open = false;  // in the utterance still running: a later hypothesis may change it
    // A running word a window leaves out: the stream is short and its utterance young, so the
    // utterance's end (with its last search) is still to come before the release.
    bool held = false;
    bool operator==(const StreamWord&) const = default;
};

class LiveStreamDecode {
public:
    // Quiet after the last voiced frame that ends an utterance: the pause that ends a speech segment.
    static constexpr std::size_t kPauseSamples = 6400;
    // Speech kept before an utterance's first voiced frame, as segments keep it, so onsets are whole.
    static constexpr std::size_t kLeadSamples = 1600;
    // Past this length an utterance ends at the next gap between words (kGapSamples of quiet), so the
    // end of the stream never waits for a long utterance's last search.
    static constexpr std::size_t kLongUtteranceSamples = 15 * 16000;
    static constexpr std::size_t kGapSamples = 1600;
    // The opening an utterance is started with (the whole utterance when it is shorter): its words
    // are heard this much later, and the end of a stream feeds at most this much at once.
    static constexpr std::size_t kOpeningSamples = kLeadSamples + 24000;
    // While a stream is shorter than this, its windows leave the running utterance's words out: they
    // are the recogniser's first guess, which its last search at the utterance's end often mends, and
    // a committed word cannot change. A longer stream commits its running words as they agree, so its
    // text comes while it is spoken.
    static constexpr std::size_t kShortStreamSamples = 10 * 16000;
    // In a short stream, the first utterance to run past this length ends at the next gap between
    // words (kGapSamples of quiet), so a short dictation's first part commits before the release;
    // once per stream, as each cut costs the recogniser the words' context across it.
    static constexpr std::size_t kShortStreamUtteranceSamples = 3 * 16000;
    // A short stream's utterance that has run this long without such a gap (speech said in one
    // breath) has its running words read as they agree after all: otherwise nothing of it would
    // commit before the release.
    static constexpr std::size_t kHeldUtteranceSamples = 5 * 16000;

    LiveStreamDecode() = default;
    LiveStreamDecode(const LiveStreamDecode&) = delete;
    LiveStreamDecode& operator=(const LiveStreamDecode&) = delete;

    // Feeds the session's audio that is not fed yet, once a window decode has made the recogniser
    // (an audio post never loads a model); false when there is none or it has failed.
    bool catchUp(DecodeContext& ctx, const stream_session::StreamSession& session);
    // The words heard through all audio the session has received (`finish`: with the last utterance
    // ended, at the end of the stream); nullopt when the model offers no live decoder or it has failed
    // (the stream then goes back to decoding its windows). Makes the recogniser on the first call.
    std::optional<std::vector<StreamWord>> words(DecodeContext& ctx, const stream_session::StreamSession& session,
                                                 bool finish = false);
    bool failed() const;
    // The words the recogniser heard in the stream so far, those of an utterance still running too.
    std::vector<std::string> heardWords();
    // The recogniser instance whose decoder heard the stream (none before the first window, or when
    // it failed): a model loaded again since is another instance.
    std::shared_ptr<SpeechModel> heardBy() const;

private:
    bool catchUpLocked(DecodeContext& ctx, const stream_session::StreamSession& session, bool make);
    // Feeds the utterance through `end`, starting it once its opening is heard (`ending`: with what
    // there is, the utterance ends at `end`).
    void feedThrough(std::size_t end, bool ending);
    void endUtterance();
    void fail(DecodeContext& ctx, const std::string& what);

    mutable std::mutex mutex_;
    std::unique_ptr<LiveDecoder> decoder_;
    std::weak_ptr<SpeechModel> model_;  // the instance decoder_ was made from
    bool failed_ = false;
    std::vector<float> audio_;  // the stream's audio as received
    std::size_t scanned_ = 0;   // samples whose 20 ms frames were measured
    std::size_t fed_ = 0;       // end of the audio fed to the current utterance
    bool inUtterance_ = false;
    bool started_ = false;  // the recogniser has the utterance's opening
    std::size_t utteranceStart_ = 0;
    stream_session::FrameVoicing voicing_;       // the frames scanned, against the room's floor
    stream_session::SpeechFrames speechFrames_;  // the frames scanned, as speech
    std::size_t voicedEnd_ = 0;                  // just after the utterance's last frame of speech
    std::size_t handledEnd_ = 0;                 // end of the last utterance: the next starts no earlier
    bool shortCut_ = false;                      // a short stream's utterance was ended at a gap between words
    std::vector<StreamWord> closed_;             // words of ended utterances
};

// How many of the words a live decoder heard a text leaves out: those with no counterpart in an
// alignment of the fewest edits, case and punctuation aside (a word heard otherwise is no loss).
std::size_t wordsLeftOut(const std::vector<std::string>& heard, std::string_view text);
// Whether a stream's final text lost words its live decoder heard: more are left out than the odd
// word a whole decode of a sentence hears otherwise (kLostWordsLeast, and a tenth of them).
inline constexpr std::size_t kLostWordsLeast = 3;
bool finalLostHeardWords(const std::vector<std::string>& heard, std::string_view text);

// The text of a stream window from the words heard in it: the window (`samples`, its first sample
// `windowStart` in the stream) is cut into speech segments as the whole-file decode cuts a
// recording; a segment closed by a pause is decoded whole when more speech follows it (up to the
// longest piece) (its text recalled from `memo` when an earlier window decoded the same
// samples), any other takes the words heard within it (and, once closed and heard to its utterance's
// end, is kept in `memo` with that text), and the segments are shaped and joined as the
// whole-file decode joins its pieces. With `settled`, also the opening no longer audio changes:
// segments closed by a pause whose words are all of ended utterances (the last only when decoded whole).
// `lead` is the audio before the window that the room's floor is measured from. With `wordEnds`, also
// where the words of the text were heard to end (stream samples, in order).
std::string textOfLiveWindow(DecodeContext& ctx, SpeechModel& model, std::span<const float> samples,
                             std::size_t windowStart, const std::vector<StreamWord>& words, const SegmentMemo& memo,
                             bool finalWindow, const std::optional<std::string>& prompt, AudioEdges edges,
                             std::string* settled = nullptr, std::span<const float> lead = {},
                             std::vector<std::size_t>* wordEnds = nullptr);

}  // namespace orvel::engine::decoding
