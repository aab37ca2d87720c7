// The kept final text of the last stream: which whole-file requests it answers (its own dictation's,
// naming it, of exactly the stream's samples, the same recogniser instance, the stream's context unless
// the recogniser hears none, within the keep time, once), which streams are not kept at all, and how
// long a request naming its stream waits for that stream's end.
#include <gtest/gtest.h>

#include "engine/service/stream_final_memo.h"

namespace orvel::engine::service {
namespace {

class StubModel final : public decoding::SpeechModel {
public:
    explicit StubModel(bool hears) : hears_(hears) {}
    decoding::ModelResult<decoding::Transcript> transcribe(std::span<const float>, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        return decoding::Transcript{};
    }
    decoding::ModelModule& decoder() override { return module_; }
    decoding::ModelModule& encoder() override { return module_; }
    bool hearsContext() const override { return hears_; }

private:
    bool hears_;
    decoding::ModelModule module_ = decoding::makeStandardModule("stub", 1);
};

std::vector<float> stream_audio(std::size_t n) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(static_cast<int>(i % 2000) - 1000) / 32768.0f;
    return samples;
}

struct Asked {
    std::vector<float> samples;
    const decoding::SpeechModel* model;
    std::optional<std::string> prompt;
    std::optional<std::string> language;
    double now;
    std::string session = "s1";
};

std::optional<std::string> ask(StreamFinalMemo& memo, const Asked& a, std::string* why = nullptr) {
    StreamFinalMemo::Request request;
    request.session = a.session;
    // Read in blocks, as the WAV reader hands them over.
    request.read = [samples = a.samples](const std::function<bool(std::span<const float>)>& block) {
        for (std::size_t at = 0; at < samples.size(); at += 700) {
            if (!block(std::span<const float>(samples).subspan(at, std::min<std::size_t>(700, samples.size() - at))))
                return;
        }
    };
    request.model = a.model;
    request.prompt = a.prompt;
    request.language = a.language;
    request.now = a.now;
    request.frames = static_cast<long long>(a.samples.size());
    return memo.take(request, why);
}

// The stream "s1" began and ended at 100 with its final kept.
void keep(StreamFinalMemo& memo, const std::vector<float>& audio, std::shared_ptr<decoding::SpeechModel> model,
          std::optional<std::string> context, std::string text) {
    memo.began("s1");
    memo.ending("s1");
    memo.remember("s1", {audio, std::move(model), std::move(context), std::move(text), 100});
}

TEST(StreamFinalMemo, AnswersOnlyItsStreamsRequestOfTheSameSamplesFromTheSameRecogniserOnceWithinTheKeepTime) {
    const auto ignoring = std::make_shared<StubModel>(false);
    const auto hearing = std::make_shared<StubModel>(true);
    const auto other = std::make_shared<StubModel>(false);
    const std::vector<float> audio = stream_audio(32000);
    std::vector<float> oneDiffers = audio;
    oneDiffers[31999] += 1.0f / 32768.0f;
    std::vector<float> longer = audio;
    longer.push_back(0.0f);
    const std::vector<float> shorter(audio.begin(), audio.end() - 1);

    struct Case {
        const char* what;
        std::shared_ptr<decoding::SpeechModel> heardBy;
        std::optional<std::string> context;
        Asked asked;
        bool answered;
    };
    const Case cases[] = {
        {"the same recording, the prompt and language ignored",
         ignoring,
         "Orvel",
         {audio, ignoring.get(), "Anna, Bob", "en", 101},
         true},
        {"the same recording naming another stream",
         ignoring,
         std::nullopt,
         {audio, ignoring.get(), std::nullopt, std::nullopt, 101, "s0"},
         false},
        {"one sample differs",
         ignoring,
         std::nullopt,
         {oneDiffers, ignoring.get(), std::nullopt, std::nullopt, 101},
         false},
        {"a sample more", ignoring, std::nullopt, {longer, ignoring.get(), std::nullopt, std::nullopt, 101}, false},
        {"a sample fewer", ignoring, std::nullopt, {shorter, ignoring.get(), std::nullopt, std::nullopt, 101}, false},
        {"another recogniser instance",
         ignoring,
         std::nullopt,
         {audio, other.get(), std::nullopt, std::nullopt, 101},
         false},
        {"kept past its time",
         ignoring,
         std::nullopt,
         {audio, ignoring.get(), std::nullopt, std::nullopt, 100 + StreamFinalMemo::kKeepSeconds + 0.1},
         false},
        {"a clock before the end",
         ignoring,
         std::nullopt,
         {audio, ignoring.get(), std::nullopt, std::nullopt, 99},
         false},
        {"a recogniser that hears the context: the same one",
         hearing,
         "Orvel",
         {audio, hearing.get(), "Orvel", std::nullopt, 101},
         true},
        {"a recogniser that hears the context: another one",
         hearing,
         "Orvel",
         {audio, hearing.get(), "Anna", std::nullopt, 101},
         false},
        {"a recogniser that hears the context: a pinned language",
         hearing,
         "Orvel",
         {audio, hearing.get(), "Orvel", "en", 101},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFinalMemo memo;
        keep(memo, audio, c.heardBy, c.context, "Please call me back.");
        std::string why;
        const auto text = ask(memo, c.asked, &why);
        EXPECT_EQ(text.has_value(), c.answered) << why;
        if (c.answered) {
            EXPECT_EQ(*text, "Please call me back.");
            EXPECT_FALSE(ask(memo, c.asked)) << "a kept final answers once";
        } else if (c.asked.now <= 100 + StreamFinalMemo::kKeepSeconds && c.asked.now >= 100) {
            // A request it does not answer leaves it for the dictation's own.
            EXPECT_TRUE(ask(memo, {audio, c.heardBy.get(), c.context, std::nullopt, 101}));
        }
    }
}

TEST(StreamFinalMemo, KeepsNoStreamTooLongOrNotOfSixteenBitSamplesNorOneANewerStreamFollowed) {
    const auto model = std::make_shared<StubModel>(false);
    const std::vector<float> audio = stream_audio(16000);
    std::vector<float> notSixteenBit = audio;
    notSixteenBit[5] = 0.1f / 32768.0f;
    const std::vector<float> tooLong = stream_audio(StreamFinalMemo::kMaxSamples + 1);
    for (const std::vector<float>* refused : std::vector<const std::vector<float>*>{&notSixteenBit, &tooLong}) {
        StreamFinalMemo memo;
        keep(memo, *refused, model, std::nullopt, "Refused.");
        std::string why;
        EXPECT_FALSE(ask(memo, {*refused, model.get(), std::nullopt, std::nullopt, 101}, &why));
        EXPECT_NE(why.find("its stream"), std::string::npos) << why;
    }
    {
        // A stream that began while the earlier one was ending: the earlier final is not kept.
        StreamFinalMemo memo;
        memo.began("s1");
        memo.ending("s1");
        memo.began("s2");
        memo.remember("s1", {audio, model, std::nullopt, "Late.", 100});
        EXPECT_FALSE(ask(memo, {audio, model.get(), std::nullopt, std::nullopt, 101}));
    }
    StreamFinalMemo memo;
    keep(memo, audio, model, std::nullopt, "Kept.");
    memo.keepNothing("s1", "the end's last word");  // a stream settles once: what was kept stays
    EXPECT_EQ(ask(memo, {audio, model.get(), std::nullopt, std::nullopt, 101}), "Kept.");
    keep(memo, audio, model, std::nullopt, "Kept.");
    memo.began("s2");  // a new stream forgets it
    EXPECT_FALSE(ask(memo, {audio, model.get(), std::nullopt, std::nullopt, 101}));
}

// A request naming its stream waits while the stream's end is being made, and while the stream still
// takes audio, until kEndWaitSeconds after its last post ended (never while a post runs, and not
// before the request arrived); it does not wait for a stream that is not the last one, or is done.
TEST(StreamFinalMemo, ARequestWaitsForItsStreamsEndOnlyWhileTheEndMayStillCome) {
    using Standing = StreamFinalMemo::Standing;
    constexpr double wait = StreamFinalMemo::kEndWaitSeconds;
    StreamFinalMemo memo;
    EXPECT_EQ(memo.standing("s1", 10, 10), Standing::settled);  // no such stream
    memo.began("s1");
    EXPECT_EQ(memo.standing("s1", 10, 10), Standing::live);
    EXPECT_EQ(memo.standing("s1", 10, 10 + wait), Standing::waitedOut);
    memo.audioBegan("s1");
    EXPECT_EQ(memo.standing("s1", 10, 30), Standing::live);  // the held audio is still on its way
    memo.audioEnded("s1", 30);
    EXPECT_EQ(memo.standing("s1", 10, 30 + wait - 0.01), Standing::live);
    EXPECT_EQ(memo.standing("s1", 10, 30 + wait), Standing::waitedOut);
    EXPECT_EQ(memo.standing("s1", 31, 31 + wait - 0.01), Standing::live);  // counted from a later arrival
    EXPECT_EQ(memo.standing("s0", 10, 30), Standing::settled);
    memo.ending("s1");
    EXPECT_EQ(memo.standing("s1", 10, 60), Standing::ending);
    memo.keepNothing("s1", "its stream's final decode failed");
    EXPECT_EQ(memo.standing("s1", 10, 60), Standing::settled);
    std::string why;
    EXPECT_FALSE(ask(memo, {stream_audio(10), nullptr, std::nullopt, std::nullopt, 61}, &why));
    EXPECT_EQ(why, "its stream's final decode failed");
    memo.began("s2");
    memo.ending("s2");
    memo.began("s3");
    EXPECT_EQ(memo.standing("s2", 10, 10), Standing::settled);
}

}  // namespace
}  // namespace orvel::engine::service
