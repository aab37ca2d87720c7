// The whole-file decode's speech segments decoded side by side and joined in order, and the written
// shape a recogniser of bare lower-case words gets: sentences at pauses, "I", names in their casing.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <stdlib.h>
#include <unistd.h>

#include "engine/decoding/tests/decode_test_support.h"
#include "engine/decoding/openai_server_post.h"
#include "engine/decoding/segmentation.h"
#include "engine/decoding/stream_window_decode.h"
#include "engine/decoding/transcript_shape.h"
#include "engine/decoding/whole_file_decode.h"
#include "testsupport/room_noise.h"

namespace orvel::engine::decoding {
namespace {

using testing::concat;
using testing::silence;
using testing::ToneContext;

// The tone recogniser, offered as one that runs `slots` transcriptions at once and shapes its words
// with `shaper`. While `meet` is set, a transcription waits (up to 5 s) for a second one to be under
// way, so a decode that never overlaps two pieces shows as maxInFlight 1.
class SideBySideModel final : public SpeechModel {
public:
    SideBySideModel(std::shared_ptr<SpeechModel> inner, std::size_t slots, std::shared_ptr<TranscriptShaper> shaper,
                    double longestPiece = 0.0)
        : inner_(std::move(inner)), slots_(slots), shaper_(std::move(shaper)), longestPiece_(longestPiece) {}

    ModelResult<Transcript> transcribe(std::span<const float> samples, const std::optional<std::string>& context,
                                       const std::optional<std::string>& language) override {
        {
            std::unique_lock lock(mutex_);
            maxInFlight = std::max(maxInFlight, ++inFlight_);
            met_.notify_all();
            if (meet) met_.wait_for(lock, std::chrono::seconds(5), [&] { return maxInFlight >= 2; });
        }
        if (during) during();
        auto result = inner_->transcribe(samples, context, language);
        std::lock_guard lock(mutex_);
        --inFlight_;
        return result;
    }
    std::size_t concurrentTranscriptions() const override { return slots_; }
    double longestPieceSeconds() const override { return longestPiece_; }
    const TranscriptShaper* transcriptShaper() const override { return shaper_.get(); }
    ModelModule& decoder() override { return inner_->decoder(); }
    ModelModule& encoder() override { return inner_->encoder(); }

