#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/audio/system_input_idle.h"
#include "app/audio/user_input_monitor.h"
#include "app/runtime/linux/own_synthetic_keys.h"

namespace orvel {
namespace {

struct FakeEvents : GlobalInputEvents {
    static inline int live = 0;
    std::function<void(bool)> onEvent;
    bool refuse = false;
    std::function<void(bool)>* exposed = nullptr;
    bool start(std::function<void(bool)> callback) override {
        if (refuse) return false;
        onEvent = std::move(callback);
        if (exposed) *exposed = onEvent;
        ++live;
        return true;
    }
    void stop() override {
        if (onEvent) --live;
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
    EXPECT_EQ(FakeEvents::live, 1);  // restarting leaves exactly one monitor
    deliver(true);
    EXPECT_EQ(stamped, 0);
    deliver(false);
    EXPECT_EQ(stamped, 1);
    monitor.stop();
    EXPECT_EQ(FakeEvents::live, 0);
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
    EXPECT_TRUE(std::isinf(SystemInputIdle::seconds([] { return std::optional<double>(); })));
    EXPECT_EQ(SystemInputIdle::seconds([] { return std::optional<double>(2.5); }), 2.5);
}

TEST(X11InputTest, XTestKeysCountAsTheUsersUnlessTheApplicationPostedThem) {
    if (std::getenv("ORVEL_TEST_DESKTOP") == nullptr) GTEST_SKIP() << "needs an X server: run inside scripts/test-desktop";
    ASSERT_EQ(std::system("xdotool mousemove 20 20 mousemove 40 40"), 0);
    EXPECT_LT(SystemInputIdle::seconds(), 5.0);

    std::mutex mutex;
    std::vector<bool> seen;
    auto events = GlobalInputEvents::makeLive();
    ASSERT_TRUE(events->start([&](bool synthetic) {
        std::lock_guard guard(mutex);
        seen.push_back(synthetic);
    }));
    auto typeAndCollect = [&] {
        {
            std::lock_guard guard(mutex);
            seen.clear();
        }
        EXPECT_EQ(std::system("xdotool key a"), 0);
        for (int i = 0; i < 250; ++i) {  // waiting for the X server, not a rule
            {
                std::lock_guard guard(mutex);
                if (!seen.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::lock_guard guard(mutex);
        return seen;
    };
    // xdotool types through XTest, like VNC and on-screen keyboards: the user's key.
    const auto users = typeAndCollect();
    ASSERT_FALSE(users.empty());
    for (bool synthetic : users) EXPECT_FALSE(synthetic);
    // The same key code just posted by the application itself: its own.
    for (unsigned code = 8; code < 256; ++code) OwnSyntheticKeys::shared().notePosted(code);
    const auto own = typeAndCollect();
    ASSERT_FALSE(own.empty());
    for (bool synthetic : own) EXPECT_TRUE(synthetic);
    events->stop();
}

}  // namespace
}  // namespace orvel
