// The idle-eviction loop, its memory line and the stall watchdog, on the manual clock.
#include <gtest/gtest.h>

#include "engine/service/background_loops.h"
#include "engine/service/tests/engine_harness.h"

namespace orvel::engine::service {
namespace {

using testing::EngineHarness;

TEST(MemorySampleLine, BeforeAndAfterModelsLoad) {
    EngineHarness h;
    BackgroundLoops loops(h.core, h.speech, h.polish, h.probes);
    // The whole line is compared, so this also shows that the active, cache and peak fields are
    // absent while no model is loaded. After the load only their labels are checked, not their
    // figures.
    EXPECT_EQ(loops.memorySampleLine(),
              "orvel-mem: rss_mb=412 asr=- window=infs polish=- window=7200s decodes=0 disconnects=0");

    ASSERT_TRUE(h.speech.loadAsr());
    // These probe values shorten the polish window from 7200 s to 300 s, while the recogniser's
    // stays infinite. The missing rss reading must come out as "none".
    h.probes.set(20, 0);
    h.probes.rssMb.reset();
    const std::string line = loops.memorySampleLine();
    EXPECT_TRUE(line.starts_with("orvel-mem: rss_mb=none active_mb=")) << line;
    EXPECT_NE(line.find(" cache_mb="), std::string::npos);
    EXPECT_NE(line.find(" peak_mb="), std::string::npos);
    EXPECT_TRUE(line.ends_with(" asr=loaded window=infs polish=- window=300s decodes=0 disconnects=0")) << line;
}

TEST(EvictionLoop, PollsEveryMinuteWritesEveryFifthAndSurvivesAFailedPoll) {
    EngineHarness h;
    ASSERT_TRUE(h.polish.loadPolish());
    BackgroundLoops loops(h.core, h.speech, h.polish, h.probes);
    loops.start();
    // Each of the two loops has begun its first sleep. Advancing the clock before a loop sleeps
    // could cost it a wake-up, so every step below waits for two more sleeps: after poll 3 the
    // total is 8.
    ASSERT_TRUE(h.clock.waitForSleepsStarted(2));
    h.probes.rssFailures = 1;  // the 5th poll's memory line breaks
    for (int poll = 1; poll <= 10; ++poll) {
        h.clock.advance(60.0);
        // Both loops woke (the watchdog too) and are asleep again.
        ASSERT_TRUE(h.clock.waitForSleepsStarted(2 + 2 * static_cast<std::size_t>(poll))) << poll;
        // The prefix matches both the memory line and the failure line, so neither may appear
        // before the 5th poll.
        if (poll == 4) {
            EXPECT_EQ(h.log.count("orvel-mem:"), 0);
        }
    }
    loops.stop();
    EXPECT_EQ(h.log.count("orvel-mem: eviction poll failed: rss probe broke"), 1);
    EXPECT_EQ(h.log.count("orvel-mem: rss_mb="), 1);  // the 10th poll, after the failure
    // 600 s without use, no pressure: the polish model stays (its window is 7200 s).
    EXPECT_TRUE(h.core.state.read([](const EngineStateFields& s) { return s.polish != nullptr; }));

    h.probes.set(20, 0);  // under pressure the window is 300 s
    // The loops are stopped, so this direct call is the only poll running. The model's 600 s of
    // idleness now exceeds its 300 s window, though the clock has not moved.
    loops.evictionPoll(11, {});
    EXPECT_FALSE(h.core.state.read([](const EngineStateFields& s) { return s.polish != nullptr; }));
}

TEST(StallWatchdog, ReportsALongJobAndAStuckLoad) {
    EngineHarness h;
    BackgroundLoops loops(h.core, h.speech, h.polish, h.probes);
    // The hold keeps the worker inside the load while the clock is moved by hand, which makes the
    // job's age exact at every poll.
    testing::StageHold hold("load");
    h.tones->onStage = hold.hook();
    loops.watchdogPoll();
    EXPECT_TRUE(h.log.lines().empty());  // idle worker

    auto job = h.core.worker.submit("_warm_asr", [&] { return h.speech.loadAsr().ok(); });
    ASSERT_TRUE(hold.waitEntered());
    // Just under the 45 s at which a busy worker is reported.
    h.clock.advance(44.9);
    loops.watchdogPoll();
    EXPECT_EQ(h.log.count("orvel-stall"), 0);
    // The age is now 54.9 s, printed rounded as 55s. The load's own limit of 60 s is not reached
    // yet.
    h.clock.advance(10.0);
    loops.watchdogPoll();
    EXPECT_EQ(
        h.log.lines().back(),
        "orvel-stall: decode worker busy 55s on _warm_asr \u2014 likely swap-thrash or a hung op; the shell should "
        "force a respawn");
    h.clock.advance(5.1);  // the load has run 60.0 s
    loops.watchdogPoll();
    const auto lines = h.log.lines();
    ASSERT_GE(lines.size(), 3u);
    // One poll writes the load's line first and the worker's line after it, hence the last but
    // one.
    EXPECT_EQ(lines[lines.size() - 2],
              "orvel-stall: asr load stuck 60s \u2014 decode worker blocked; the shell should force a respawn");
    EXPECT_TRUE(lines.back().starts_with("orvel-stall: decode worker busy 60s on _warm_asr"));
    // The hold must go before the job is waited for, or the worker would never finish and get()
    // would block.
    hold.release();
    EXPECT_TRUE(job.get());
    const std::size_t before = h.log.lines().size();
    loops.watchdogPoll();
    EXPECT_EQ(h.log.lines().size(), before);  // nothing once the job ended
}

TEST(StallWatchdog, ExactlyFortyFiveSecondsIsReported) {
    EngineHarness h;
    BackgroundLoops loops(h.core, h.speech, h.polish, h.probes);
    testing::StageHold hold("transcribe");
    h.tones->onStage = hold.hook();
    // The hold is at the transcription, after the load, so only the busy worker can be reported
    // here.
    auto job = h.core.worker.submit("_decode", [&] { return h.speech.warmAsr().has_value(); });
    ASSERT_TRUE(hold.waitEntered());
    // The limit itself counts as a stall: 44.9 s is silent in the test above, 45.0 s is not.
    h.clock.advance(45.0);
    loops.watchdogPoll();
    EXPECT_EQ(h.log.count("orvel-stall: decode worker busy 45s on _decode"), 1);
    hold.release();
    job.get();
}

// An import's decode may take as long as its recording: the line comes only once it has run that long.
TEST(StallWatchdog, AWholeFileDecodeIsJudgedByTheLengthOfItsRecording) {
    EngineHarness h;
    BackgroundLoops loops(h.core, h.speech, h.polish, h.probes);
    testing::StageHold hold("transcribe");
    h.tones->onStage = hold.hook();
    auto job = h.core.worker.submit(
        "_decode", [&] { return h.speech.warmAsr().has_value(); }, 120.0, JobFor::user);
    ASSERT_TRUE(hold.waitEntered());
    // Other jobs are reported from 45 s, so silence at 119 s shows that the 120 s recording length
    // given at submit has become the limit. Again the limit itself is reported.
    h.clock.advance(119.0);
    loops.watchdogPoll();
    EXPECT_EQ(h.log.count("orvel-stall"), 0);
    h.clock.advance(1.0);
    loops.watchdogPoll();
    EXPECT_EQ(h.log.count("orvel-stall: decode worker busy 120s on _decode"), 1);
    hold.release();
    job.get();
}

}  // namespace
}  // namespace orvel::engine::service

