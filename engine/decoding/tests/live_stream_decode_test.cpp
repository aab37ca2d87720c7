// A live stream's speech decoded as it arrives: a window reads what decoding its audio again would
// read (a sentence a pause closed decoded whole once, running speech from the live words), an
// utterance goes to the recogniser with its opening, utterances end at the speaker's pauses and at a
// gap in long speech, and the end of the stream only finishes the last utterance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "engine/decoding/live_stream_decode.h"
#include "engine/decoding/stream_window_decode.h"
#include "engine/decoding/tests/decode_test_support.h"

namespace orvel::engine::decoding {
namespace {

using testing::concat;
using testing::cycle;
using testing::silence;
using testing::ToneContext;

struct LiveRecord {
    int started = 0;
    std::vector<std::size_t> ended;  // length of each ended utterance, in samples
    std::size_t fed = 0;
    std::vector<std::vector<float>> openings;     // what each utterance was started with
    std::map<std::string, std::string> misheard;  // words the live decoder hears otherwise
    // Words it hears otherwise only while their utterance runs: its last search, at the utterance's
    // end, hears them right.
    std::map<std::string, std::string> misheardWhileRunning;
};

// Hears tone words as they arrive: a tone counts once quiet follows it, or when the utterance ends.
class ToneLiveDecoder final : public LiveDecoder {
public:
    explicit ToneLiveDecoder(std::shared_ptr<LiveRecord> record) : record_(std::move(record)) {}
    void startUtterance(std::span<const float> opening) override {
        ++record_->started;
        record_->openings.emplace_back(opening.begin(), opening.end());
        audio_.clear();
    }
    void feed(std::span<const float> samples) override {
        audio_.insert(audio_.end(), samples.begin(), samples.end());
        record_->fed += samples.size();
    }
    std::vector<TimedWord> words() override {
        std::vector<TimedWord> out = heard(false);
        for (TimedWord& w : out) {
            if (const auto other = record_->misheardWhileRunning.find(w.text);
                other != record_->misheardWhileRunning.end()) {
                w.text = other->second;
            }
        }
        return out;
    }
    std::vector<TimedWord> endUtterance() override {
        record_->ended.push_back(audio_.size());
        return heard(true);
    }

private:
    std::vector<TimedWord> heard(bool all) const {
        constexpr std::size_t kFrame = 160;
        std::vector<TimedWord> out;
        std::optional<std::size_t> run;
        auto close = [&](std::size_t end) {
            const std::string word = readTones(std::span<const float>(audio_).subspan(*run, end - *run));
            if (!word.empty()) {
                const auto other = record_->misheard.find(word);
                out.push_back({other != record_->misheard.end() ? other->second : word, *run, end});
            }
            run.reset();
        };
        for (std::size_t at = 0; at + kFrame <= audio_.size(); at += kFrame) {
            double energy = 0;
            for (std::size_t i = at; i < at + kFrame; ++i) energy += audio_[i] * audio_[i];
            const bool loud = std::sqrt(energy / kFrame) > 0.05;
            if (loud && !run) run = at;
            if (!loud && run) close(at);
        }
        if (run && all) close(audio_.size());
        return out;
    }