    bool meet = false;
    std::function<void()> during;  // run in each transcription, before its decode
    int maxInFlight = 0;

private:
    std::shared_ptr<SpeechModel> inner_;
    std::size_t slots_;
    std::shared_ptr<TranscriptShaper> shaper_;
    double longestPiece_;
    std::mutex mutex_;
    std::condition_variable met_;
    int inFlight_ = 0;
};

// Debian's English word list, looked for by its files: where it is there, a shaper that does not
// read it fails the tests of it.
bool systemWordListInstalled() {
    const std::filesystem::path folder = EnglishTranscriptShaper::kSystemDictionaryFolder;
    return std::filesystem::exists(folder / "en_US.dic") && std::filesystem::exists(folder / "en_US.aff");
}

std::shared_ptr<EnglishTranscriptShaper> shaperKnowing(std::set<std::string> words) {
    return std::make_shared<EnglishTranscriptShaper>([words](const std::string& w) { return words.count(w) > 0; });
}

TEST(TranscriptShape, CasesAndClosesOnePieceOfBareWords) {
    const auto shaper = shaperKnowing(
        {"please", "send",    "a",       "report", "to",      "before", "think",     "we",  "will", "meet", "in",
         "may",    "Michael", "Jackson", "Friday", "January", "TV",     "Michael's", "I'm", "turn", "the",  "on"});
    struct Case {
        const char* words;
        PiecePlace place;
        const char* shaped;
    };
    const std::vector<Case> cases = {
        {"please send a report to michael jackson before friday",
         {},
         "Please send a report to Michael Jackson before Friday."},
        {"i think we will meet in january or in may", {}, "I think we will meet in January or in May."},
        {"michael's report i'm sure i'll send", {}, "Michael's report I'm sure I'll send."},
        {"turn the tv on", {}, "Turn the TV on."},
        {"send a report to", {.opensSentence = false, .closesSentence = true}, "send a report to."},
        {"send a report to", {.opensSentence = true, .closesSentence = false}, "Send a report to"},
        {"  we   meet  ", {}, "We meet."},
        {"", {}, ""},
        {"   ", {}, ""},
        {"orvel", {}, "Orvel."},  // unknown in every casing: only the sentence capital
    };
    for (const Case& c : cases) EXPECT_EQ(shaper->shape(c.words, c.place), c.shaped) << c.words;
}

TEST(TranscriptShape, TheSystemDictionaryKnowsNamesMonthsAndDays) {
    const auto shaper = EnglishTranscriptShaper::withSystemDictionary();
    if (!systemWordListInstalled()) GTEST_SKIP() << "hunspell-en-us is not installed";
    for (const char* word : {"jackson", "justin", "latin", "friday", "january", "london"}) {
        std::string cap = word;
        cap[0] = static_cast<char>(cap[0] - 'a' + 'A');
        EXPECT_EQ(shaper->dictionaryCasing(word), cap);
    }
    for (const char* word : {"may", "march", "will", "report", "jacks", "just", "in"}) {
        EXPECT_EQ(shaper->dictionaryCasing(word), word);
    }
}

// An "okay" that opens what the speaker says, after any hesitation, stands apart from the rest with
// a comma; one that the sentence goes on with ('okay with me'), a title after it or a piece that
// opens no sentence gets none.
TEST(TranscriptShape, AnOpeningOkayIsSetOffByAComma) {
    const auto shaper = shaperKnowing({"sounds", "good", "so", "is", "with", "me", "then", "we"});
    struct Case {
        const char* words;
        PiecePlace place;
        const char* shaped;
    };
    const std::vector<Case> cases = {
        {"okay sounds good", {}, "Okay, sounds good."},
        {"um okay sounds good", {}, "Um okay, sounds good."},
        {"uh um okay so we", {}, "Uh um okay, so we."},
        {"okay", {}, "Okay."},
        {"okay is good", {}, "Okay is good."},
        {"okay with me", {}, "Okay with me."},
        {"okay then", {}, "Okay then."},
        {"okay okay", {}, "Okay okay."},
        {"okay doctor", {}, "Okay doctor."},
        {"okay sounds good", {.opensSentence = false, .closesSentence = true}, "okay sounds good."},
        {"sounds okay so", {}, "Sounds okay so."},
    };
    for (const Case& c : cases) EXPECT_EQ(shaper->shape(c.words, c.place), c.shaped) << c.words;
}

// Names the word list also knows as lower-case words: after a title, and first names that are no
// function word.
TEST(TranscriptShape, NamesAfterATitleAndKnownFirstNamesAreCapitalised) {
    const auto shaper = EnglishTranscriptShaper::withSystemDictionary();
    if (!systemWordListInstalled()) GTEST_SKIP() << "hunspell-en-us is not installed";
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"and mr john guess would have been", "And Mr John guess would have been."},
        {"mr. john dashwood had then leisure", "Mr. John Dashwood had then leisure."},
        {"ask dr smith and mrs bell", "Ask Dr Smith and Mrs Bell."},
        {"mr and mrs smith", "Mr and Mrs Smith."},
        {"we saw john and jerry today", "We saw John and Jerry today."},
        {"i will go", "I will go."},
        {"the bill is due in may", "The bill is due in May."},
    };
    for (const auto& [words, shaped] : cases) EXPECT_EQ(shaper->shape(words, {}), shaped) << words;
}

// A folder without the list (as on a system without hunspell-en-us): the log says so once, naming the
// folder, however often the shape is asked. What the shape then writes is checked on the delivered text.
TEST(TranscriptShape, WithoutTheWordListTheLogSaysSoOnce) {
    char folder[] = "/tmp/orvel-no-word-list-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string empty = folder;
    std::vector<std::string> said;
    const auto shaper =
        EnglishTranscriptShaper::withSystemDictionary(empty, [&](std::string_view line) { said.emplace_back(line); });
    for (int k = 0; k < 3; ++k) EXPECT_EQ(shaper->shape("i met mr smith in london", {}), "I met mr smith in london.");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("no English word list"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(empty), std::string::npos) << said[0];
    ::rmdir(folder);
}

