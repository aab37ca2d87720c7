/*
 * Checks how a capture gets started: one attempt with its fallback to the system default, the
 * reuse of a kept engine, the gate in front of the tap, and the race between a slow primary start
 * and a fallback. The fake engines record their calls, so the tests can compare the order of
 * steps. In the race nothing moves by itself: a start finishes when the test runs the start queue,
 * and its result reaches the completion only after the main executor has had a turn.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/audio/deferred_capture_start.h"
#include "testsupport/fake_audio.h"

namespace orvel::audio {
namespace {

using testsupport::FakeCaptureEngine;
using testsupport::FakeEngineFactory;
using testsupport::ManualStartRunQueue;

// The log lines expected below quote the domain and code as "PulseAudio 16", and failures are
// compared with this value as a whole.
const AudioError kBusy{"PulseAudio", 16, "busy"};

struct CaptureStartTest : ::testing::Test {
    FakeEngineFactory factory;
    std::vector<std::string> log;
    int tapBlocksMade = 0;
    // Each attempt asks for a fresh engine, so a test scripts them in the order of use: the chosen
    // device first, then the default.
    CaptureStart::MakeEngine makeEngine = [this] { return factory.next(); };
    CaptureStart::MakeTapBlock makeTapBlock = [this](const AudioFormat&) {
        ++tapBlocksMade;
        return TapBlock([](const PcmBufferView&, AudioTime) {});
    };
    CaptureStart::Log logLine = [this](const std::string& line) { log.push_back(line); };
};

TEST_F(CaptureStartTest, AttemptRoutesTheChosenDeviceAndGoesOnWhenTheRouteIsRefused) {
    auto engine = factory.script("chosen");
    engine->acceptRoute = false;
    auto outcome = CaptureStart::begin(7, makeEngine, makeTapBlock, logLine, [] { return true; });
    ASSERT_TRUE(std::holds_alternative<CaptureStart::Started>(outcome));
    const auto& started = std::get<CaptureStart::Started>(outcome);
    // routeAccepted is an optional bool: false means the route was asked for and refused, empty
    // means none was tried. EXPECT_FALSE would only tell whether it holds a value.
    EXPECT_EQ(started.routeAccepted, false);
    EXPECT_FALSE(started.fellBackFrom);
    // The device is routed before the tap is installed, and a refused route does not stop the
    // remaining steps.
    EXPECT_EQ(engine->calls, (std::vector<std::string>{"route 7", "install", "prepare", "start"}));
    EXPECT_EQ(log, (std::vector<std::string>{"capture: input device 7 requested (accepted: false)"}));
}

TEST_F(CaptureStartTest, FailedDeviceFallsBackToTheSystemDefaultReportingTheFirstError) {
    auto chosen = factory.script("chosen");
    chosen->startResults = {kBusy};
    auto fallback = factory.script("default");
    auto outcome = CaptureStart::begin(7, makeEngine, makeTapBlock, logLine, [] { return true; });
    ASSERT_TRUE(std::holds_alternative<CaptureStart::Started>(outcome));
    EXPECT_EQ(std::get<CaptureStart::Started>(outcome).fellBackFrom, 7u);
    EXPECT_EQ(chosen->calls.back(), "remove");  // stopped and untapped after its failed start
    // Three calls are install, prepare and start. The missing route is what leaves this engine on
    // the system default.
    EXPECT_TRUE(fallback->calls.size() == 3 && fallback->calls[0] == "install");  // never routed
    EXPECT_EQ(log.back(), "capture: input device 7 could not be started (PulseAudio 16); trying the system default");

    // Both fail: the chosen device's error is the one reported.
    factory.script("chosen")->startResults = {kBusy};
    factory.script("default")->startResults = {AudioError{"PulseAudio", 99, "other"}};
    outcome = CaptureStart::begin(7, makeEngine, makeTapBlock, logLine, [] { return true; });
    ASSERT_TRUE(std::holds_alternative<CaptureStart::Failure>(outcome));
    EXPECT_EQ(std::get<CaptureStart::Failure>(outcome).triedDevice, 7u);
    // The reported error is 16 from device 7, not the 99 that came last.
    EXPECT_EQ(std::get<CaptureStart::Failure>(outcome).underlying, kBusy);
}

TEST_F(CaptureStartTest, NoOwnFallbackWithoutADeviceOrWhenSuperseded) {
    factory.script("default")->startResults = {kBusy};
    auto outcome = CaptureStart::begin(std::nullopt, makeEngine, makeTapBlock, logLine, [] { return true; });
    ASSERT_TRUE(std::holds_alternative<CaptureStart::Failure>(outcome));
    EXPECT_FALSE(std::get<CaptureStart::Failure>(outcome).triedDevice);
    // Without a device the first attempt already used the system default, so trying that again
    // would be pointless.
    EXPECT_EQ(factory.made.size(), 1u);

    factory.script("chosen")->startResults = {kBusy};
    // The last argument tells whether the start is still wanted. Answering false keeps the failed
    // device from getting a fallback: one more engine is made, two in total, instead of two more.
    outcome = CaptureStart::begin(7, makeEngine, makeTapBlock, logLine, [] { return false; });
    ASSERT_TRUE(std::holds_alternative<CaptureStart::Failure>(outcome));
    EXPECT_EQ(factory.made.size(), 2u);

    auto noFormat = factory.script("no format");
    // An engine that reports no input format fails with an error of its own.
    noFormat->format = std::nullopt;
    outcome = CaptureStart::begin(std::nullopt, makeEngine, makeTapBlock, logLine, [] { return true; });
    EXPECT_EQ(std::get<CaptureStart::Failure>(outcome).underlying,
              toAudioError(CaptureStartError::noUsableInputFormat));
}

TEST_F(CaptureStartTest, KeptEngineIsRestartedOnlyForTheSameKey) {
    auto kept = std::make_shared<FakeCaptureEngine>();
    EngineReuse reuse{kept, EngineReuse::Key{7, true}};
    EXPECT_FALSE(reuse.startOnKeptEngine(7, false, makeTapBlock, logLine));  // pinned differs: dropped
    EXPECT_TRUE(reuse.isEmpty());
    EXPECT_TRUE(kept->calls.empty());

    // The kept engine has to be put back before each try, because the attempt empties the holder
    // whether the key matches or not.
    reuse = EngineReuse{kept, EngineReuse::Key{7, true}};
    auto started = reuse.startOnKeptEngine(7, true, makeTapBlock, logLine);
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->reused);
    // The kept engine is not routed again, as its recorded calls show, so this is empty rather
    // than true or false.
    EXPECT_FALSE(started->routeAccepted);
    EXPECT_EQ(kept->calls, (std::vector<std::string>{"install", "prepare", "start"}));
    EXPECT_TRUE(reuse.isEmpty());

    kept->startResults = {kBusy};
    reuse = EngineReuse{kept, EngineReuse::Key{7, true}};
    // A failed restart is not reported as a capture failure: the result is empty and the caller is
    // expected to build a new engine.
    EXPECT_FALSE(reuse.startOnKeptEngine(7, true, makeTapBlock, logLine));
    EXPECT_EQ(log.back(),
              "capture: the engine of the last start could not be reused (PulseAudio 16); building a new one");
}

TEST(TapGateTest, ForwardsOnlyWhileOpen) {
    auto gate = std::make_shared<TapGate>();
    int delivered = 0;
    // The block asks the gate on each call, and a new gate is closed. Of the three calls only the
    // middle one gets through.
    auto block = gate->gated([&](const PcmBufferView&, AudioTime) { ++delivered; });
    block({}, 0);
    gate->setOpen(true);
    block({}, 0);
    gate->setOpen(false);
    block({}, 0);
    EXPECT_EQ(delivered, 1);
}

// Device starts run on the application's worker owner, so the quit path's drain waits for them;
// once it has drained (or the owner is gone) no start begins.
TEST(ThreadStartRunQueueTest, StartsRunOnTheOwnersThreadsAndNoneAfterItDrained) {
    auto workers = std::make_shared<runtime::WorkerThreads>();
    ThreadStartRunQueue queue(workers);
    // Atomic because the start runs on a worker thread while the test reads the count.
    std::atomic<int> ran{0};
    queue.async([&ran] { ++ran; });
    // Waits for the queued start, so the count can be read without further synchronisation.
    workers->drain();
    EXPECT_EQ(ran.load(), 1);
    queue.async([&ran] { ++ran; });
    workers.reset();
    queue.async([&ran] { ++ran; });
    EXPECT_EQ(ran.load(), 1);
}

TEST(SlowDeviceMemoryTest, RemembersForThreeHundredSecondsAfterTheMiss) {
    SlowDeviceMemory memory;
    // The limit is inclusive: 1000 + 300 = 1300 still counts and 1300.001 does not. The lookup
    // that finds an entry expired also removes it.
    memory.missedAt[7] = 1000;
    EXPECT_TRUE(memory.isRemembered(7, 1300));
    EXPECT_FALSE(memory.isRemembered(7, 1300.001));
    EXPECT_TRUE(memory.missedAt.empty());
    EXPECT_FALSE(memory.isRemembered(8, 0));
}

// The race, with starts that finish only when the test runs them.
struct DeferredCaptureStartTest : ::testing::Test {
    runtime::ManualExecutor main;
    std::shared_ptr<ManualStartRunQueue> queue = std::make_shared<ManualStartRunQueue>();
    std::shared_ptr<FakeCaptureEngine> primaryEngine = std::make_shared<FakeCaptureEngine>();
    std::shared_ptr<FakeCaptureEngine> fallbackEngine = std::make_shared<FakeCaptureEngine>();
    std::vector<std::shared_ptr<TapGate>> gates;
    std::optional<CaptureStart::Failure> primaryFails;
    std::optional<CaptureStart::Failure> fallbackFails;
    int deadlines = 0;
    int completions = 0;
    std::optional<DeferredCaptureStart::Result> result;

    DeferredCaptureStart::StartClosure closure(std::shared_ptr<FakeCaptureEngine> engine,
                                               std::optional<CaptureStart::Failure>* fails) {
        // The failure is held by pointer and read when the start runs, so a test can set it at any
        // time before that. Gates are recorded in the order the starts run, not the order they
        // were launched, so gates.back() belongs to the latest one run.
        return [this, engine, fails](const std::shared_ptr<TapGate>& gate) -> CaptureStart::Outcome {
            gates.push_back(gate);
            if (*fails) return **fails;
            engine->start();
            return CaptureStart::Started{engine, *engine->format, std::nullopt, false, std::nullopt};
        };
    }
    std::shared_ptr<DeferredCaptureStart> begin(std::optional<double> deadline, bool withFallback = true) {
        auto race = DeferredCaptureStart::create(deadline, queue, main);
        // A null fallback means the race has only its primary start.
        race->begin(
            closure(primaryEngine, &primaryFails), withFallback ? closure(fallbackEngine, &fallbackFails) : nullptr,
            [this] { ++deadlines; },
            [this](DeferredCaptureStart::Result r) {
                ++completions;
                result = std::move(r);
            });
        return race;
    }
    bool primaryWon() const {
        // Dereferences the result, so a test must first assert that a completion has arrived.
        auto* winner = std::get_if<DeferredCaptureStart::Winner>(&*result);
        return winner && winner->primary;
    }
};

TEST_F(DeferredCaptureStartTest, QuickPrimaryWinsAndNoFallbackIsLaunched) {
    auto race = begin(1.5);
    main.advance(runtime::Seconds(0.4));
    queue->run();
    main.runUntilIdle();
    ASSERT_EQ(completions, 1);
    EXPECT_TRUE(primaryWon());
    // The clock is now at 2.4 s, past the 1.5 s deadline. A decided race must neither report it
    // nor queue a fallback.
    main.advance(runtime::Seconds(2));
    EXPECT_EQ(deadlines, 0);
    EXPECT_TRUE(queue->pending.empty());
}

TEST_F(DeferredCaptureStartTest, FallbackThatDeliversFirstWinsAndThePrimaryIsTornDown) {
    auto race = begin(1.5);
    main.advance(runtime::Seconds(1.5));
    EXPECT_EQ(deadlines, 1);
    // Index 0 is the primary, still waiting, and index 1 the fallback launched at the deadline.
    ASSERT_EQ(queue->pending.size(), 2u);
    queue->run(1);  // the fallback delivers first
    main.runUntilIdle();
    const auto fallbackGate = gates.back();
    queue->run(0);  // then the primary: its claim fails
    const auto primaryGate = gates.back();
    // Tearing down the loser may itself be queued, so both queues are emptied before the engine is
    // checked.
    queue->runAll();
    main.runUntilIdle();
    ASSERT_EQ(completions, 1);
    EXPECT_FALSE(primaryWon());
    EXPECT_TRUE(primaryGate->isSuperseded());
    EXPECT_FALSE(primaryGate->isOpen());
    EXPECT_TRUE(fallbackGate->isOpen());
    EXPECT_FALSE(primaryEngine->running);
    EXPECT_EQ(primaryEngine->calls.back(), "remove");
}

TEST_F(DeferredCaptureStartTest, WhenBothFailThePrimarysErrorIsReported) {
    primaryFails = CaptureStart::Failure{7, kBusy};
    fallbackFails = CaptureStart::Failure{std::nullopt, AudioError{"PulseAudio", 3, "x"}};
    auto race = begin(1.5);
    main.advance(runtime::Seconds(1.5));
    // The fallback fails first, so its error is known earlier, but it must not end the race while
    // the primary is still out.
    queue->run(1);
    main.runUntilIdle();
    EXPECT_EQ(completions, 0);  // the primary may still deliver
    queue->run(0);
    main.runUntilIdle();
    ASSERT_EQ(completions, 1);
    auto* failure = std::get_if<CaptureStart::Failure>(&*result);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->underlying, kBusy);
}

TEST_F(DeferredCaptureStartTest, CancelBeforeAnyStartFinishesTearsEveryStartDown) {
    auto race = begin(1.5);
    main.advance(runtime::Seconds(1.5));
    // Both starts are launched but neither has run. They cannot be called back, so each has to be
    // undone once it finishes.
    race->cancel();
    queue->runAll();
    main.runUntilIdle();
    // A second pass, because the turn on the main executor may have queued more teardown.
    queue->runAll();
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(primaryEngine->running);
    EXPECT_FALSE(fallbackEngine->running);
    for (const auto& gate : gates) EXPECT_FALSE(gate->isOpen());
}

TEST_F(DeferredCaptureStartTest, WonStartWhoseHandOffIsPendingAtCancelIsTornDown) {
    auto race = begin(std::nullopt);
    queue->run();  // claimed on the start queue; the hand-off waits for the main executor
    race->cancel();
    // The hand-off gets its turn only now, after the cancel, and must not reach the completion.
    main.runUntilIdle();
    queue->runAll();
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(primaryEngine->running);
    EXPECT_FALSE(gates[0]->isOpen());
}

TEST_F(DeferredCaptureStartTest, DeadlineWithoutFallbackSchedulesNothing) {
    auto race = begin(1.5, false);
    // The deadline's purpose is to launch the fallback; without one no timer is set, so even 3 s
    // later nothing is reported.
    EXPECT_EQ(main.pendingDelayedCount(), 0u);
    main.advance(runtime::Seconds(3));
    EXPECT_EQ(deadlines, 0);
}

}  // namespace
}  // namespace orvel::audio