    std::vector<float> audio_;
    std::shared_ptr<LiveRecord> record_;
};

class ToneLiveModel final : public SpeechModel {
public:
    ToneLiveModel(std::shared_ptr<SpeechModel> tones, std::shared_ptr<LiveRecord> record)
        : tones_(std::move(tones)), record_(std::move(record)) {}
    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override {
        return tones_->transcribe(samples, context, language);
    }
    ModelModule& decoder() override { return tones_->decoder(); }
    ModelModule& encoder() override { return tones_->encoder(); }
    std::unique_ptr<LiveDecoder> liveDecoder() override { return std::make_unique<ToneLiveDecoder>(record_); }

private:
    std::shared_ptr<SpeechModel> tones_;
    std::shared_ptr<LiveRecord> record_;
};

struct LiveTones {
    LiveTones() {
        ctx.bySegments = true;
        ctx.model = std::make_shared<ToneLiveModel>(ctx.model, record);
    }
    std::shared_ptr<LiveRecord> record = std::make_shared<LiveRecord>();
    ToneContext ctx;
    stream_session::StreamSession session{std::nullopt, ctx.settings, [](std::string_view) {}};
    LiveStreamDecode live;
};

std::string wordsOf(const std::vector<StreamWord>& words) {
    std::string out;
    for (const StreamWord& w : words) out += (out.empty() ? "" : " ") + w.text;
    return out;
}

TEST(LiveStreamDecode, WindowsReadWhatTheSegmentDecodeReadsAndTheEndOnlyFinishesTheLastUtterance) {
    const auto a = synthesizeTones({"hello", "world"});
    // Longer than an utterance's opening, so the window while it is open hears its words.
    const auto b = synthesizeTones({"quick", "brown", "fox", "the", "quick", "brown", "fox", "test"});
    ASSERT_GT(b.size(), LiveStreamDecode::kOpeningSamples);
    const auto c = synthesizeTones({"one", "two", "three"});
    const auto first = concat({a, silence(1.0), b});  // the second segment still open
    // The last sentence is shorter than an utterance's opening: it is heard once its pause ends it.
    const auto rest = concat({silence(1.0), c, silence(0.5)});

    LiveTones live;
    ToneContext segments;
    segments.bySegments = true;
    stream_session::StreamSession reference(std::nullopt, segments.settings, [](std::string_view) {});

    live.session.add_samples(first);
    const auto heard = decodeWindow(live.ctx, live.session, first, true, LiveWindow{&live.live, 0});
    const auto decoded = decodeWindow(segments, reference, first, true);
    ASSERT_TRUE(heard && heard.value() && decoded && decoded.value());
    // A short stream's running utterance is left out until it ends; the closed segment commits at once
    // on both roads, the open one waits.
    EXPECT_EQ(*heard.value(), "hello world");
    EXPECT_TRUE(decoded.value()->starts_with("hello world quick")) << *decoded.value();
    EXPECT_EQ(live.session.observe(*heard.value()).committed, reference.observe(*decoded.value()).committed);
    EXPECT_EQ(live.session.committed(), "hello world");

    live.session.add_samples(rest);
    const auto all = live.session.audio_from(0);
    // A window that slid past the first segment leaves its words out, as a decode of its audio does.
    const std::size_t slid = a.size() + static_cast<std::size_t>(0.5 * kToneSampleRate);
    const std::span<const float> later = std::span<const float>(all).subspan(slid);
    EXPECT_EQ(decodeSamples(live.ctx, live.session, later, true, false, false, nullptr, LiveWindow{&live.live, slid}),
              decodeSamples(segments, reference, later, true, false, false));

    const int clipsBefore = live.ctx.controls().transcriptions.load();
    const auto final = decodeFinal(live.ctx, live.session, all, true, LiveWindow{&live.live, 0});
    ASSERT_TRUE(final);
    EXPECT_EQ(*final, decodeFinal(segments, reference, all, true));
    EXPECT_EQ(*final, "hello world quick brown fox the quick brown fox test one two three");
    EXPECT_LE(clipsBefore, 3);  // each sentence a pause closed decoded whole once, by a window
    EXPECT_EQ(live.ctx.controls().transcriptions.load(), clipsBefore);  // the end decodes nothing
    EXPECT_EQ(live.record->ended.size(), 3u);                           // one utterance per segment
    EXPECT_LE(live.record->fed, all.size());                            // every sample fed at most once
    EXPECT_EQ(live.ctx.count("orvel-live: words=13 open=0 final"), 1);
}

// An utterance goes to the recogniser once its opening is heard, started with that opening (so the
// recogniser can take the speaker's sound from it), or with all of itself when it ends sooner; short
// continuous speech is read from the recogniser like long: no window decodes it again, nor the end.
TEST(LiveStreamDecode, AnUtteranceIsStartedWithItsOpeningAndShortSpeechIsReadLive) {
    const auto a = synthesizeTones({"hello", "world"});
    const auto running = synthesizeTones(cycle({"one", "two", "three", "test"}, 20));  // 6 s, 0.1 s gaps
    const auto audio = concat({a, silence(1.0), running, silence(0.2)});
    const std::size_t runningStart = a.size() + kToneSampleRate;

    LiveTones live;
    constexpr std::size_t kPost = 1600;
    const auto postThrough = [&](std::size_t end) {
        for (std::size_t at = live.session.total_samples(); at < end; at += kPost) {
            live.session.add_samples(std::span<const float>(audio).subspan(at, std::min(kPost, end - at)));
            ASSERT_TRUE(live.live.catchUp(live.ctx, live.session));
        }
    };
    const auto windowText = [&] {
        const auto samples = live.session.audio_from(0);
        const auto text = decodeWindow(live.ctx, live.session, samples, true, LiveWindow{&live.live, 0});
        EXPECT_TRUE(text && text.value());
        return text && text.value() ? *text.value() : std::string();
    };

    live.session.add_samples(std::span<const float>(audio).subspan(0, kPost));
    EXPECT_EQ(windowText(), "");  // the first window makes the recogniser
    // The short sentence ended at its pause before its opening was full: started with all of itself.
    postThrough(runningStart + LiveStreamDecode::kOpeningSamples - kPost);
    ASSERT_EQ(live.record->openings.size(), 1u);
    ASSERT_EQ(live.record->ended.size(), 1u);
    EXPECT_EQ(live.record->openings[0].size(), live.record->ended[0]);
    EXPECT_EQ(windowText(), "hello world");  // the running speech is not started yet
    postThrough(runningStart + 3 * kToneSampleRate);
    ASSERT_EQ(live.record->openings.size(), 2u);
    EXPECT_EQ(live.record->openings[1].size(), LiveStreamDecode::kOpeningSamples);
    // The opening is the audio from just before the first word on.
    const auto found = std::search(audio.begin() + static_cast<std::ptrdiff_t>(a.size()), audio.end(),
                                   live.record->openings[1].begin(), live.record->openings[1].end());
    const auto at = static_cast<std::size_t>(found - audio.begin());
    EXPECT_LE(at, runningStart);
    EXPECT_GE(at + LiveStreamDecode::kLeadSamples + 320, runningStart);
    // Its words wait for its end while the stream is short.
    EXPECT_EQ(windowText(), "hello world");

    postThrough(audio.size());
    const auto final = decodeFinal(live.ctx, live.session, audio, true, LiveWindow{&live.live, 0});
    ASSERT_TRUE(final);
    EXPECT_EQ(*final, readTones(audio));
    // Only the sentence the pause closed was decoded, once; the running speech never, at no window
    // nor at the end.
    EXPECT_EQ(live.ctx.controls().transcriptions.load(), 1);
    EXPECT_LE(live.record->fed, audio.size());
}

// Past a short stream's length a sentence is read from the live words while it runs, and decoded whole
// once a pause has closed it and more speech follows; when the two hear it otherwise, the words the
// live reading committed stay, the whole decode's text is not added after them again, and the final
// text says every word once.
TEST(LiveStreamDecode, ASentenceReadLiveThenDecodedWholeOtherwiseGoesThroughTheCommitRuleOnce) {
    const auto running = synthesizeTones(cycle({"one", "two", "three", "test"}, 24));  // 7.2 s
    const auto after = synthesizeTones({"hello", "world"});
    const double lead = 0.3 + static_cast<double>(LiveStreamDecode::kShortStreamSamples) / kToneSampleRate;
    const auto audio = concat({silence(lead), running, silence(1.0), after, silence(0.2)});
    LiveTones live;
    live.record->misheard = {{"three", "tree"}};  // the live decoder hears "three" as "tree"

    constexpr std::size_t kPost = 1600;
    std::string committed;
    const auto windowThrough = [&](std::size_t end) {
        for (std::size_t at = live.session.total_samples(); at < end; at += kPost) {
            live.session.add_samples(std::span<const float>(audio).subspan(at, std::min(kPost, end - at)));
            ASSERT_TRUE(live.live.catchUp(live.ctx, live.session) || at == 0);
        }
        const auto samples = live.session.audio_from(0);
        const auto text = decodeWindow(live.ctx, live.session, samples, true, LiveWindow{&live.live, 0});
        ASSERT_TRUE(text && text.value());
        const std::string now = live.session.observe(*text.value()).committed;
        EXPECT_TRUE(now.starts_with(committed)) << "committed text rewritten: " << committed << " -> " << now;
        committed = now;
    };
    live.session.add_samples(std::span<const float>(audio).subspan(0, kPost));
    ASSERT_TRUE(live.live.words(live.ctx, live.session));
    // Windows every two seconds while the sentence runs: its live words commit by agreement.
    const std::size_t runningEnd = static_cast<std::size_t>(lead * kToneSampleRate) + running.size();
    for (std::size_t at = 2 * kToneSampleRate; at < runningEnd; at += 2 * kToneSampleRate) windowThrough(at);
    ASSERT_NE(committed.find("tree"), std::string::npos) << committed;
    // The pause closes it and the next sentence begins: the window decodes it whole ("three").
    windowThrough(runningEnd + static_cast<std::size_t>(1.3 * kToneSampleRate));
    windowThrough(audio.size());
    const auto final = decodeFinal(live.ctx, live.session, audio, true, LiveWindow{&live.live, 0});
    ASSERT_TRUE(final);
    EXPECT_EQ(live.ctx.controls().transcriptions.load(), 1);  // the closed sentence, decoded whole once
    const std::string final_text = live.session.finalize(*final);
    EXPECT_TRUE(final_text.starts_with(committed)) << final_text;
    EXPECT_TRUE(final_text.ends_with("hello world")) << final_text;
    // Every spoken word once: as many words as were spoken, "one" as often as it was said.
    std::size_t words = 0, ones = 0;
    std::istringstream in(final_text);
    for (std::string w; in >> w; ++words) ones += w == "one";
    EXPECT_EQ(words, 26u) << final_text;
    EXPECT_EQ(ones, 6u) << final_text;
}

// A short dictation's running speech is the recogniser's first guess until its utterance ends, and a
// committed word cannot change: while the stream is short, windows leave the running utterance's words
// out, and what commits is what the utterance's end heard, with or without a pause before the release.
// The last sentence is never decoded again (a window's whole decode at the pause held the release).
TEST(LiveStreamDecode, ShortRunningSpeechCommitsWhatItsUtteranceEndHeard) {
    const struct {
        const char* name;
        std::size_t tones;  // 0.3 s each with its gap
        double after;
    } cases[] = {
        {"6 s released after a pause", 20, 0.7},
        {"6 s released at the last word", 20, 0.0},
        {"2.4 s released after a pause", 8, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto running = synthesizeTones(cycle({"one", "two", "three", "test"}, c.tones));
        const auto audio = concat({silence(0.5), running, silence(c.after)});
        LiveTones live;
        live.record->misheardWhileRunning = {{"three", "tree"}};
        constexpr std::size_t kPost = 1600;
        std::string committed;
        live.session.add_samples(std::span<const float>(audio).subspan(0, kPost));
        std::size_t posted = kPost;
        ASSERT_TRUE(live.live.words(live.ctx, live.session));
        // A window every second, as a stream has them until its first commit.
        for (std::size_t end = kToneSampleRate; posted < audio.size(); end += kToneSampleRate) {
            for (; posted < std::min(end, audio.size()); posted += kPost) {
                live.session.add_samples(
                    std::span<const float>(audio).subspan(posted, std::min(kPost, audio.size() - posted)));
                ASSERT_TRUE(live.live.catchUp(live.ctx, live.session));
            }
            const auto samples = live.session.audio_from(0);
            const auto text = decodeWindow(live.ctx, live.session, samples, true, LiveWindow{&live.live, 0});
            ASSERT_TRUE(text && text.value());
            committed = live.session.observe(*text.value()).committed;
            EXPECT_EQ(committed.find("tree"), std::string::npos) << "a first guess committed: " << committed;
        }
        const auto final = decodeFinal(live.ctx, live.session, audio, true, LiveWindow{&live.live, 0});
        ASSERT_TRUE(final);
        const std::string final_text = live.session.finalize(*final);
        EXPECT_TRUE(final_text.starts_with(committed)) << final_text;
        EXPECT_EQ(final_text, readTones(audio));
        EXPECT_EQ(live.ctx.controls().transcriptions.load(), 0);  // nothing decoded again
    }
}

TEST(LiveStreamDecode, UtterancesEndAtAPauseAndAtAGapInLongSpeechWithoutLosingAWord) {
    const auto a = synthesizeTones({"hello", "world"});
    const auto b = synthesizeTones({"quick", "brown", "fox"});
    const auto longSpeech = synthesizeTones(cycle({"one", "two", "three", "test"}, 90));  // 27 s, 0.1 s gaps
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::size_t endedWhileSpeaking;
        std::size_t utterances;
    } cases[] = {
        {"0.45 s of quiet between words ends the utterance", concat({a, silence(0.25), b}), 1, 2},
        {"0.3 s does not", concat({a, silence(0.1), b}), 0, 1},
        // Once past 3 s in the stream's first 10 s, then past 15 s.
        {"an utterance ends at the next gap between words once it runs long", longSpeech, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveTones live;
        // Posted as a recorder hands it over, a tenth of a second at a time.
        constexpr std::size_t kPost = 1600;
        for (std::size_t at = 0; at < c.audio.size(); at += kPost) {
            live.session.add_samples(std::span<const float>(c.audio).subspan(at, std::min(kPost, c.audio.size() - at)));
            // The first window makes the recogniser; each later post only feeds it.
            ASSERT_TRUE(at == 0 ? live.live.words(live.ctx, live.session).has_value()
                                : live.live.catchUp(live.ctx, live.session));
        }
        const auto open = live.live.words(live.ctx, live.session);
        ASSERT_TRUE(open);
        EXPECT_EQ(live.record->ended.size(), c.endedWhileSpeaking);
        const auto heard = live.live.words(live.ctx, live.session, true);
        ASSERT_TRUE(heard);
        EXPECT_EQ(live.record->ended.size(), c.utterances);
        EXPECT_EQ(wordsOf(*heard), readTones(c.audio));
        EXPECT_TRUE(std::none_of(heard->begin(), heard->end(), [](const StreamWord& w) { return w.open; }));
        if (c.endedWhileSpeaking > 0) {
            EXPECT_TRUE(std::any_of(open->begin(), open->end(), [](const StreamWord& w) { return !w.open; }));
        }
    }
}

TEST(LiveStreamDecode, ARecogniserWithoutLiveDecodingLeavesTheWindowsToTheSegmentDecode) {
    ToneContext ctx;
    ctx.bySegments = true;
    stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
    LiveStreamDecode live;
    const auto audio = concat({synthesizeTones({"hello", "world"}), silence(1.0)});
    session.add_samples(audio);
    const auto text = decodeWindow(ctx, session, audio, true, LiveWindow{&live, 0});
    ASSERT_TRUE(text && text.value());
    EXPECT_EQ(*text.value(), "hello world");
    EXPECT_TRUE(live.failed());
    EXPECT_EQ(ctx.count("orvel-segments: reused=0 decoded=1"), 1);
}

// A final lost words when more of those the live decoder heard are missing from it than the odd word
// a whole decode hears otherwise; a word heard otherwise, the shaping's capitals and full stops, and
// a word the final holds in addition are no loss.
TEST(LiveStreamDecode, AFinalLostWordsOnlyWhenItLeavesOutMoreThanTheOddWordTheLiveDecoderHeard) {
    const std::vector<std::string> heard = {"please", "send",   "a",   "report", "to",     "michael", "jackson",
                                            "before", "friday", "we",  "need",   "twenty", "five",    "percent",
                                            "more",   "time",   "for", "the",    "new",    "project"};
    const struct {
        const char* what;
        std::string final;
        std::size_t leftOut;
        bool lost;
    } cases[] = {
        {"every word, shaped",
         "Please send a report to Michael Jackson before Friday. We need twenty five percent "
         "more time for the new project.",
         0, false},
        {"words heard otherwise and one more",
         "Please send a rape or to Michael Jackson if Friday. We need twenty "
         "five percent more time for any project two.",
         0, false},
        {"two words left out",
         "Please send a report to Michael Jackson Friday. We need twenty five percent more "
         "time for new project.",
         2, false},
        {"the second sentence lost", "Please send a report to Michael Jackson before Friday.", 11, true},
        {"the last five words lost",
         "Please send a report to Michael Jackson before Friday. We need twenty five "
         "percent more",
         5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wordsLeftOut(heard, c.final), c.leftOut);
        EXPECT_EQ(finalLostHeardWords(heard, c.final), c.lost);
    }
}

}  // namespace
}  // namespace orvel::engine::decoding