TEST(WholeFileDecode, SegmentsDecodedSideBySideJoinInOrderLikeOneByOne) {
    const std::vector<std::string> words = {"hello", "world", "one", "two", "three", "orvel", "test", "quick", "fox"};
    std::vector<float> samples;
    for (const std::string& w : words) samples = concat({samples, synthesizeTones({w}), silence(0.8)});
    auto wav = testing::wavOf(samples);
    const std::string expected = "hello world one two three orvel test quick fox";

    // The decode gives way on its calling thread only (never two at once): one by one between its
    // pieces, side by side while its pieces decode; another decode run there meanwhile (as the
    // engine's worker does for a dictation) reads its own recording, and neither text takes from the
    // other.
    auto dictation = testing::wavOf(concat({synthesizeTones({"hello"}), silence(0.8), synthesizeTones({"world"})}));
    for (std::size_t slots : {1u, 4u}) {
        ToneContext ctx;
        auto model = std::make_shared<SideBySideModel>(ctx.model, slots, nullptr);
        model->meet = slots > 1;
        ctx.model = model;
        testing::PrivateTempDir clips;
        std::atomic<std::size_t> breaks{0};
        std::atomic<int> inBreak{0};
        std::atomic<int> mostInBreak{0};
        std::optional<ModelResult<std::string>> nested;
        const PieceBreakScope giveWay([&] {
            const int now = ++inBreak;
            mostInBreak = std::max(mostInBreak.load(), now);
            struct Leave {
                std::atomic<int>& count;
                ~Leave() { --count; }
            } leave{inBreak};
            if (++breaks > 1) return;
            const PieceBreakScope none({});
            ToneContext other;
            other.model = std::make_shared<SideBySideModel>(other.model, slots, nullptr);
            nested = decode(other, dictation->path(), std::nullopt, std::nullopt);
        });
        auto text = decode(ctx, wav->path(), std::nullopt, std::nullopt);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text.value(), expected) << slots;
        EXPECT_GE(breaks, 1u);
        EXPECT_EQ(mostInBreak, 1);
        if (slots == 1) {
            EXPECT_EQ(breaks, words.size() - 1);
        }
        ASSERT_TRUE(nested && *nested);
        EXPECT_EQ(nested->value(), "hello world");
        EXPECT_EQ(ctx.routes, std::vector<std::string>(words.size(), kPlainRoute));
        EXPECT_EQ(model->maxInFlight >= 2, slots > 1) << slots;
        EXPECT_LE(model->maxInFlight, static_cast<int>(slots));
        EXPECT_EQ(clips.files(), 0u);
    }
}

// A break that throws (the engine stopping) while pieces decode side by side ends the decode with its
// error: the pieces under way end, and no piece starts after it.
TEST(WholeFileDecode, ABreakThatThrowsEndsASideBySideDecodeBeforeItsNextPiece) {
    std::vector<float> samples;
    for (const char* w : {"hello", "world", "one", "two", "three", "orvel", "test", "quick"}) {
        samples = concat({samples, synthesizeTones({w}), silence(0.8)});
    }
    auto wav = testing::wavOf(samples);
    ToneContext ctx;
    auto model = std::make_shared<SideBySideModel>(ctx.model, 2, nullptr);
    ctx.model = model;
    std::mutex mutex;
    std::condition_variable changed;
    int began = 0;
    bool thrown = false;
    model->during = [&] {
        std::unique_lock lock(mutex);
        ++began;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return thrown; });
    };
    const PieceBreakScope stopping([&] {
        std::lock_guard lock(mutex);
        if (began < 2) return;  // both pieces under way
        thrown = true;
        changed.notify_all();
        throw std::runtime_error("the engine is stopping");
    });
    auto text = decode(ctx, wav->path(), std::nullopt, std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "the engine is stopping");
    EXPECT_EQ(began, 2);
}

// A decode whose requester has gone (checked before each piece after the first) ends there.
TEST(WholeFileDecode, ADecodeWhoseRequesterHasGoneEndsBeforeItsNextPiece) {
    std::vector<float> samples;
    for (const char* w : {"hello", "world", "one", "two"}) {
        samples = concat({samples, synthesizeTones({w}), silence(0.8)});
    }
    auto wav = testing::wavOf(samples);
    ToneContext ctx;
    std::atomic<bool> gone{false};
    bool hangsUp = true;
    std::size_t breaks = 0;
    const RemoteCallScope limits({std::nullopt, [&] { return gone.load(); }});
    const PieceBreakScope hook([&] {
        ++breaks;
        if (hangsUp) gone = true;  // the requester hangs up during the first piece
    });
    auto text = decode(ctx, wav->path(), std::nullopt, std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message.find("its requester has gone"), std::string::npos) << text.error().message;
    EXPECT_EQ(breaks, 1u);

    gone = false;
    hangsUp = false;
    breaks = 0;
    ToneContext again;
    auto whole = decode(again, wav->path(), std::nullopt, std::nullopt);
    ASSERT_TRUE(whole) << whole.error().message;  // still there: every piece is decoded
    EXPECT_EQ(breaks, 3u);
}

