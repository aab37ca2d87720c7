/*
 * Drives SelfHealingEngineClient against two scripted doubles to pin down when it retries, when it
 * restarts the engine and what it tells the user. The client asks the lifecycle for an engine and
 * sends the request; on a stall it forces a restart and asks again, while on a lost engine it has
 * the lifecycle replace it. Either way the request is sent at most once more. The doubles take
 * their answers from queues in order and count the calls, so a test fills the queues first and
 * reads the counters afterwards.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/engineclient/self_healing_engine_client.h"

namespace orvel::engineclient {
namespace {

// Both ensure methods and the replacement draw on one queue through answer(), so ensures counts a
// replacement too, while a forced restart takes nothing from the queue.
class ScriptedLifecycle final : public EngineLifecycleControlling {
public:
    bool ensureRunningAndWait() override { return answer().has_value(); }
    std::optional<Generation> ensureEngineAndWait() override { return answer(); }
    // A lost engine is replaced by the next generation.
    std::optional<Generation> replaceLostEngineAndWait(Generation lost) override {
        lostEngines.push_back(lost);
        // The number goes up before the answer is made, so a client that lost engine 7 is handed 8
        // and can tell the two apart.
        ++generation;
        return answer();
    }
    void forceRestartAndWait(const std::string& reason) override {
        restarts.push_back(reason);
        ++generation;
    }
    EngineState currentState() const override { return state; }

    std::optional<Generation> answer() {
        ++ensures;
        const bool next = running.empty() || running.front();
        if (!running.empty()) running.pop_front();
        return next ? std::optional<Generation>(generation) : std::nullopt;
    }

    std::deque<bool> running;  // whether each ask finds an engine running, then yes
    EngineState state;
    Generation generation = 7;
    int ensures = 0;
    std::vector<Generation> lostEngines;  // the engines the client reported lost
    std::vector<std::string> restarts;
};

class ScriptedEngine final : public TranscriptionEngine, public PolishModelCompleting {
public:
    bool isAvailable() override {
        ++asked;
        return true;
    }
    EngineResult<std::string> transcribe(const std::vector<std::uint8_t>&, const std::optional<std::string>&) override {
        return next();
    }
    EngineResult<std::string> complete(const std::string&, const std::string&) override { return next(); }

    // Transcriptions and completions share this queue. A reply must be queued for each expected
    // call, because front() on an empty deque is undefined.
    EngineResult<std::string> next() {
        ++calls;
        auto reply = replies.front();
        replies.pop_front();
        return reply;
    }
    std::deque<EngineResult<std::string>> replies;
    int calls = 0;
    int asked = 0;
};

// The client is declared last because its initializer uses the two pointers, and members are built
// in declaration order. Tests use the same pointers to load replies and read counts.
struct Fixture {
    std::shared_ptr<ScriptedLifecycle> lifecycle = std::make_shared<ScriptedLifecycle>();
    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    SelfHealingEngineClient client{lifecycle, engine};
};

TEST(SelfHealingEngineClient, AStallRestartsTheEngineAndRetriesOnce) {
    Fixture f;
    // The first reply stalls, so the client restarts, asks for an engine again and resends. The
    // two asks make ensures 2, and 47.8 seconds is written as 47, cut rather than rounded.
    f.engine->replies = {EngineFailure::workerStall("_decode", 47.8), std::string("retried text")};
    const auto result = f.client.transcribe({1, 2}, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), "retried text");
    EXPECT_EQ(f.lifecycle->restarts, std::vector<std::string>{"worker stall 47s on _decode (ticket 190)"});
    EXPECT_EQ(f.lifecycle->ensures, 2);

    // The limit of one retry is per request: this second call gets a restart of its own, bringing
    // the total to two. When its retry stalls as well, that second failure is returned without
    // another restart.
    f.engine->replies = {EngineFailure::workerStall("unknown", 60), EngineFailure::workerStall("_decode", 50)};
    const auto twice = f.client.complete("s", "u");
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), EngineFailure::workerStall("_decode", 50));
    EXPECT_EQ(f.lifecycle->restarts.back(), "worker stall 60s on unknown (ticket 190)");
    EXPECT_EQ(f.lifecycle->restarts.size(), 2u);
}

TEST(SelfHealingEngineClient, OtherFailuresPassUnchangedWithoutARestart) {
    // The transport failure here carries true and is returned as it is; one without the flag
    // counts as a lost engine and is retried, as the next test shows.
    for (const auto& failure : {EngineFailure::emptyAudio(), EngineFailure::badResponse(500),
                                EngineFailure::transport("Timeout was reached", true), EngineFailure::decoding("x")}) {
        Fixture f;
        f.engine->replies = {failure};
        const auto result = f.client.transcribe({}, std::string("p"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), failure);
        EXPECT_TRUE(f.lifecycle->restarts.empty());
        EXPECT_EQ(f.engine->calls, 1);
    }
}

// An engine killed under a request: once the lifecycle has brought a lost engine back the request
// is sent once more; a second loss is told in plain words, never as libcurl's text.
TEST(SelfHealingEngineClient, ARequestTheEngineDiedUnderIsSentOnceMoreAfterTheRestart) {
    const auto lost = EngineFailure::transport("Server returned nothing (no headers, no data)");
    for (const auto& failure : {lost, EngineFailure::notRunning()}) {
        Fixture f;
        f.engine->replies = {failure, std::string("after the restart")};
        const auto result = f.client.transcribe({1, 2}, std::nullopt);
        ASSERT_TRUE(result);
        EXPECT_EQ(result.value(), "after the restart");
        EXPECT_EQ(f.lifecycle->ensures, 2);
        // The lifecycle is told which engine was lost: the one the failed request went to.
        EXPECT_EQ(f.lifecycle->lostEngines, std::vector<EngineLifecycleControlling::Generation>{7});
        EXPECT_TRUE(f.lifecycle->restarts.empty());
    }
    Fixture twice;
    twice.engine->replies = {lost, lost};
    const auto result = twice.client.transcribe({1, 2}, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EngineFailure::Kind::engineStopped);
    EXPECT_EQ(result.error().description(),
              "The speech engine stopped while it was transcribing, and Orvel restarted it — the recording is kept: "
              "choose “Retranscribe Last Recording (to Clipboard)” to try again");
    EXPECT_EQ(twice.engine->calls, 2);
    // No engine came back: the retry is not sent.
    Fixture gone;
    // The first ask finds an engine and the replacement fails, so the result is unavailable rather
    // than engineStopped, which is the answer when a retry was sent and lost as well.
    gone.lifecycle->running = {true, false};
    gone.engine->replies = {lost};
    EXPECT_EQ(gone.client.transcribe({}, std::nullopt).error().kind, EngineFailure::Kind::unavailable);
    EXPECT_EQ(gone.engine->calls, 1);
}

// The lifecycle's own account of a failed start is for the log: the user reads what to do.
TEST(SelfHealingEngineClient, AnUnavailableEngineIsWordedByTheLifecycleState) {
    const std::string kCouldNotStart =
        "The speech engine could not start — quit and reopen Orvel; if it fails again, Export Diagnostics in "
        "Settings → General saves the details";
    struct Case {
        EngineState state;
        std::string message;
    };
    // User IDs in the message come from the list passed with the state, not from its text: the
    // third case names 1001 and 1002 though its text has no numbers. The failures without IDs
    // share the general wording, whatever their text says.
    const Case cases[] = {
        {EngineState::failed("No available port among candidates [8765]"), kCouldNotStart},
        {EngineState::failed("No available port among candidates [8765] -- held by another account: uid 1001 on [8765]",
                             {1001}),
         "The speech engine could not start — another account on this computer (user ID 1001) is using the ports it "
         "needs; quit and reopen Orvel once that account has freed them"},
        {EngineState::failed("two accounts", {1001, 1002}),
         "The speech engine could not start — another account on this computer (user ID 1001, 1002) is using the ports "
         "it needs; quit and reopen Orvel once that account has freed them"},
        {EngineState::failed("Engine sidecar exited repeatedly; exhausted 3 restart attempts this session"),
         kCouldNotStart},
        {EngineState::stalled(8765), "The engine is running but not responding right now — try again in a moment"},
        {EngineState::stopped(), "The engine isn't answering — quit and reopen Orvel"},
        {EngineState::starting(), "The engine isn't answering — quit and reopen Orvel"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.lifecycle->running = {false};
        f.lifecycle->state = c.state;
        const auto result = f.client.complete("s", "u");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, EngineFailure::Kind::unavailable);
        EXPECT_EQ(result.error().description(), c.message);
        EXPECT_EQ(f.engine->calls, 0);
    }
    // No engine after the forced restart: the retry is not sent.
    Fixture f;
    // The true lets the request go out and stall; after the forced restart the false stops the
    // retry, and the message is worded from the state rather than from the stall.
    f.lifecycle->running = {true, false};
    f.lifecycle->state =
        EngineState::failed("Engine did not answer its health check before the startup timeout elapsed");
    f.engine->replies = {EngineFailure::workerStall("_decode", 45)};
    const auto result = f.client.transcribe({}, std::nullopt);
    EXPECT_EQ(result.error().description(), kCouldNotStart);
    EXPECT_EQ(f.engine->calls, 1);

    // A refusal from the lifecycle settles the answer, so the engine itself is not asked.
    Fixture availability;
    availability.lifecycle->running = {false};
    EXPECT_FALSE(availability.client.isAvailable());
    EXPECT_EQ(availability.engine->asked, 0);
}

}  // namespace
}  // namespace orvel::engineclient
