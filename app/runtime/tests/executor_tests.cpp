// Ordering guarantees of the main loop and the manual executor, and cancellation.
#include "app/runtime/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;

// A hop made inside a running task goes to the back of the queue. "b" was posted before "a" ran,
// so it comes ahead of the hop.
TEST(ManualExecutorTest, PostedTasksRunInOrderAndNeverInline) {
    ManualExecutor executor;
    std::vector<std::string> log;
    executor.post([&] {
        log.push_back("a");
        executor.hop([&] { log.push_back("hop from a"); });
        log.push_back("a after hop");
    });
    executor.post([&] { log.push_back("b"); });
    EXPECT_TRUE(log.empty()) << "nothing runs before the executor turns";
    // The count includes the hop queued during the run: a, b and the hop make 3.
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "a after hop", "b", "hop from a"}));
}

TEST(ManualExecutorTest, DelayedTasksFireAtTheirOwnTimeInDueThenPostingOrder) {
    ManualExecutor executor;
    const SteadyTime start = executor.clock().steadyNow();
    std::vector<std::pair<std::string, double>> fired;
    auto record = [&](std::string name) {
        // The name is copied into the task because the parameter is gone once record returns; the
        // rest is referred to and lives as long as the test.
        return [&, name] { fired.emplace_back(name, Seconds(executor.clock().steadyNow() - start).count()); };
    };
    executor.postAfter(Seconds(1.5), record("late"));
    executor.postAfter(Seconds(0.22), record("first-at-0.22"));
    executor.postAfter(Seconds(0.22), record("second-at-0.22"));
    executor.postAfter(Seconds(300.0), record("after-300"));

    // Stops 0.01 s short of the first due time. The next step adds 1.29 s and lands on 1.5 s,
    // where a task due at exactly that time must run.
    executor.advance(Seconds(0.21));
    EXPECT_TRUE(fired.empty());
    executor.advance(Seconds(1.29));  // now exactly 1.5 s
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0].first, "first-at-0.22");
    EXPECT_EQ(fired[1].first, "second-at-0.22");
    EXPECT_EQ(fired[2].first, "late");
    EXPECT_NEAR(fired[0].second, 0.22, 1e-9) << "the clock stops at each task's due time";
    EXPECT_NEAR(fired[2].second, 1.5, 1e-9);
    EXPECT_EQ(executor.pendingDelayedCount(), 1u);
    // 1.5 s and 298.5 s make the 300 s at which the last task is due.
    executor.advance(Seconds(298.5));
    EXPECT_EQ(fired.back().first, "after-300");
    EXPECT_NEAR(Seconds(executor.clock().steadyNow() - start).count(), 300.0, 1e-9);
}

TEST(ManualExecutorTest, TimersSetByTimersFireWithinTheSameAdvance) {
    ManualExecutor executor;
    int ticks = 0;
    // Held in a named std::function so that the body can post itself again.
    std::function<void()> tick = [&] {
        ++ticks;
        executor.postAfter(1s, tick);
    };
    executor.postAfter(1s, tick);
    // Ticks fall due at 1, 2 and so on up to 10 s. The one due exactly at the end still runs, and
    // the one it sets for 11 s does not.
    executor.advance(Seconds(10.0));
    EXPECT_EQ(ticks, 10);
}

TEST(ManualExecutorTest, CancelledTimerNeverRuns) {
    ManualExecutor executor;
    bool ran = false;
    auto handle = executor.postAfter(2s, [&] { ran = true; });
    // Due one second before the timer it cancels, so the cancellation comes from a task within the
    // same advance.
    executor.postAfter(1s, [&] { handle.cancel(); });
    executor.advance(Seconds(5.0));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_EQ(executor.pendingDelayedCount(), 0u);
    handle.cancel();  // twice is harmless
}

TEST(ManualExecutorTest, ZeroDelayRunsOnRunUntilIdleAndPostsFromOtherThreadsAreKept) {
    ManualExecutor executor;
    std::atomic<int> count{0};
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) executor.post([&] { ++count; });
    });
    // Joined before the executor turns, so all 100 posts are queued by then. The delayed task
    // needs no advance, since a delay of zero is already due, and makes the count 101.
    other.join();
    executor.postAfter(0s, [&] { ++count; });
    executor.runUntilIdle();
    EXPECT_EQ(count.load(), 101);
}

// Posts may arrive before run() starts or while it runs; neither may lose or reorder them. The
// quit is posted last by the same thread, so the 200 numbers run ahead of it.
TEST(MainLoopTest, RunsPostsFromOtherThreadsInOrderAndQuitsWithItsCode) {
    MainLoop loop;
    std::vector<int> seen;
    std::thread producer([&] {
        for (int i = 0; i < 200; ++i) loop.post([&seen, i] { seen.push_back(i); });
        loop.post([&] {
            EXPECT_TRUE(loop.isCurrent());
            loop.quit(7);
        });
    });
    EXPECT_EQ(loop.run(), 7);
    producer.join();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
    // The loop still belongs to this thread after run() has returned.
    EXPECT_TRUE(loop.isCurrent());
}