TEST(Segmentation, LongSpeechIsCutInPartsAtTheGapsBetweenWords) {
    using segmentation::Piece;
    // 30 s of tone words without a pause, after a short segment.
    const auto words = testing::cycle({"hello", "world", "orvel", "test", "quick", "fox"}, 100);
    const auto samples = concat({synthesizeTones({"one"}), silence(1.0), synthesizeTones(words)});
    const auto segments = segmentation::segmentSamples(samples);
    ASSERT_EQ(segments.size(), 2u);
    const auto pieces = segmentation::piecesOf(samples, segments, 10.0);
    ASSERT_GE(pieces.size(), 4u);
    EXPECT_EQ(pieces.front(), (Piece{segments[0].start, segments[0].end, true}));
    EXPECT_EQ(pieces[1].start, segments[1].start);
    EXPECT_EQ(pieces.back().end, segments[1].end);
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        EXPECT_LE(pieces[i].end - pieces[i].start, 10.0);
        EXPECT_GE(pieces[i].end - pieces[i].start, segmentation::kShortestCutPieceSeconds);
        EXPECT_EQ(pieces[i].endsInPause, i + 1 == pieces.size());
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(pieces[i].end, pieces[i + 1].start);
            // A cut lies in the quiet between two words.
            const auto at = static_cast<std::size_t>(pieces[i].end * 16000);
            EXPECT_LT(std::abs(samples[at]), 0.01f) << pieces[i].end;
        }
    }
    EXPECT_EQ(segmentation::piecesOf(samples, segments, 60.0).size(), 2u);
}

// Under a hum louder than a quiet room's speech, the pauses between sentences are the hum's level:
// the segmentation finds them, and a window that begins in a pause, measuring the room from the
// audio before it, cuts the speech where the whole recording's segmentation does.
TEST(Segmentation, PausesAreHeardAboveAHumAndAWindowHearsTheRoomAsTheStreamDid) {
    const auto sentence = [] {
        std::vector<float> speech(static_cast<std::size_t>(2.6 * 16000), 0.0f);
        for (std::size_t i = 0; i < speech.size(); ++i) {
            if (i % (13 * 320) < 10 * 320)
                speech[i] = 0.1f * static_cast<float>(std::sin(0.2 * static_cast<double>(i)));
        }
        return speech;
    };
    std::vector<float> samples = concat({silence(1.0), sentence(), silence(3.0), sentence(), silence(1.0)});
    const std::vector<float> hum = testsupport::humSamples(static_cast<double>(samples.size()) / 16000.0, -27.0);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] += hum[i];

    const auto whole = segmentation::segmentSamples(samples);
    ASSERT_EQ(whole.size(), 2u);  // (the first second, before the room is known, is the first sentence's)
    EXPECT_NEAR(whole[0].end, 3.6 + segmentation::kPadSeconds, 0.07);
    EXPECT_NEAR(whole[1].start, 6.6 - segmentation::kPadSeconds, 0.03);

    const std::size_t windowStart = 320 * 300;  // 6 s: in the pause, 0.6 s before the second sentence
    const std::span<const float> all(samples);
    const auto window = segmentation::segmentSamples(all.subspan(windowStart), 16000, all.first(windowStart));
    ASSERT_EQ(window.size(), 1u);
    EXPECT_NEAR(window[0].start + 6.0, whole[1].start, 1e-9);
    EXPECT_NEAR(window[0].end + 6.0, whole[1].end, 1e-9);
}

