#include "app/polish/polish_engines.h"

#include <gtest/gtest.h>

namespace orvel::polish {
namespace {

// Records the call before looking at failure, so a refused call still appears in calls. With
// failure unset it answers "reply" whatever the prompt.
class ScriptedModel final : public OnDevicePolishModel {
public:
    std::optional<PolishModelError> failure;
    std::vector<std::pair<std::string, std::string>> calls;
    std::vector<std::string> begun;
    PolishCompletion complete(const std::string& system, const std::string& user) override {
        calls.emplace_back(system, user);
        if (failure) return *failure;
        return std::string("reply");
    }
    void beginDictation(const std::string& instructions) override { begun.push_back(instructions); }
};

// Holds the inputs the router reads and the log it writes. The callbacks made by make() capture
// this, so the Router must stay in place and outlive the router built from it. In return, a field
// changed after make() takes effect on the next call, which the tests rely on. The models are
// shared pointers for the same reason: a test can set failure later.
struct Router {
    std::shared_ptr<ScriptedModel> apple = std::make_shared<ScriptedModel>();
    std::shared_ptr<ScriptedModel> engine = std::make_shared<ScriptedModel>();
    PolishEngine preference = PolishEngine::appleIntelligence;
    AppleAvailability availability{AppleAvailability::Kind::available, {}};
    bool enginePresent = true;
    std::vector<std::string> lines;
    PolishEngineRouter make() {
        return PolishEngineRouter({apple, engine, [this] { return preference; }, [this] { return availability; },
                                   [this] { return enginePresent; },
                                   [this](const std::string& l) { lines.push_back(l); }});
    }
};

TEST(PolishEngineRouter, RoutesEachCallAfresh) {
    Router r;
    auto router = r.make();
    ASSERT_TRUE(router.complete("sys", "user").ok());
    ASSERT_EQ(r.apple->calls.size(), 1u);
    EXPECT_EQ(r.apple->calls[0].first, onDevicePolishInstructions());  // the caller's system message is replaced
    EXPECT_TRUE(r.lines.empty());

    // With Apple unavailable the engine takes the call, and here the caller's system message
    // arrives unchanged as "sys". The fixed instructions belong to the Apple route.
    r.availability = {AppleAvailability::Kind::unavailableModelNotReady, {}};
    ASSERT_TRUE(router.complete("sys", "user").ok());
    EXPECT_EQ(r.engine->calls.back().first, "sys");
    EXPECT_EQ(r.lines.back(), "polish falling back to qwen3-4b: apple unavailable (model-not-ready)");

    r.availability = {AppleAvailability::Kind::available, {}};
    // Apple is available again but fails during the call, and no engine is there to take over. The
    // error is built from the short label, guardrail-violation, not from the longer description.
    r.apple->failure = PolishModelError{"apple polish failed: guardrail-violation", "guardrail-violation"};
    r.enginePresent = false;
    const auto refused = router.complete("sys", "user");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description, polishEngineUnavailableDescription("apple failed (guardrail-violation)"));
    EXPECT_EQ(r.lines.back(),
              "polish skipped: apple failed (guardrail-violation) and the engine has no polish server "
              "(ORVEL_POLISH_SERVER_URL)");

    // The Apple failure is still set, so this call falls back after trying Apple. Its line says
    // "for this call", unlike the earlier one for an unavailable model.
    r.enginePresent = true;
    ASSERT_TRUE(router.complete("sys", "user").ok());
    EXPECT_EQ(r.lines.back(), "polish falling back to qwen3-4b for this call: apple failed (guardrail-violation)");
}

TEST(PolishEngineRouter, TheEngineChoiceNeverTestsAvailability) {
    Router r;
    r.preference = PolishEngine::qwen3_4b;
    r.enginePresent = false;
    // The engine is marked absent, yet its own error must come back word for word and no line may
    // be logged. A presence check on this path would replace that message with the router's.
    r.engine->failure = PolishModelError{"The engine isn't answering — quit and reopen Orvel", std::nullopt};
    auto router = r.make();
    const auto reply = router.complete("sys", "user");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().description, "The engine isn't answering — quit and reopen Orvel");
    EXPECT_TRUE(r.lines.empty());
    EXPECT_EQ(PolishEngineRouter::preferenceFrom(std::string("apple-intelligence")), PolishEngine::appleIntelligence);
    // The stored value is matched exactly: a different case, like no value at all, selects
    // qwen3_4b.
    EXPECT_EQ(PolishEngineRouter::preferenceFrom(std::string("Apple-Intelligence")), PolishEngine::qwen3_4b);
    EXPECT_EQ(PolishEngineRouter::preferenceFrom(std::nullopt), PolishEngine::qwen3_4b);
}

TEST(PolishEngineRouter, ADictationStartOpensAFreshSessionUnderTheFixedInstructions) {
    Router r;
    auto router = r.make();
    router.beginDictation("the user's prompt");
    EXPECT_EQ(r.apple->begun, (std::vector<std::string>{onDevicePolishInstructions()}));
}

// Puts its creation instructions in front of each successful reply, so the reply text shows which
// session answered.
class FakeSession final : public AppleLanguageModelSessioning {
public:
    explicit FakeSession(std::string instructions) : instructions(std::move(instructions)) {}
    void prewarm() override { ++prewarms; }
    std::variant<std::string, ApplePolishError> respond(const std::string& prompt) override {
        if (fail) return ApplePolishError{ApplePolishError::Kind::exceededContextWindow, {}};
        return instructions + "|" + prompt;
    }
    std::string instructions;
    int prewarms = 0;
    bool fail = false;
};

TEST(AppleFoundationPolishClient, OneSessionPerDictationAndEveryCallCounted) {
    std::vector<std::shared_ptr<FakeSession>> made;
    const auto calls = std::make_shared<engineclient::ApplePolishCallCounter>();
    AppleFoundationPolishClient client(
        [&](const std::string& instructions) {
            // The test keeps a shared pointer to the session it hands out, so it can read prewarms
            // and set fail while the client is using it.
            made.push_back(std::make_shared<FakeSession>(instructions));
            return made.back();
        },
        calls);
    EXPECT_EQ(client.complete("first", "a").reply(), "first|a");  // the first request makes the session
    // "ignored" does not show in the reply because the session made for "first" is reused; a
    // system message matters here only when it creates the session.
    EXPECT_EQ(client.complete("ignored", "b").reply(), "first|b");
    // Starting a dictation makes the second session and prewarms it before a prompt arrives.
    client.beginDictation("second");
    EXPECT_EQ(made.back()->prewarms, 1);
    made.back()->fail = true;
    const auto failed = client.complete("x", "c");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().appleLabel, "exceeded-context-window");
    EXPECT_EQ(made.size(), 2u);
    // Two replies and one failure make three; beginDictation adds nothing to the count.
    EXPECT_EQ(calls->count(), 3);

    NoOpApplePolishSession none;
    EXPECT_EQ(none.complete("s", "u").error().appleLabel, "other(apple polish is unavailable on this system version)");
    EXPECT_EQ(AppleFoundationPolishAvailability::current().logLabel(), "device-not-eligible");
}

}  // namespace
}  // namespace orvel::polish
