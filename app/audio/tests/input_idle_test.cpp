/*
 * Checks that the monitor records only the user's own input and that the idle query copes with
 * having no answer. A fake event source copies out the callback it was started with, so the test
 * can deliver events by hand.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/audio/system_input_idle.h"
#include "app/audio/user_input_monitor.h"

namespace orvel::audio {
namespace {

struct FakeEvents : GlobalInputEvents {
    // Shared by all instances, because the monitor asks for a new source at each start.
    static inline int alive = 0;
    std::function<void(bool)> onEvent;
    bool refuse = false;
    std::function<void(bool)>* exposed = nullptr;
    bool start(std::function<void(bool)> callback) override {
        if (refuse) return false;
        onEvent = std::move(callback);
        if (exposed) *exposed = onEvent;
        ++alive;
        return true;
    }
    void stop() override {
        // Only a source holding a callback is counted down, so a repeated stop or a refused start
        // leaves the count right.
        if (onEvent) --alive;
        onEvent = nullptr;
    }
};

TEST(UserInputMonitorTest, StampsUserInputButNotTheApplicationsOwnKeystrokes) {
    std::function<void(bool)> deliver;
    int stamped = 0;
    UserInputMonitor monitor(
        [&] {
            auto events = std::make_unique<FakeEvents>();
            events->exposed = &deliver;
            return events;
        },
        [&] { ++stamped; });
    monitor.start();
    monitor.start();
    EXPECT_EQ(FakeEvents::alive, 1);  // restarting leaves exactly one monitor
    // True marks a synthetic keystroke, which must not be stamped.
    deliver(true);
    EXPECT_EQ(stamped, 0);
    deliver(false);
    EXPECT_EQ(stamped, 1);
    monitor.stop();
    EXPECT_EQ(FakeEvents::alive, 0);
    EXPECT_FALSE(monitor.isInstalled());
}

TEST(UserInputMonitorTest, AMonitorThatCannotBeInstalledLeavesNone) {
    UserInputMonitor monitor(
        [] {
            auto events = std::make_unique<FakeEvents>();
            events->refuse = true;
            return events;
        },
        [] {});
    monitor.start();
    EXPECT_FALSE(monitor.isInstalled());
}

TEST(SystemInputIdleTest, NothingToAskMeansIdleForever) {
    // An empty answer becomes infinity, which exceeds any finite idle threshold.
    EXPECT_TRUE(std::isinf(SystemInputIdle::seconds([] { return std::optional<double>(); })));
    EXPECT_EQ(SystemInputIdle::seconds([] { return std::optional<double>(2.5); }), 2.5);
}

}  // namespace
}  // namespace orvel::audio