TEST(MainLoopTest, DelayedTasksRunInDueOrderAndCancelledOnesNever) {
    MainLoop loop;
    std::vector<std::string> log;
    loop.postAfter(20ms, [&] { log.push_back("20ms"); });
    loop.postAfter(5ms, [&] { log.push_back("5ms"); });
    // Due between the 5 ms and 20 ms tasks and well before the quit at 30 ms, so it would show in
    // the log if cancelling failed.
    auto cancelled = loop.postAfter(10ms, [&] { log.push_back("cancelled"); });
    cancelled.cancel();
    loop.post([&] { log.push_back("now"); });
    loop.postAfter(30ms, [&] { loop.quit(0); });
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"now", "5ms", "20ms"}));
}

// The host that owns the wakeup goes away by replacing it: a post from another thread that is in
// the middle of waking it must finish first, or it would call into a freed host.
TEST(MainLoopTest, ReplacingTheWakeupWaitsForAWakeupUnderWay) {
    MainLoop loop;
    // The first promise tells that the wakeup has begun, the second holds it there. A promise can
    // be set only once, so a second call of this wakeup would throw.
    std::promise<void> entered, release;
    // A shared future can be copied along with the wakeup, which a plain future cannot.
    auto released = release.get_future().share();
    std::atomic<bool> hostGone{false}, calledAfterGone{false};
    loop.setWakeup([&, released] {
        if (hostGone) calledAfterGone = true;
        entered.set_value();
        released.wait();
    });
    std::thread poster([&] { loop.post([] {}); });
    // The replacement must not start before the wakeup is under way, or it would have nothing to
    // wait for.
    entered.get_future().wait();
    // Runs on its own thread because setWakeup blocks until the wakeup ends, and this thread has
    // to stay free to release it.
    auto replaced = std::async(std::launch::async, [&] {
        loop.setWakeup({});
        hostGone = true;
    });
    EXPECT_EQ(replaced.wait_for(50ms), std::future_status::timeout) << "replaced while the wakeup still ran";
    release.set_value();
    replaced.get();
    poster.join();
    // With the wakeup replaced by an empty one, a post must still work and must not reach the old
    // one.
    loop.post([] {});
    EXPECT_FALSE(calledAfterGone);
}

// One call runs only what was queued when it began. A task posted from inside calls the wakeup
// again, which is how the host learns that another call is needed.
TEST(MainLoopTest, RunDueTasksLeavesWorkPostedMeanwhileForTheNextCallAndWakesTheHost) {
    MainLoop loop;
    int wakeups = 0;
    loop.setWakeup([&] { ++wakeups; });
    std::vector<std::string> log;
    loop.post([&] {
        log.push_back("first");
        loop.post([&] { log.push_back("posted by first"); });
    });
    EXPECT_EQ(wakeups, 1);
    loop.runDueTasks();
    EXPECT_EQ(log, (std::vector<std::string>{"first"}));
    EXPECT_EQ(wakeups, 2);
    loop.runDueTasks();
    EXPECT_EQ(log, (std::vector<std::string>{"first", "posted by first"}));

    SteadyTime deadline;
    // With no delayed task there is no deadline, and the variable is not read until a call returns
    // true.
    EXPECT_FALSE(loop.nextDeadline(deadline));
    loop.postAfter(Seconds(300.0), [] {});
    ASSERT_TRUE(loop.nextDeadline(deadline));
    // One second less than the delay, to allow for the time that passes between posting and this
    // check.
    EXPECT_GT(deadline, std::chrono::steady_clock::now() + 299s);
}

TEST(CancellationTokenTest, ObserversRunOnceOnCancelOrAtOnceWhenLate) {
    CancellationToken token;
    int early = 0;
    int late = 0;
    token.onCancel([&] { ++early; });
    EXPECT_FALSE(token.isCancelled());
    CancellationToken copy = token;  // copies share the flag
    // Cancelling through the copy runs the observer registered on the original; the second cancel
    // finds the flag set and does not run it again.
    copy.cancel();
    token.cancel();
    EXPECT_TRUE(token.isCancelled());
    EXPECT_EQ(early, 1);
    // Registered after the cancel, so it runs inside onCancel itself, with no further cancel to
    // set it off.
    token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(ManualClockTest, WallClockCanBeSetBackWhileSteadyTimeOnlyMovesForward) {
    ManualClock clock;
    const WallTime wall = clock.now();
    const SteadyTime steady = clock.steadyNow();
    clock.setNow(wall - std::chrono::hours(1));
    EXPECT_EQ(clock.now(), wall - std::chrono::hours(1));
    EXPECT_EQ(clock.steadyNow(), steady);
    // A negative step is ignored by both times: the wall clock ends at one hour back plus 5 s, not
    // at one hour back.
    clock.advance(-5s);
    EXPECT_EQ(clock.steadyNow(), steady);
    clock.advance(5s);
    EXPECT_EQ(clock.steadyNow(), steady + 5s);
    EXPECT_EQ(clock.now(), wall - std::chrono::hours(1) + 5s);
}

}  // namespace
}  // namespace orvel::runtime
