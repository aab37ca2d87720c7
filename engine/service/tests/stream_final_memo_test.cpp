// The kept final text of the last stream: which whole-file requests it answers (exactly the stream's
// samples, the same recogniser instance, the stream's context unless the recogniser hears none, within
// the keep time, once), and which streams are not kept at all.
#include <gtest/gtest.h>

#include "engine/service/stream_final_memo.h"

namespace orvel::engine::service {
namespace {

class StubModel final : public decoding::SpeechModel {
public:
    explicit StubModel(bool hears) : hears_(hears) {}
    decoding::ModelResult<decoding::Transcript> transcribe(const std::string&, const std::optional<std::string>&,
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
};

std::optional<std::string> ask(StreamFinalMemo& memo, const Asked& a, std::string* why = nullptr) {
    StreamFinalMemo::Request request;
    // Read in blocks, as the WAV reader hands them over.
    request.read = [samples = a.samples](const std::function<bool(std::span<const float>)>& block) {
        for (std::size_t at = 0; at < samples.size(); at += 700) {
            if (!block(std::span<const float>(samples).subspan(at, std::min<std::size_t>(700, samples.size() - at)))) return;
        }
    };
    request.model = a.model;
    request.prompt = a.prompt;
    request.language = a.language;
    request.now = a.now;
    return memo.take(request, why);
}

TEST(StreamFinalMemo, AnswersOnlyTheSameSamplesFromTheSameRecogniserOnceWithinTheKeepTime) {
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
        {"the same recording, the prompt and language ignored", ignoring, "Orvel", {audio, ignoring.get(), "Anna, Bob", "en", 101}, true},
        {"one sample differs", ignoring, std::nullopt, {oneDiffers, ignoring.get(), std::nullopt, std::nullopt, 101}, false},
        {"a sample more", ignoring, std::nullopt, {longer, ignoring.get(), std::nullopt, std::nullopt, 101}, false},
        {"a sample fewer", ignoring, std::nullopt, {shorter, ignoring.get(), std::nullopt, std::nullopt, 101}, false},
        {"another recogniser instance", ignoring, std::nullopt, {audio, other.get(), std::nullopt, std::nullopt, 101}, false},
        {"kept past its time", ignoring, std::nullopt, {audio, ignoring.get(), std::nullopt, std::nullopt, 100 + StreamFinalMemo::kKeepSeconds + 0.1}, false},
        {"a clock before the end", ignoring, std::nullopt, {audio, ignoring.get(), std::nullopt, std::nullopt, 99}, false},
        {"a recogniser that hears the context: the same one", hearing, "Orvel", {audio, hearing.get(), "Orvel", std::nullopt, 101}, true},
        {"a recogniser that hears the context: another one", hearing, "Orvel", {audio, hearing.get(), "Anna", std::nullopt, 101}, false},
        {"a recogniser that hears the context: a pinned language", hearing, "Orvel", {audio, hearing.get(), "Orvel", "en", 101}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamFinalMemo memo;
        memo.remember({audio, c.heardBy, c.context, "Please call me back.", 100});
        EXPECT_EQ(memo.mayMatch(static_cast<long long>(c.asked.samples.size()), 16000, 1, c.asked.now),
                  c.asked.samples.size() == audio.size() && c.asked.now >= 100 && c.asked.now <= 100 + StreamFinalMemo::kKeepSeconds);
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

TEST(StreamFinalMemo, KeepsNoStreamTooLongOrNotOfSixteenBitSamplesAndForgetsTheEarlierOne) {
    const auto model = std::make_shared<StubModel>(false);
    const std::vector<float> audio = stream_audio(16000);
    std::vector<float> notSixteenBit = audio;
    notSixteenBit[5] = 0.1f / 32768.0f;
    const std::vector<float> tooLong = stream_audio(StreamFinalMemo::kMaxSamples + 1);
    for (const std::vector<float>* refused : std::vector<const std::vector<float>*>{&notSixteenBit, &tooLong}) {
        StreamFinalMemo memo;
        memo.remember({audio, model, std::nullopt, "Earlier.", 100});
        memo.remember({*refused, model, std::nullopt, "Refused.", 100});
        EXPECT_FALSE(ask(memo, {*refused, model.get(), std::nullopt, std::nullopt, 101}));
        EXPECT_FALSE(ask(memo, {audio, model.get(), std::nullopt, std::nullopt, 101}));
    }
    {
        // A stream that ended before a newer one started is not kept when its keeping comes late.
        StreamFinalMemo memo;
        const auto endedIn = memo.generation();
        memo.forget();
        memo.remember({audio, model, std::nullopt, "Late.", 100, endedIn});
        EXPECT_FALSE(ask(memo, {audio, model.get(), std::nullopt, std::nullopt, 101}));
    }
    StreamFinalMemo memo;
    memo.remember({audio, model, std::nullopt, "Kept.", 100});
    EXPECT_FALSE(memo.mayMatch(16000, 48000, 1, 101));
    EXPECT_FALSE(memo.mayMatch(16000, 16000, 2, 101));
    memo.forget();
    EXPECT_FALSE(ask(memo, {audio, model.get(), std::nullopt, std::nullopt, 101}));
}

}  // namespace
}  // namespace orvel::engine::service
