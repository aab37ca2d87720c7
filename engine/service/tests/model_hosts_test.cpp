// The speech and polish models' lifecycle on the decode worker: loading with its log lines and state,
// quantisation, the stuck-load age, warm-ups, idle eviction, the polish prompt cache and token budget.
#include <gtest/gtest.h>

#include "engine/service/engine_constants.h"
#include "engine/service/polish_token_budget.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine::service {
namespace {

using testing::EngineHarness;

// A package whose loaded model takes as long on the manual clock as the test says.
class TimedModel final : public decoding::SpeechModel {
public:
    // Holds references to the test's clock and duration, so a test can change the duration between
    // decodes. Both must outlive the model.
    TimedModel(ManualEngineClock& clock, double& seconds) : clock_(clock), seconds_(seconds) {}
    decoding::ModelResult<decoding::Transcript> transcribe(std::span<const float>, const std::optional<std::string>&,
                                                           const std::optional<std::string>&) override {
        // The count and the clock move before the failure is decided, so a failing decode is
        // counted and takes its time like any other.
        ++transcriptions;
        clock_.advance(seconds_);
        if (fail) return decoding::ModelError{"transcription failed"};
        return decoding::Transcript{"", ""};
    }
    decoding::ModelModule& decoder() override { return decoder_; }
    decoding::ModelModule& encoder() override { return encoder_; }
    int transcriptions = 0;
    bool fail = false;

private:
    ManualEngineClock& clock_;
    double& seconds_;
    decoding::ModelModule decoder_ = decoding::makeStandardModule("decoder", 1);
    decoding::ModelModule encoder_ = decoding::makeStandardModule("encoder", 1);
};

// Returns a copy of the model pointer held in the state, null when no model is loaded. While the
// copy lives it keeps the model alive, so the tests use it for a passing check and do not store
// it.
auto asrOf(EngineHarness& h) {
    return h.core.state.read([](const EngineStateFields& s) { return s.asr; });
}

TEST(SpeechModelHost, FirstLoadLogsQuantisesAndRecordsTheFrontEnd) {
    EngineHarness h;
    auto model = h.speech.loadAsr();
    ASSERT_TRUE(model) << model.error().message;
    // The comparison covers the whole log, so an extra line fails it too. The manual clock does
    // not move during the load, hence 0.0s.
    EXPECT_EQ(h.log.lines(),
              (std::vector<std::string>{"asr: load start (cold or post-eviction)", "asr: load done in 0.0s"}));
    for (decoding::ModelModule* module : {&model.value()->decoder(), &model.value()->encoder()}) {
        for (const decoding::ModelLayer& layer : module->layers) {
            // Linear layers must come out at 8 bits in groups of 64; the others keep 16 bits and
            // group size 0.
            EXPECT_EQ(layer.bits, layer.kind == decoding::kLinearLayerKind ? 8 : 16) << layer.path;
            EXPECT_EQ(layer.groupSize, layer.kind == decoding::kLinearLayerKind ? 64 : 0) << layer.path;
            EXPECT_TRUE(layer.evaluated);
        }
    }
    const auto [mel, adapter, lastUsed] = h.core.state.read(
        [](const EngineStateFields& s) { return std::make_tuple(s.mel, s.zhde_adapter, s.asr_last_used); });
    EXPECT_EQ(mel, "reference");
    EXPECT_EQ(adapter, "off");
    EXPECT_TRUE(h.core.mlxCacheLimitApplied());

    // The clock has to move before the second call, otherwise a refreshed last-use stamp would
    // look the same as the old one.
    h.clock.advance(5.0);
    auto again = h.speech.loadAsr();
    EXPECT_EQ(again.value(), model.value());  // same object, no new lines, newer last use
    EXPECT_EQ(h.log.lines().size(), 2u);
    EXPECT_EQ(h.core.state.read([](const EngineStateFields& s) { return *s.asr_last_used; }), *lastUsed + 5.0);
}

TEST(SpeechModelHost, LegacyMelIsChosenWhateverTheCaseOrBlanks) {
    for (const auto& [value, mel] : std::vector<std::pair<std::string, std::string>>{
             {" LEGACY ", "legacy"}, {"legacy", "legacy"}, {"legacyx", "reference"}, {"", "reference"}}) {
        // Each row gets a fresh harness, because a second load on the same one would hand back the
        // model already loaded. The variable is set before the load that records the choice.
        EngineHarness h;
        h.env["ORVEL_MEL"] = value;
        ASSERT_TRUE(h.speech.loadAsr());
        EXPECT_EQ(h.core.state.read([](const EngineStateFields& s) { return s.mel; }), mel) << value;
    }
}

TEST(SpeechModelHost, AFailedLoadLeavesNothingBehindAndTheNextLoadStartsOver) {
    EngineHarness h;
    h.tones->failNextLoads = 1;
    EXPECT_FALSE(h.speech.loadAsr());
    EXPECT_FALSE(asrOf(h));
    // The start stamp must be cleared on failure as well, or the load would go on ageing and later
    // be reported as stuck.
    EXPECT_FALSE(h.core.state.read([](const EngineStateFields& s) { return s.asr_load_started; }));
    EXPECT_EQ(h.log.count("asr: load done"), 0);
    ASSERT_TRUE(h.speech.loadAsr());
    // One start line comes from the failed attempt and one from the successful retry.
    EXPECT_EQ(h.log.count("asr: load start (cold or post-eviction)"), 2);
}

TEST(SpeechModelHost, AStuckLoadIsReportedFromSixtySeconds) {
    EngineHarness h;
    testing::StageHold hold("load");
    h.tones->onStage = hold.hook();
    EXPECT_FALSE(h.speech.asrLoadStuckSeconds());
    // The load blocks inside the hook, so it runs on the worker and leaves this thread free to
    // move the clock and ask for the age.
    auto load = h.core.worker.submit("_warm_asr", [&] { return h.speech.loadAsr().ok(); });
    ASSERT_TRUE(hold.waitEntered());
    // The limit is inclusive: at 59.9 s there is no report, at 60.0 s there is one.
    h.clock.advance(59.9);
    EXPECT_FALSE(h.speech.asrLoadStuckSeconds());
    h.clock.advance(0.1);
    ASSERT_TRUE(h.speech.asrLoadStuckSeconds());
    // 59.9 and 0.1 are added in floating point, so the sum is compared with a tolerance.
    EXPECT_NEAR(*h.speech.asrLoadStuckSeconds(), 60.0, 1e-9);
    // The hold must go before load.get(), which waits for the load to finish.
    hold.release();
    EXPECT_TRUE(load.get());
    EXPECT_FALSE(h.speech.asrLoadStuckSeconds());
}

TEST(SpeechModelHost, WarmUpSkipsARecentlyUsedModelAndLogsASlowSilentDecode) {
    EngineHarness h;
    double decodeSeconds = 0.0;
    auto model = std::make_shared<TimedModel>(h.clock, decodeSeconds);
    // The model is put straight into the state, so no load takes place and the log holds no load
    // line at the end of the test.
    h.core.state.with([&](EngineStateFields& s) {
        s.asr = model;
        s.asr_last_used = h.clock.monotonic();
    });
    h.clock.advance(30.0);
    // The result is the same for a skipped warm-up and for one that decoded, so the transcription
    // count is what tells them apart.
    EXPECT_FALSE(h.speech.warmAsr());
    EXPECT_EQ(model->transcriptions, 0);  // used 30 s ago: nothing to do

    h.clock.advance(30.0);  // 60 s since the last use
    decodeSeconds = 10.0;
    EXPECT_FALSE(h.speech.warmAsr());
    EXPECT_EQ(model->transcriptions, 1);
    EXPECT_EQ(h.log.count("warm fault-back"), 0);  // 10.0 s is not slow yet

    // Another 60 s make the model due again, whether its last use is taken as the earlier stamp or
    // as the end of the previous decode.
    h.clock.advance(60.0);
    decodeSeconds = 10.2;
    model->fail = true;  // a failing silent decode is still timed and otherwise ignored
    EXPECT_FALSE(h.speech.warmAsr());
    EXPECT_EQ(h.log.lines().back(), "asr: warm fault-back took 10.2s (swap-thrash)");
    EXPECT_EQ(h.log.count("asr: load start"), 0);
}

TEST(SpeechModelHost, EvictionHonoursTheIdleLimit) {
    EngineHarness h;
    ASSERT_TRUE(h.speech.loadAsr());
    // Loading counts as a use and takes no time on the manual clock, so the idle time here is
    // exactly 299 s. One more second below reaches 300 and evicts, which shows that the limit is
    // inclusive.
    h.clock.advance(299.0);
    h.speech.evictAsrIfIdle(300.0);
    EXPECT_TRUE(asrOf(h));
    // An infinite limit is how speech-model eviction is switched off; no idle time reaches it.
    h.speech.evictAsrIfIdle(std::numeric_limits<double>::infinity());
    EXPECT_TRUE(asrOf(h));
    h.clock.advance(1.0);
    h.speech.evictAsrIfIdle(300.0);
    EXPECT_FALSE(asrOf(h));
    EXPECT_EQ(h.core.state.read([](const EngineStateFields& s) { return s.mel; }), "reference");  // kept
    ASSERT_TRUE(h.speech.loadAsr());
    EXPECT_EQ(h.log.count("asr: load start (cold or post-eviction)"), 2);
}

TEST(PolishTokenBudget, Table) {
    // Repeats a unit n times, so a row can use a character of several bytes and still count n
    // characters.
    auto user = [](std::size_t n, const std::string& unit = "a") {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += unit;
        return ChatMessage{"user", s};
    };
    struct Case {
        std::vector<ChatMessage> messages;
        int budget;
    };
    // The rows follow 128 + 1.6 * n, cut to a whole number and held between 256 and 4096, where n
    // is the number of code points in the user messages together. For n = 81 that is 257.6, so
    // 257; for 2479 it is 4094.4, so 4094. The two messages of 50 and 31 add up to 81. Counting
    // bytes would turn the 100 three-byte characters into 300 and the budget into 608.
    const std::vector<Case> cases = {
        {{}, 256},
        {{user(0)}, 256},
        {{user(80)}, 256},
        {{user(81)}, 257},
        {{user(100)}, 288},
        {{user(100, "字")}, 288},  // code points, not bytes
        {{user(1000)}, 1728},
        {{user(2479)}, 4094},
        {{user(2480)}, 4096},
        {{user(5000)}, 4096},
        {{user(50), user(31)}, 257},
        {{ChatMessage{"system", std::string(3000, 's')}, user(100)}, 288},
        {{ChatMessage{"User", std::string(500, 'x')}}, 256},  // the role must be exactly "user"
    };
    for (const Case& c : cases) EXPECT_EQ(polishTokenBudget(c.messages), c.budget);
}

std::vector<ChatMessage> chat(const std::string& system, const std::string& user) {
    return {{"system", system}, {"user", user}};
}

TEST(PolishModelHost, GenerationTrimsItsTextAndReusesTheSharedBeginning) {
    EngineHarness h;
    auto generated = h.polish.generatePolish(chat("Fix the text.", "hello world"), 0.3);
    ASSERT_TRUE(generated) << generated.error().message;
    // The scripted reply has a newline in front and two blanks behind, so equality here proves the
    // trimming.
    EXPECT_EQ(generated.value(), "Polished: hello world");
    const auto& c = *h.polishPackage.controls;
    // "hello world" has 11 characters, 128 + 17.6 = 145, which is raised to the minimum of 256.
    EXPECT_EQ(c.maxTokens.back(), 256);
    EXPECT_EQ(c.temperatures.back(), 0.3);

    auto [reuse, entries] = h.core.state.read([](const EngineStateFields& s) {
        return std::make_pair(s.last_prompt_cache_reuse, s.polish_prompt_cache->size());
    });
    // The first prompt finds an empty cache, so nothing is reused.
    EXPECT_EQ(reuse, 0);
    EXPECT_EQ(entries, 1u);

    ASSERT_TRUE(h.polish.generatePolish(chat("Fix the text.", "hello there"), 0.3));
    reuse = h.core.state.read([](const EngineStateFields& s) { return s.last_prompt_cache_reuse; });
    // "<system>Fix the text.\n<user>hello " is shared with the previous prompt.
    EXPECT_EQ(reuse, static_cast<long long>(std::string("<system>Fix the text.\n<user>hello ").size()));
    // The two prompts part at "world" and "there". The 34 tokens before that come from the cache
    // and the model is given the remaining 17. The text is ASCII, so byte sizes equal the model's
    // code-point tokens.
    EXPECT_EQ(c.processed.back(), std::string("there\n<assistant>").size());
}

TEST(PolishModelHost, AGenerationCutAtTheBudgetStillFillsTheCache) {
    EngineHarness h;
    auto& c = *h.polishPackage.controls;
    // The reply of 300 characters is longer than the 256-token budget, so the steps run out before
    // the reply does and none carries a finish reason. The cache entry must not depend on one.
    c.finishReasonOnLastStep = false;
    c.reply = [](const std::vector<ChatMessage>&) { return std::string(300, 'x'); };
    auto generated = h.polish.generatePolish(chat("s", "u"), 0.3);
    ASSERT_TRUE(generated);
    EXPECT_EQ(generated.value().size(), 256u);
    EXPECT_EQ(h.core.state.read([](const EngineStateFields& s) { return s.polish_prompt_cache->size(); }), 1u);
}

TEST(PolishModelHost, AFailedGenerationStampsUseButCachesNothing) {
    EngineHarness h;
    h.polishPackage.controls->failNextGenerations = 1;
    // Moves the clock off its starting value, so the stamp checked below can only match if this
    // request set it.
    h.clock.advance(10.0);
    EXPECT_FALSE(h.polish.generatePolish(chat("s", "u"), 0.3));
    const auto [lastUsed, cacheSize, prompt] = h.core.state.read([](const EngineStateFields& s) {
        return std::make_tuple(s.polish_last_used, s.polish_prompt_cache->size(), s.last_polish_prompt.has_value());
    });
    EXPECT_EQ(lastUsed, h.clock.monotonic());
    EXPECT_EQ(cacheSize, 0u);
    // The prompt is remembered in spite of the failure.
    EXPECT_TRUE(prompt);
}

TEST(PolishModelHost, WarmUpRefillsTheCacheAfterEviction) {
    EngineHarness h;
    auto& c = *h.polishPackage.controls;
    EXPECT_FALSE(h.polish.warmPolish());  // before any polish: nothing at all
    EXPECT_EQ(c.loads.load(), 0);

    ASSERT_TRUE(h.polish.generatePolish(chat("s", "first"), 0.3));
    // A second entry in processed would mean that the model had been asked again.
    EXPECT_FALSE(h.polish.warmPolish());  // the cached entry covers the whole last prompt
    EXPECT_EQ(c.processed.size(), 1u);

    // The clock has stood still since the generation, so this is exactly the limit and the model
    // goes, together with its prompt cache.
    h.clock.advance(300.0);
    h.polish.evictPolishIfIdle(300.0);
    EXPECT_FALSE(h.core.state.read([](const EngineStateFields& s) { return s.polish != nullptr; }));
    EXPECT_FALSE(h.core.state.read([](const EngineStateFields& s) { return s.polish_prompt_cache != nullptr; }));

    EXPECT_FALSE(h.polish.warmPolish());
    // One load for the first polish and one for this warm-up, which has to bring the model back
    // before it can process the last prompt.
    EXPECT_EQ(c.loads.load(), 2);
    // The warm-up is after the processed prompt, not the text, so it asks for a single token.
    EXPECT_EQ(c.maxTokens.back(), 1);
    EXPECT_FALSE(c.temperatures.back());  // no sampler
    EXPECT_EQ(c.stepsTaken.back(), 1);
    ASSERT_TRUE(h.polish.generatePolish(chat("s", "first"), 0.3));
    // Reuse above zero shows that the entry left by the warm-up serves the real request.
    EXPECT_GT(h.core.state.read([](const EngineStateFields& s) { return s.last_prompt_cache_reuse; }), 0);
}

TEST(PolishModelHost, EvictionKeepsARecentlyUsedModel) {
    EngineHarness h;
    ASSERT_TRUE(h.polish.loadPolish());
    // Loading alone stamps the use: 7199 s later the model stays, and at 7200 s it goes.
    h.clock.advance(7199.0);
    h.polish.evictPolishIfIdle(7200.0);
    EXPECT_TRUE(h.core.state.read([](const EngineStateFields& s) { return s.polish != nullptr; }));
    h.clock.advance(1.0);
    h.polish.evictPolishIfIdle(7200.0);
    EXPECT_FALSE(h.core.state.read([](const EngineStateFields& s) { return s.polish != nullptr; }));
}

}  // namespace
}  // namespace orvel::engine::service
