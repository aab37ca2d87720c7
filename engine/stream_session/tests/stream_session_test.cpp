#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <latch>
#include <thread>

#include "app/text/unicode_text.h"
#include "engine/stream_session/pcm.h"
#include "engine/stream_session/speech_frames.h"
#include "engine/stream_session/stream_session.h"
#include "testsupport/room_noise.h"

namespace orvel::engine::stream_session {
namespace {

std::vector<float> secondsOfAudio(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * SAMPLE_RATE), 0.0f);
}

// Speech as a microphone gives it, for the frame measure: 0.2 s syllables at `level` with 60 ms
// between them, syllable first. A sound that never dips is the room's, not speech.
std::vector<float> syllables(double seconds, float level) {
    std::vector<float> speech(static_cast<std::size_t>(seconds * SAMPLE_RATE), 0.0f);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        if (i % (13 * 320) < 10 * 320) speech[i] = level;
    }
    return speech;
}

std::string repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// A session whose log lines are kept for the test.
struct Fixture {
    explicit Fixture(StreamSettings settings = {})
        : session(std::nullopt, settings, [this](std::string_view line) { lines.emplace_back(line); }) {}

    std::vector<std::string> commitLines() const {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            if (line.rfind("commit:", 0) == 0) out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> lines;
    StreamSession session;
};

// Twenty units with a boundary mark at index 12 and no trailing white space.
const std::string kTwenty = "一二三四五六七八九十甲乙，丙丁戊己庚辛壬";

TEST(Pcm16ToFloat32, ScalesLittleEndianSamplesAndDropsAnOddByte) {
    EXPECT_EQ(pcm16_to_float32(std::string("\x00\x80\xFF\x7F\x01", 5)),
              (std::vector<float>{-1.0f, 32767.0f / 32768.0f}));
    EXPECT_TRUE(pcm16_to_float32(std::string("\x01", 1)).empty());
    EXPECT_TRUE(pcm16_to_float32("").empty());
}

// Frames as speech: voiced runs of 0.1 s or more are, and a shorter run only within 0.4 s of one
// (after it, or just before, as a consonant's burst), never a click in a pause.
TEST(SpeechFrames, AShortRunIsSpeechOnlyNearLongerSpeech) {
    struct Case {
        const char* what;
        std::string frames;  // one frame each: v voiced, . quiet
        std::string speech;  // the frames counted as speech, in the end
    } cases[] = {
        {"a word", "..vvvvvv..", "..ssssss.."},
        {"a lone click", "..vv......", ".........."},
        {"clicks in a long pause", "vvvvv.........................v............vv............v",
         "sssss....................................................."},
        {"a short word just after speech", "vvvvv....vv", "sssss....ss"},
        {"a burst just before a word", "...vv...vvvvv", "...ssssssssss"},
        {"a click long before a word", "vv......................vvvvv", "........................sssss"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpeechFrames frames;
        std::string counted(c.frames.size(), '.');
        std::size_t reached = 0;
        for (char f : c.frames) {
            if (const auto span = frames.push(f == 'v')) {
                EXPECT_GE(span->first, reached) << "spans rise and never overlap";
                reached = span->end;
                for (std::size_t i = span->first; i < span->end; ++i) counted[i] = 's';
            }
        }
        EXPECT_EQ(counted, c.speech);
    }
}

// Frames against the room's floor: in a quiet room a frame is voiced from kFrameSpeechRms on, as
// ever; under a steady hum louder than that, the hum's own frames are quiet and speech over it is
// voiced; the first second of a recording that opens with speech is not taken for the room.
TEST(FrameVoicing, AFrameIsVoicedAboveTheRoomsOwnSound) {
    const auto measure = [](const std::vector<float>& samples) {
        FrameVoicing voicing;
        std::string frames;
        for (std::size_t at = 0; at + 320 <= samples.size(); at += 320)
            frames += voicing.push(samples.data() + at, 320) ? 'v' : '.';
        return frames;
    };
    const auto with = [](std::vector<float> a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
        return a;
    };
    const auto twice = [](std::vector<float> a, const std::vector<float>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<float> quiet(static_cast<std::size_t>(2 * SAMPLE_RATE), 0.0f);
    const std::vector<float> hum = testsupport::humSamples(2.0, -27.0);
    const std::vector<float> louderHum = testsupport::humSamples(14.0, -30.0);
    {
        SCOPED_TRACE("a quiet room: speech at -39 dB is voiced, -41 dB is not");
        const std::string frames = measure(twice(twice(quiet, syllables(2.6, 0.0112f)), syllables(2.6, 0.0089f)));
        EXPECT_EQ(frames.substr(0, 100), std::string(100, '.'));
        EXPECT_EQ(frames.substr(100, 10), std::string(10, 'v'));
        EXPECT_EQ(frames.substr(230).find('v'), std::string::npos);
    }
    {
        SCOPED_TRACE("a -27 dB hum: its frames are quiet past the first second, speech at -20 dB over it voiced");
        const std::string frames = measure(twice(hum, with(syllables(2.6, 0.1f), testsupport::humSamples(2.6, -27.0))));
        EXPECT_EQ(frames.substr(0, 49), std::string(49, 'v'));  // louder than a quiet room's speech
        EXPECT_EQ(frames.substr(49, 51), std::string(51, '.'));
        for (std::size_t syllable = 0; syllable < 10; ++syllable) {
            EXPECT_EQ(frames.substr(100 + 13 * syllable, 13), "vvvvvvvvvv...") << syllable;
        }
    }
    {
        SCOPED_TRACE("speech from the first frame is voiced, and so is the rest of it");
        const std::string frames = measure(syllables(13.0, 0.1f));
        for (std::size_t syllable = 0; syllable < 50; ++syllable) {
            EXPECT_EQ(frames.substr(13 * syllable, 13), "vvvvvvvvvv...") << syllable;
        }
    }
    {
        SCOPED_TRACE("a hum that starts mid-recording is the room once it fills nine tenths of 10 s");
        const std::string frames = measure(twice(quiet, louderHum));
        EXPECT_EQ(frames.substr(100, 449), std::string(449, 'v'));
        EXPECT_EQ(frames.substr(549), std::string(frames.size() - 549, '.'));
    }
}

TEST(StreamSessionAudio, DueAfterOneSecondFirstAndFourOnceCommitted) {
    StreamSettings settings;
    settings.agreementN = 1;
    Fixture f(settings);
    f.session.add_samples(std::vector<float>(15999));
    EXPECT_FALSE(f.session.due());
    f.session.add_samples(std::vector<float>(1));
    EXPECT_TRUE(f.session.due());
    EXPECT_EQ(f.session.window().size(), 16000u);
    EXPECT_FALSE(f.session.due());

    f.session.observe(kTwenty);
    ASSERT_FALSE(f.session.awaiting_first_commit());
    f.session.add_samples(std::vector<float>(63999));
    EXPECT_FALSE(f.session.due());
    f.session.add_samples(std::vector<float>(1));
    EXPECT_TRUE(f.session.due());
}

TEST(StreamSessionAudio, APauseThatClosesASegmentMakesTheWindowDueWhenAsked) {
    const std::vector<float> speech = syllables(0.96, 0.5f);  // ending in a syllable
    const auto quiet = [](std::size_t samples) { return std::vector<float>(samples, 0.0f); };
    for (const bool asked : {true, false}) {
        SCOPED_TRACE(asked ? "asked" : "not asked");
        StreamSettings settings;
        settings.decodeWhenAPauseClosesSpeech = asked;
        settings.partialMinNewSecondsFirst = 10.0;  // only the pause can make a window due here
        Fixture f(settings);
        f.session.add_samples(speech);
        f.session.window();  // cut while the speaker is still talking
        f.session.add_samples(quiet(kPauseClosesSegmentSamples - 1));
        EXPECT_FALSE(f.session.due());  // the pause may still be a gap between words
        f.session.add_samples(quiet(1));
        EXPECT_EQ(f.session.due(), asked);
        f.session.window();
        f.session.add_samples(quiet(8000));
        EXPECT_FALSE(f.session.due());  // the last window already held the segment closed
        f.session.add_samples(std::vector<float>(3200, 0.5f));
        f.session.add_samples(quiet(kPauseClosesSegmentSamples));
        EXPECT_EQ(f.session.due(), asked);
    }
}

TEST(StreamSessionAudio, WindowMarksAudioDecodedAndCopiesFromTheWindowStart) {
    Fixture f;
    std::vector<float> samples(100);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    f.session.add_samples(samples);
    EXPECT_TRUE(f.session.has_undecoded_audio());
    EXPECT_EQ(f.session.window(), samples);
    EXPECT_EQ(f.session.window(), samples);
    EXPECT_FALSE(f.session.has_undecoded_audio());
    EXPECT_EQ(f.session.audio_from(-5), samples);
    EXPECT_EQ(f.session.audio_from(98), (std::vector<float>{98, 99}));
    EXPECT_TRUE(f.session.audio_from(100).empty());
    EXPECT_EQ(f.session.total_samples(), 100u);
}

TEST(StreamSessionCommit, SecondAgreeingDecodeCommitsUpToTheLagOrTheLastMark) {
    Fixture f;
    const StreamText first = f.session.observe(kTwenty);
    EXPECT_EQ(first, (StreamText{"", kTwenty}));
    const StreamText second = f.session.observe(kTwenty);
    EXPECT_EQ(second.committed, "一二三四五六七八九十甲乙，丙丁戊");
    EXPECT_EQ(second.partial, "己庚辛壬");
    EXPECT_EQ(f.commitLines(), (std::vector<std::string>{"commit: agreed=16 held=16 boundary=13 pushed=16"}));

    StreamSettings longLag;
    longLag.commitLagUnits = 10;
    Fixture g(longLag);
    g.session.observe(kTwenty);
    EXPECT_EQ(g.session.observe(kTwenty).committed, "一二三四五六七八九十甲乙，");
}

TEST(StreamSessionCommit, AMarkAtTheEdgeOfADecodeWaits) {
    const std::string first = "一二三四五六七八，";
    const std::string second = "一二三四五六七八，九十";
    Fixture waits;
    waits.session.observe(first);
    EXPECT_EQ(waits.session.observe(second).committed, "一二三四五六七");  // held only

    StreamSettings noWait;
    noWait.edgeBornMarkWaitsForTheHold = false;
    Fixture eager(noWait);
    eager.session.observe(first);
    EXPECT_EQ(eager.session.observe(second).committed, "一二三四五六七八，");

    // The current decode's own last mark never ends a commit.
    Fixture current;
    current.session.observe(first);
    EXPECT_EQ(current.session.observe(first).committed, "一二三四五");
}

TEST(StreamSessionCommit, AgreementLimitsTheCommit) {
    Fixture f;
    f.session.observe("一二三四五六七八九十甲乙丙");
    EXPECT_EQ(f.session.observe("一二三四五百千万亿兆京垓秭穰").committed, "一二三四五");

    StreamSettings single;
    single.agreementN = 1;
    Fixture g(single);
    EXPECT_EQ(g.session.observe(kTwenty).committed, "一二三四五六七八九十甲乙，丙丁戊");
}

TEST(StreamSessionCommit, FinalizeHoldsNothingBackButStillNeedsAgreement) {
    Fixture f;
    f.session.observe(kTwenty);
    EXPECT_EQ(f.session.finalize(kTwenty + "癸"), kTwenty + "癸");
    EXPECT_EQ(f.session.committed(), kTwenty);
    EXPECT_EQ(f.session.partial(), "癸");
}

// A later decode of a window that starts at the stream's first sample can hear a committed stretch
// otherwise than the decodes that committed it (a live recogniser's search picks another path once
// it hears more): the committed words stay, the text goes on after where they end in it, and nothing
// is said twice, in a window or in the final decode.
TEST(StreamSessionCommit, AFinalThatHearsCommittedWordsOtherwiseContinuesAfterThemWithoutRepeatingThem) {
    const std::string finalDecode =
        "The weather is nice today please call me back when you have the moment we will go for a walk in the park.";
    for (const std::string heard :
         {"The weather is nice today please commie back", "The weather is nice today please commie"}) {
        SCOPED_TRACE(heard);
        StreamSettings unheld;
        unheld.commitLagUnits = 0;
        Fixture f(unheld);
        f.session.add_samples(secondsOfAudio(6));
        f.session.observe(heard);
        f.session.observe(heard);
        ASSERT_EQ(f.session.committed(), heard);
        const StreamText window = f.session.observe(finalDecode);
        EXPECT_TRUE((window.committed + window.partial).starts_with(heard)) << window.committed + window.partial;
        EXPECT_EQ((window.committed + window.partial).find("weather", 5), std::string::npos)
            << window.committed + window.partial;
        const std::string final_text = f.session.finalize(finalDecode);
        EXPECT_TRUE(final_text.starts_with(heard)) << final_text;
        EXPECT_TRUE(final_text.ends_with("moment we will go for a walk in the park.")) << final_text;
        EXPECT_EQ(final_text.find("weather", 5), std::string::npos) << final_text;  // said once
    }
}

// Committed text that ends with the space before its next word, and a later decode that hears the
// committed words otherwise: the words after the seam follow that space, not a second one.
TEST(StreamSessionCommit, ARealignedDecodeJoinsTheCommittedTextWithOneSpace) {
    const std::string heard = "We asked the software engineers before";
    const std::string later = "We asked the softer engineers before the meeting started today.";
    StreamSettings oneHeld;
    oneHeld.commitLagUnits = 1;  // the last word waits, the space before it is committed
    Fixture f(oneHeld);
    f.session.add_samples(secondsOfAudio(6));
    f.session.observe(heard);
    f.session.observe(heard);
    ASSERT_TRUE(f.session.committed().ends_with("engineers ")) << f.session.committed();
    const StreamText window = f.session.observe(later);
    EXPECT_EQ(window.committed + window.partial, "We asked the software engineers before the meeting started today.");
    EXPECT_EQ(f.session.finalize(later), "We asked the software engineers before the meeting started today.");

    // Committed through a sentence's mark, without the blank after it: the blank comes from the decode.
    StreamSettings noneHeld;
    noneHeld.commitLagUnits = 0;
    Fixture g(noneHeld);
    g.session.add_samples(secondsOfAudio(6));
    const std::string live = "Firstly well look at the plans for the next quarter.";
    g.session.observe(live);
    g.session.observe(live);
    ASSERT_EQ(g.session.committed(), live);
    const std::string whole = "First we will look at the plans for the next quarter. Sales grew by twelve percent.";
    const StreamText next = g.session.observe(whole);
    EXPECT_EQ(next.committed + next.partial, live + " Sales grew by twelve percent.");
}

TEST(StreamSessionCommit, AShorterDecodeChangesNothing) {
    StreamSettings single;
    single.agreementN = 1;
    Fixture f(single);
    f.session.observe(kTwenty);
    const std::string committed = f.session.committed();
    for (int round = 2; round <= 4; ++round) {
        EXPECT_EQ(f.session.observe("一二三"), (StreamText{committed, ""})) << round;
    }
    // Round 1 pushed, rounds 2 and 3 are silent, round 4 writes the periodic line.
    EXPECT_EQ(f.commitLines(), (std::vector<std::string>{"commit: agreed=16 held=16 boundary=13 pushed=16",
                                                         "commit: agreed=0 held=0 boundary=0 pushed=0"}));
}

TEST(StreamSessionCommit, NothingNewIsCommittedWhileTheScriptFlips) {
    StreamSettings single;
    single.agreementN = 1;
    single.commitLagUnits = 0;
    Fixture f(single);
    const std::string han = repeat("中文", 6) + "。";
    f.session.observe(han);
    ASSERT_EQ(f.session.committed(), han);
    const std::string latin = repeat(" the model writes english now", 6);
    const StreamText flipped = f.session.observe(han + latin);
    EXPECT_EQ(flipped, (StreamText{han, latin}));
    EXPECT_NE(f.lines.back().find("anchor=han new=latin flip=1"), std::string::npos);
    // A mixed decode is not classed, so it commits as usual.
    const std::string mixed = han + "好的 okay 中文中文";
    EXPECT_EQ(f.session.observe(mixed).committed, mixed);
}

TEST(StreamSessionCommit, HeadGuardHoldsALatinOpeningOfAChineseSpeakerUntilSixSeconds) {
    StreamSettings zh;
    zh.agreementN = 1;
    zh.commitLagUnits = 0;
    zh.headGuardOn = true;
    const std::string latin = "we are speaking latin words here";
    Fixture f(zh);
    f.session.add_samples(secondsOfAudio(5.9));
    EXPECT_EQ(f.session.observe(latin).committed, "");
    f.session.add_samples(secondsOfAudio(0.1));
    EXPECT_EQ(f.session.observe(latin).committed, latin);

    Fixture ending(zh);
    ending.session.add_samples(secondsOfAudio(2));
    EXPECT_EQ(ending.session.finalize(latin), latin);
    EXPECT_EQ(ending.session.committed(), latin);  // finalize is exempt from the head guard
}

TEST(StreamSessionCommit, ALongWindowSlidesPastItsCommittedText) {
    StreamSettings single;
    single.agreementN = 1;
    single.commitLagUnits = 0;
    Fixture f(single);
    f.session.add_samples(secondsOfAudio(31));
    const std::string text = "一二三四五六七八九十";
    f.session.observe(text + "甲乙");  // all 12 units agree and are committed
    // The window slid: committed text moved to the base and the window starts 5 s before its estimated end.
    EXPECT_FALSE(f.session.awaiting_first_commit());
    const double covered = 1.0;
    const double expectedStart = 31.0 * covered - 5.0;
    EXPECT_NEAR(f.session.window_seconds(), 31.0 - expectedStart, 1e-9);
    // The next decode repeats the kept audio's words; they are not committed twice.
    f.session.add_samples(secondsOfAudio(1));
    EXPECT_EQ(f.session.observe("八九十甲乙丙丁").committed, text + "甲乙丙丁");
}

TEST(StreamSessionCommit, ASlideKeepsFiveSecondsBeforeTheCommittedShareOfTheWindow) {
    StreamSettings single;
    single.agreementN = 1;
    Fixture f(single);
    f.session.add_samples(secondsOfAudio(31));
    f.session.observe(kTwenty);  // 16 of 20 units committed: the window's first 80 % is covered
    EXPECT_NEAR(f.session.window_seconds(), 31.0 - (31.0 * 0.8 - 5.0), 1e-9);
    EXPECT_EQ(f.session.committed(), "一二三四五六七八九十甲乙，丙丁戊");
    EXPECT_EQ(f.session.partial(), "己庚辛壬");

    // With a long pause in the window, the share and the five seconds are of its speech: 80 % of
    // 13 s of speech ends 0.4 s into the second sentence, and the window keeps 5 s of speech before
    // that, reaching back across the pause into the first sentence, which still holds words.
    Fixture g(single);
    const std::vector<float> speech = syllables(10, 0.1f);
    g.session.add_samples(speech);
    g.session.add_samples(secondsOfAudio(18));
    g.session.add_samples(std::span<const float>(speech).first(static_cast<std::size_t>(3 * SAMPLE_RATE)));
    g.session.observe(kTwenty);
    EXPECT_NEAR(g.session.window_seconds(), 31.0 - 5.4, 1e-9);

    // A keyboard's clicks in the pause are no speech: the window keeps the same words (give or take
    // the click right after the first sentence, heard as its end).
    Fixture h(single);
    h.session.add_samples(speech);
    h.session.add_samples(testsupport::roomNoiseSamples(18));
    h.session.add_samples(std::span<const float>(speech).first(static_cast<std::size_t>(3 * SAMPLE_RATE)));
    h.session.observe(kTwenty);
    EXPECT_NEAR(h.session.window_seconds(), 31.0 - 5.4, 0.5);
}

// Sound after the words that is voiced but no speech (a fan spinning up faster than the room's floor
// follows it, a far voice): the words' share of the window lies where the decode worker heard them,
// not spread over that sound, so the slide keeps the words it has not committed in the window, and
// the end still holds them.
TEST(StreamSessionCommit, ASlidePlacesTheCommittedShareWhereItsWordsWereHeard) {
    StreamSettings single;
    single.agreementN = 1;
    Fixture f(single);
    f.session.add_samples(syllables(32, 0.1f));
    std::vector<std::size_t> wordEnds;  // the twenty units, 0.3 s each
    for (std::size_t i = 1; i <= 20; ++i) wordEnds.push_back(i * 3 * SAMPLE_RATE / 10);
    f.session.noteWordEnds(kTwenty, wordEnds);
    f.session.observe(kTwenty);
    ASSERT_EQ(f.session.partial(), "己庚辛壬");
    // The committed 80 % ends with the sixteenth word, at 4.8 s: the window reaches back to its start.
    EXPECT_NEAR(f.session.window_seconds(), 32.0, 1e-9);
    // The end decodes the window: the words heard in its audio.
    const double windowStart = 32.0 - f.session.window_seconds();
    const std::u32string all = text::toU32(kTwenty);
    std::u32string heard;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (static_cast<double>(wordEnds[i]) / SAMPLE_RATE > windowStart) heard += all[i];
    }
    EXPECT_EQ(f.session.finalize(text::toUtf8(heard)), kTwenty);
}

// After a slide the window starts about five seconds before the end of the committed text, so its
// decode opens with those words again, heard anew. They are joined where the window's audio says they
// overlap, however the decode changed them: never a second copy after a short repeat at the seam,
// never the whole decode appended when nothing lines up, and never the words after the overlap taken
// for part of it.
TEST(StreamSessionCommit, AWindowAfterASlideJoinsWhereItsAudioOverlapsTheCommittedText) {
    static const std::string kOpening =
        "good morning everyone and thank you for joining the weekly planning meeting. first we will look at the "
        "numbers from last month and then at the plans for the next quarter. sales grew by twelve percent while "
        "the costs of shipping stayed about the same. ";
    static const std::string kCommitted =
        kOpening + "our quarterly review starts with the plan we want the team to follow the plan";
    struct Case {
        const char* name;
        std::string decode;
        std::string tail;  // what follows the committed text
        std::string committed = kCommitted;
    } cases[] = {
        {"a phrase of the committed end that also opens the overlap",
         "the plan we want a team to follow the plan and then we talk about the budget.",
         " and then we talk about the budget."},
        {"an overlap too short and too changed for the tolerant steps",
         "want a team to fallow the plan and then we talk about the budget.", " and then we talk about the budget."},
        {"nothing lines up: only what lies beyond the committed audio",
         "lorem ipsum dolor sit amet consectetur and then we talk about the budget.",
         " then we talk about the budget."},
        // The committed end heard otherwise, and a word of it again a little later: an overlap that
        // ends there aligns as well as the one that ends at the words heard otherwise, and would take
        // the words between for a repeat ("the team in the ninth office weeks early").
        {"an overlap heard otherwise aligns as well at a later word",
         "the team in an artifice finish the warehouse two weeks early.", " the warehouse two weeks early.",
         kOpening + "we hired three more people. the team in the ninth office"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamSettings single;
        single.agreementN = 1;
        single.commitLagUnits = 0;
        Fixture f(single);
        f.session.add_samples(secondsOfAudio(31));
        ASSERT_EQ(f.session.observe(c.committed).committed, c.committed);
        ASSERT_NEAR(f.session.window_seconds(), 5.0, 1e-9);  // slid: the committed text is the base
        f.session.add_samples(secondsOfAudio(4));
        EXPECT_EQ(f.session.observe(c.decode).committed, c.committed + c.tail);
        EXPECT_EQ(f.session.finalize(c.decode), c.committed + c.tail);
    }
}

TEST(StreamSessionCommit, ADoubleWindowWithNothingCommittedForcesACommit) {
    StreamSettings zh;  // the head guard keeps a Latin decode uncommitted: lag 0, but guard on
    zh.agreementN = 1;
    zh.headLatinMinSeconds = 1000;
    zh.headGuardOn = true;
    Fixture f(zh);
    f.session.add_samples(secondsOfAudio(61));
    const std::string latin = "we are speaking latin words here";
    EXPECT_EQ(f.session.observe(latin), (StreamText{latin, ""}));
    EXPECT_EQ(f.session.committed(), latin);
    EXPECT_NEAR(f.session.window_seconds(), 5.0, 1e-9);
}

TEST(StreamSessionCommit, AContradictingDecodeKeepsCommittedTextAndContinuesAfterIt) {
    StreamSettings single;
    single.agreementN = 1;
    single.commitLagUnits = 0;
    Fixture f(single);
    f.session.observe("我们去北京。");
    // The new reading mishears the first character; the committed text stays and the decode continues.
    const StreamText next = f.session.observe("他们去北京。然后回家");
    EXPECT_EQ(next.committed, "我们去北京。然后回家");

    // With nothing that lines up, the window slides first and the decode is joined onto the base.
    Fixture g(single);
    g.session.observe("我们去北京。");
    const StreamText unrelated = g.session.observe("完全不同的话");
    EXPECT_EQ(unrelated.committed, "我们去北京。完全不同的话");
}

// The text of speech segments closed by a pause, as the decode worker notes it, commits in the round
// that observes the decode; the segment still open after it waits for agreement as before.
TEST(StreamSessionCommit, ASettledOpeningCommitsAfterOneDecodeAndTheOpenTailWaits) {
    const std::string decode = "Hello world. How are you doing";
    struct Case {
        const char* name;
        std::string notedDecode;  // empty: no note
        std::string opening;
        std::string decode;
        std::string committed;
    } cases[] = {
        {"no note: the first round commits nothing", "", "", decode, ""},
        {"closed segment then the open one", decode, "Hello world.", decode, "Hello world."},
        {"a decode that is all closed speech needs no lag", "Hello world.", "Hello world.", "Hello world.",
         "Hello world."},
        {"a note for another decode", "Hello there. How", "Hello there.", decode, ""},
        {"an opening the decode does not begin with", decode, "Goodbye.", decode, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (!c.notedDecode.empty()) f.session.noteSettled(c.notedDecode, c.opening);
        EXPECT_EQ(f.session.observe(c.decode).committed, c.committed);
    }

    // The next decode of the growing window: the settled opening stays, the open segment's words
    // commit only as far as two decodes agree, less the lag.
    Fixture f;
    f.session.noteSettled(decode, "Hello world.");
    f.session.observe(decode);
    const std::string longer = decode + " today";
    f.session.noteSettled(longer, "Hello world.");
    EXPECT_EQ(f.session.observe(longer), (StreamText{"Hello world. How are you", " doing today"}));
}

TEST(StreamSessionCommit, ASettledOpeningAfterASlideSkipsWhatTheBaseAlreadyHolds) {
    Fixture f;
    f.session.add_samples(secondsOfAudio(31));
    f.session.noteSettled("one two three four five.", "one two three four five.");
    EXPECT_EQ(f.session.observe("one two three four five.").committed, "one two three four five.");
    ASSERT_LT(f.session.window_seconds(), 30.0);  // committed text moved to the base
    // The kept audio repeats "four five."; the closed segment runs to "six."; "seven" is still open.
    f.session.add_samples(secondsOfAudio(1));
    const std::string next = "four five. six. seven eight nine ten";
    f.session.noteSettled(next, "four five. six.");
    EXPECT_EQ(f.session.observe(next).committed, "one two three four five. six.");
}

TEST(StreamSessionForcedPrefix, OffersTheCoveredOpeningOfTheNotedDecode) {
    StreamSettings single;
    single.agreementN = 1;
    Fixture f(single);
    const TokenIds tokens{11, 12, 13};
    f.session.note_raw_decode(kTwenty, tokens);
    f.session.observe(kTwenty);
    EXPECT_EQ(f.session.forced_prefix(), (ForcedPrefix{tokens, "一二三四五六七八九十甲乙，丙丁戊"}));

    // A round without a matching noted decode withdraws the offer.
    f.session.observe(kTwenty);
    EXPECT_EQ(f.session.forced_prefix(), std::nullopt);
    f.session.note_raw_decode("另一个", tokens);
    f.session.observe(kTwenty);
    EXPECT_EQ(f.session.forced_prefix(), std::nullopt);
}

TEST(StreamSessionForcedPrefix, MarginShortensTheOfferAndCanRemoveIt) {
    StreamSettings margin;
    margin.agreementN = 1;
    margin.forcedPrefixMarginUnits = 2;
    Fixture f(margin);
    f.session.note_raw_decode(kTwenty, {1});
    f.session.observe(kTwenty);
    EXPECT_EQ(f.session.forced_prefix()->text, "一二三四五六七八九十甲乙，丙");

    margin.forcedPrefixMarginUnits = 40;
    Fixture g(margin);
    g.session.note_raw_decode(kTwenty, {1});
    g.session.observe(kTwenty);
    EXPECT_EQ(g.session.forced_prefix(), std::nullopt);
}

TEST(StreamSessionForcedPrefix, CoversTheRepeatedBaseOnceTheSeamIsCommitted) {
    StreamSettings settings;
    settings.agreementN = 1;
    settings.commitLagUnits = 0;
    Fixture f(settings);
    f.session.add_samples(secondsOfAudio(31));
    f.session.observe("hello");  // committed, then the window slides: "hello" is the base
    ASSERT_EQ(f.session.committed(), "hello");

    // The decode repeats the base; stitching puts a seam space before "world".
    f.session.note_raw_decode("hello world", {7});
    EXPECT_EQ(f.session.observe("hello world", 5), (StreamText{"hello", " world"}));
    EXPECT_EQ(f.session.forced_prefix(), std::nullopt);  // nothing committed in the window yet

    f.session.note_raw_decode("hello world", {7});
    EXPECT_EQ(f.session.observe("hello world").committed, "hello world");
    EXPECT_EQ(f.session.forced_prefix(), (ForcedPrefix{{7}, "hello world"}));
}

TEST(StreamSessionForcedPrefix, ASlideWithdrawsTheOffer) {
    StreamSettings single;
    single.agreementN = 1;
    Fixture f(single);
    f.session.add_samples(secondsOfAudio(31));
    f.session.note_raw_decode(kTwenty, {1});
    f.session.observe(kTwenty);
    EXPECT_EQ(f.session.forced_prefix(), std::nullopt);
}

// postAudio: the one atomic step of an audio post.

std::future<std::optional<std::string>> ready(std::optional<std::string> text) {
    std::promise<std::optional<std::string>> promise;
    promise.set_value(std::move(text));
    return promise.get_future();
}

TEST(StreamSessionPost, DecodesOnlyWhenOpenIdleAndDue) {
    Fixture f;
    int decodes = 0;
    std::size_t windowSize = 0;
    // Runs while the session is locked, as the engine's enqueue does: it must not call back into it.
    const WindowDecode decode = [&](std::vector<float> window, std::size_t, std::function<bool()>) {
        ++decodes;
        windowSize = window.size();
        return ready(kTwenty);
    };
    const auto half = secondsOfAudio(0.5);
    EXPECT_FALSE(f.session.postAudio(half, false, decode).decoded);  // not due yet
    EXPECT_FALSE(f.session.postAudio(half, true, decode).decoded);   // foreground work waits
    EXPECT_TRUE(f.session.has_undecoded_audio());
    const AudioPostReply reply = f.session.postAudio({}, false, decode);
    EXPECT_TRUE(reply.decoded);
    EXPECT_EQ(reply.partial, kTwenty);
    EXPECT_EQ(windowSize, 16000u);
    f.session.close();
    EXPECT_FALSE(f.session.postAudio(secondsOfAudio(5), false, decode).decoded);
    EXPECT_EQ(decodes, 1);
    EXPECT_EQ(f.session.total_samples(), 16000u + 80000u);  // audio after close is still kept
}

TEST(StreamSessionPost, AFailedOrEmptyDecodeLeavesTheSessionAsItWas) {
    Fixture f;
    const WindowDecode raises = [](std::vector<float>, std::size_t,
                                   std::function<bool()>) -> std::future<std::optional<std::string>> {
        std::promise<std::optional<std::string>> promise;
        promise.set_exception(std::make_exception_ptr(std::runtime_error("model failed")));
        return promise.get_future();
    };
    const AudioPostReply failed = f.session.postAudio(secondsOfAudio(1), false, raises);
    EXPECT_TRUE(failed.decodeFailed);
    EXPECT_EQ(failed.failure, "model failed");
    EXPECT_FALSE(f.session.has_undecoded_audio());  // the window's audio counts as handed out

    const WindowDecode closedMeanwhile = [](std::vector<float>, std::size_t, std::function<bool()>) {
        return ready(std::nullopt);
    };
    const AudioPostReply nothing = f.session.postAudio(secondsOfAudio(1), false, closedMeanwhile);
    EXPECT_FALSE(nothing.decoded);
    EXPECT_FALSE(nothing.decodeFailed);
    EXPECT_TRUE(f.lines.empty());  // nothing was observed

    // A later post still gets its turn.
    const WindowDecode works = [](std::vector<float>, std::size_t, std::function<bool()>) {
        return ready(std::string("你好"));
    };
    EXPECT_TRUE(f.session.postAudio(secondsOfAudio(1), false, works).decoded);
}

TEST(StreamSessionPost, AWindowThatGaveNoTextLeavesItsAudioToTheFinalDecode) {
    Fixture f;
    const WindowDecode closedMeanwhile = [](std::vector<float>, std::size_t, std::function<bool()>) {
        return ready(std::nullopt);
    };
    const WindowDecode works = [](std::vector<float>, std::size_t, std::function<bool()>) {
        return ready(std::string("你好"));
    };
    f.session.postAudio(secondsOfAudio(1), false, works);
    EXPECT_FALSE(f.session.needsFinalDecode());  // every sample went into a decode that was observed
    f.session.postAudio(secondsOfAudio(1), false, closedMeanwhile);
    EXPECT_FALSE(f.session.has_undecoded_audio());  // handed out, yet never decoded
    EXPECT_TRUE(f.session.needsFinalDecode());
    f.session.postAudio(secondsOfAudio(1), false, works);  // a later window covers it again
    EXPECT_FALSE(f.session.needsFinalDecode());

    // The answer waits for a window still being decoded: its text may still be missing.
    std::promise<std::optional<std::string>> pending;
    std::thread post([&] {
        f.session.postAudio(secondsOfAudio(1), false, [&](std::vector<float>, std::size_t, std::function<bool()>) {
            return pending.get_future();
        });
    });
    while (f.session.has_undecoded_audio() || f.session.total_samples() < 4u * 16000u) std::this_thread::yield();
    std::future<bool> needed = std::async(std::launch::async, [&] { return f.session.needsFinalDecode(); });
    pending.set_value(std::nullopt);
    post.join();
    EXPECT_TRUE(needed.get());
}

// At the release the stream is closed while a post may still wait for its window behind a longer
// decode: a window whose decode has not begun no longer holds the post (nor the held audio after
// it), its job decodes nothing when its turn comes, and the end decodes its audio. A window whose
// decode has begun is waited for.
TEST(StreamSessionPost, ACloseBeforeAWindowsDecodeBeganEndsTheWaitOfItsPost) {
    for (const bool begunFirst : {false, true}) {
        SCOPED_TRACE(begunFirst ? "the decode had begun" : "the decode had not begun");
        Fixture f;
        std::promise<std::optional<std::string>> pending;
        std::function<bool()> begin;
        std::latch submitted(1);
        std::future<AudioPostReply> reply = std::async(std::launch::async, [&] {
            return f.session.postAudio(secondsOfAudio(1), false,
                                       [&](std::vector<float>, std::size_t, std::function<bool()> b) {
                                           begin = std::move(b);
                                           submitted.count_down();
                                           return pending.get_future();
                                       });
        });
        submitted.wait();
        if (begunFirst) {
            EXPECT_TRUE(begin());
        }
        f.session.close();
        if (begunFirst) {
            pending.set_value(std::string("你好"));
            EXPECT_TRUE(reply.get().decoded);
            EXPECT_FALSE(f.session.needsFinalDecode());
        } else {
            EXPECT_FALSE(reply.get().decoded);
            EXPECT_FALSE(begin()) << "the job of a window its post gave up on decodes nothing";
            EXPECT_TRUE(f.session.needsFinalDecode());
            pending.set_value(std::nullopt);
        }
    }
}

TEST(StreamSessionPost, DecodesAreObservedInTheOrderTheirWindowsWereCut) {
    StreamSettings settings;
    settings.commitLagUnits = 0;
    Fixture f(settings);
    std::promise<std::optional<std::string>> first;
    std::latch secondSubmitted(1);
    AudioPostReply firstReply;
    AudioPostReply secondReply;

    std::thread a([&] {
        firstReply = f.session.postAudio(
            secondsOfAudio(1), false,
            [&](std::vector<float>, std::size_t, std::function<bool()>) { return first.get_future(); });
    });
    // The second window is cut only after the first, because the first post holds the session meanwhile.
    while (f.session.has_undecoded_audio() || f.session.total_samples() == 0) std::this_thread::yield();
    std::thread b([&] {
        secondReply =
            f.session.postAudio(secondsOfAudio(1), false, [&](std::vector<float>, std::size_t, std::function<bool()>) {
                secondSubmitted.count_down();
                return ready(std::string("一二三四五"));
            });
    });
    secondSubmitted.wait();
    first.set_value(std::string("一二三"));  // the first decode finishes last
    a.join();
    b.join();
    EXPECT_EQ(firstReply.committed, "");
    EXPECT_EQ(firstReply.partial, "一二三");
    EXPECT_EQ(secondReply.committed, "一二三");
    EXPECT_EQ(secondReply.partial, "四五");
}

TEST(StreamSessionPost, FinalizeComesAfterTheRoundsOfWindowsAlreadyCut) {
    Fixture f;
    std::promise<std::optional<std::string>> pending;
    std::thread post([&] {
        f.session.postAudio(secondsOfAudio(1), false, [&](std::vector<float>, std::size_t, std::function<bool()>) {
            return pending.get_future();
        });
    });
    while (f.session.has_undecoded_audio() || f.session.total_samples() == 0) std::this_thread::yield();
    std::latch finalizing(1);
    std::string final_text;
    std::thread end([&] {
        finalizing.count_down();
        final_text = f.session.finalize("一二三四");
    });
    finalizing.wait();
    pending.set_value(std::string("一二三"));
    post.join();
    end.join();
    EXPECT_EQ(final_text, "一二三四");
    // The window's round came first, so the final round agrees with it on three units.
    EXPECT_EQ(f.session.committed(), "一二三");
}

TEST(StreamSessionPost, ConcurrentPostsAndAWorkerNeverShrinkTheCommittedText) {
    StreamSettings settings;
    settings.partialMinNewSeconds = 0.05;
    settings.partialMinNewSecondsFirst = 0.05;
    Fixture f(settings);
    const std::string script = repeat("今天我们讨论一下这个问题，然后再决定怎么做。", 8);
    const std::u32string full = text::toU32(script);

    // One decode worker, jobs in submission order, like the engine's.
    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<std::pair<std::size_t, std::promise<std::optional<std::string>>>> jobs;
    bool stop = false;
    std::thread worker([&] {
        for (;;) {
            std::unique_lock lock(jobsMutex);
            jobsReady.wait(lock, [&] { return stop || !jobs.empty(); });
            if (jobs.empty()) return;
            auto [samples, promise] = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            (void)f.session.forced_prefix();
            const std::size_t chars = std::min(full.size(), samples / 800);
            const std::string text = text::toUtf8(full.substr(0, chars));
            f.session.note_raw_decode(text, {1, 2});
            promise.set_value(text);
        }
    });
    const WindowDecode submit = [&](std::vector<float> window, std::size_t, std::function<bool()>) {
        std::promise<std::optional<std::string>> promise;
        auto future = promise.get_future();
        {
            std::lock_guard lock(jobsMutex);
            jobs.emplace_back(window.size(), std::move(promise));
        }
        jobsReady.notify_one();
        return future;
    };

    std::atomic<bool> shrank{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            std::string last;
            for (int i = 0; i < 60; ++i) {
                const AudioPostReply reply = f.session.postAudio(secondsOfAudio(0.05), false, submit);
                if (reply.committed.size() < last.size() || reply.committed.compare(0, last.size(), last) != 0) {
                    shrank = true;
                }
                last = reply.committed;
            }
        });
    }
    for (auto& poster : posters) poster.join();
    {
        std::lock_guard lock(jobsMutex);
        stop = true;
    }
    jobsReady.notify_one();
    worker.join();
    EXPECT_FALSE(shrank);
    EXPECT_FALSE(f.session.committed().empty());
    EXPECT_EQ(script.rfind(f.session.committed(), 0), 0u);
}

// The same sentences said again and again: a final window longer than one round of them, joined
// after committed text that holds the round before, must not take that earlier round for the
// overlap (its words match the window's head over and over) and drop the speech after the last commit.
TEST(StreamSessionCommit, AFinalAfterRepeatedSentencesKeepsTheSpeechAfterTheCommittedText) {
    const std::vector<std::string> sentences = {
        "the weather is nice today",
        "please call me back when you have a moment",
        "we will go for a walk in the park",
        "the budget for the marketing campaign stays the same as last year",
        "let us meet again next week",
        "sales grew by twelve percent while the costs of shipping stayed about the same",
        "thank you for your hard work",
        "send a report to the office manager by thursday"};
    std::vector<std::string> words;
    for (int round = 0; round < 3; ++round) {
        for (const std::string& sentence : sentences) {
            for (std::string_view rest = sentence; !rest.empty();) {
                const auto space = rest.find(' ');
                words.emplace_back(rest.substr(0, space));
                rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            }
        }
    }
    const std::size_t wordSamples = static_cast<std::size_t>(0.27 * SAMPLE_RATE);
    // The words whose middle lies in [start, end); one of them heard otherwise when `changed`.
    const auto heardIn = [&](std::size_t start, std::size_t end, std::size_t changed = SIZE_MAX) {
        std::string text;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::size_t middle = i * wordSamples + wordSamples / 2;
            if (middle < start || middle >= end) continue;
            text += (text.empty() ? "" : " ") + (i == changed ? std::string("uh") : words[i]);
        }
        return text;
    };
    const std::size_t total = words.size() * wordSamples;
    const std::size_t firstRound = 31 * SAMPLE_RATE;
    const std::size_t secondRound = 43 * SAMPLE_RATE;

    StreamSettings single;
    single.agreementN = 1;
    single.commitLagUnits = 0;
    Fixture f(single);
    f.session.add_samples(std::vector<float>(firstRound, 0.0f));
    const std::string first = f.session.observe(heardIn(0, firstRound)).committed;
    ASSERT_EQ(first, heardIn(0, firstRound));
    std::size_t start = 0;
    const std::size_t windowStart = f.session.total_samples() - f.session.window(start).size();
    ASSERT_GT(windowStart, 0u);  // slid: the committed text is the base
    f.session.add_samples(std::vector<float>(secondRound - firstRound, 0.0f));
    ASSERT_EQ(f.session.observe(heardIn(windowStart, secondRound)).committed, heardIn(0, secondRound));
    f.session.add_samples(std::vector<float>(total - secondRound, 0.0f));
    f.session.close();
    // The end hears a word of the committed part otherwise, so its decode is joined after all of it.
    const std::size_t changedWord = secondRound / wordSamples - 10;
    const std::string final = f.session.finalize(heardIn(windowStart, total, changedWord));
    EXPECT_EQ(final, heardIn(0, total));
}

}  // namespace
}  // namespace orvel::engine::stream_session