namespace orvel::engine::service {
namespace {

TEST(StallWatchdog, AFailedPollIsLoggedAndTheWatchdogGoesOn) {
    testing::EngineHarness h;
    testing::StageHold hold("load");
    h.tones->onStage = hold.hook();
    // Makes the write of the busy line throw, so the failure arises inside the watchdog's own
    // poll.
    h.log.failNext = "orvel-stall: decode worker busy";
    auto job = h.core.worker.submit("_decode", [&] { return h.speech.loadAsr().ok(); });
    ASSERT_TRUE(hold.waitEntered());
    BackgroundLoops loops(h.core, h.speech, h.polish, h.probes);
    // Sleeps are counted from here, so the waits below do not depend on any begun earlier.
    const std::size_t sleeps = h.clock.sleepsStarted();
    loops.start();
    ASSERT_TRUE(h.clock.waitForSleepsStarted(sleeps + 2));
    h.clock.advance(50.0);  // the watchdog's first poll sees a 50 s job; its line fails to write
    // 50 s wakes only the watchdog, as the eviction loop sleeps for 60 s, so one more sleep is
    // expected rather than two. That sleep starts after the failed poll, so its log line is
    // already written.
    ASSERT_TRUE(h.clock.waitForSleepsStarted(sleeps + 3));
    EXPECT_EQ(h.log.count("orvel-stall: watchdog poll failed: log write failed"), 1);
    h.clock.advance(10.0);
    // Now both loops wake, so the test waits for the line itself. Its arrival proves that the
    // watchdog outlived the failed poll.
    ASSERT_TRUE(h.log.wait_for("orvel-stall: decode worker busy 60s on _decode"));
    loops.stop();
    hold.release();
    job.get();
}

}  // namespace
}  // namespace orvel::engine::service