TEST(WholeFileDecode, ALongSegmentDecodedInPartsReadsAsOneSentence) {
    const auto words = testing::cycle({"hello", "world", "orvel", "test", "quick", "fox"}, 90);
    auto wav = testing::wavOf(synthesizeTones(words));
    std::string expected;
    for (const std::string& w : words) expected += (expected.empty() ? "" : " ") + w;
    const auto shaper = shaperKnowing({"hello", "world", "test", "quick", "fox"});
    for (std::size_t slots : {1u, 3u}) {
        ToneContext ctx;
        ctx.model = std::make_shared<SideBySideModel>(ctx.model, slots, shaper, 10.0);
        auto text = decode(ctx, wav->path(), std::nullopt, std::nullopt);
        ASSERT_TRUE(text) << text.error().message;
        expected[0] = 'H';
        EXPECT_EQ(text.value(), expected + ".") << slots;
        EXPECT_GE(ctx.routes->size(), 3u);
    }
}

TEST(WholeFileDecode, AFailingPieceAmongParallelOnesFailsTheDecodeAndLeavesNoClips) {
    ToneContext ctx;
    ctx.model = std::make_shared<SideBySideModel>(ctx.model, 3, nullptr);
    std::vector<float> samples;
    for (int i = 0; i < 6; ++i) samples = concat({samples, synthesizeTones({"one", "two"}), silence(0.8)});
    auto wav = testing::wavOf(samples);
    testing::PrivateTempDir clips;
    ctx.controls().failNextTranscriptions = 1;
    EXPECT_FALSE(decode(ctx, wav->path(), std::nullopt, std::nullopt));
    EXPECT_EQ(clips.files(), 0u);
    EXPECT_EQ(ctx.trims, 1);
}

TEST(WholeFileDecode, PausesCloseSentencesUnlessAWindowEdgeCutsThem) {
    const auto shaper = shaperKnowing({"hello", "world", "the", "quick", "brown", "fox", "test", "Orvel"});
    const auto first = synthesizeTones({"hello", "world", "orvel"});
    const auto second = synthesizeTones({"the", "quick", "brown", "fox"});
    struct Case {
        const char* what;
        std::vector<float> samples;
        AudioEdges edges;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"recording", concat({first, silence(1.0), second}), {}, "Hello world Orvel. The quick brown fox."},
        {"recording with a keyboard's clicks in its pause",
         concat({first, testsupport::roomNoiseSamples(3.0), second}),
         {},
         "Hello world Orvel. The quick brown fox."},
        {"one segment", concat({silence(0.5), second, silence(0.5)}), {}, "The quick brown fox."},
        {"window cut at both ends",
         concat({first, silence(1.0), second}),
         {true, true},
         "hello world Orvel. The quick brown fox"},
        {"window with pauses at its edges",
         concat({silence(0.6), first, silence(1.0), second, silence(0.6)}),
         {true, true},
         "Hello world Orvel. The quick brown fox."},
        {"last window of a stream",
         concat({first, silence(1.0), second}),
         {true, false},
         "hello world Orvel. The quick brown fox."},
    };
    for (const Case& c : cases) {
        ToneContext ctx;
        ctx.model = std::make_shared<SideBySideModel>(ctx.model, 2, shaper);
        auto wav = testing::wavOf(c.samples);
        auto text = decode(ctx, wav->path(), std::nullopt, std::nullopt, c.edges);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text.value(), c.text) << c.what;
    }
}

TEST(StreamWindowDecode, OnlyAWindowAtTheStreamsStartOpensItsFirstSentence) {
    const auto shaper = shaperKnowing({"hello", "world", "the", "quick", "brown", "fox", "test", "Orvel"});
    const auto window = concat({synthesizeTones({"hello", "world", "orvel"}), silence(1.0),
                                synthesizeTones({"the", "quick", "brown", "fox"})});
    for (const bool opensStream : {true, false}) {
        ToneContext ctx;
        ctx.bySegments = true;
        ctx.model = std::make_shared<SideBySideModel>(ctx.model, 2, shaper);
        stream_session::StreamSession session(std::nullopt, ctx.settings, [](std::string_view) {});
        auto text = decodeWindow(ctx, session, window, opensStream);
        ASSERT_TRUE(text && text.value());
        EXPECT_EQ(*text.value(),
                  opensStream ? "Hello world Orvel. The quick brown fox" : "hello world Orvel. The quick brown fox");
    }
}

}  // namespace
}  // namespace orvel::engine::decoding
