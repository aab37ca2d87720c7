// The X server's side of input idleness and the global input watch, on the test desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/audio/linux/system_audio.h"
#include "app/runtime/linux/own_synthetic_keys.h"
#include "testsupport/eventually.h"

namespace orvel::audio {
namespace {

TEST(X11InputTest, XTestKeysCountAsTheUsersUnlessTheApplicationPostedThem) {
    if (std::getenv("ORVEL_TEST_DESKTOP") == nullptr)
        GTEST_SKIP() << "needs an X server: run inside scripts/test-desktop";
    // This test's own record: no key posted by an earlier test counts here.
    const auto ownKeys = std::make_shared<runtime::OwnSyntheticKeys>();
    ASSERT_EQ(std::system("xdotool mousemove 20 20 mousemove 40 40"), 0);
    EXPECT_LT(SystemInputIdle::seconds(SystemAudio::inputIdleProbe()), 5.0);

    std::mutex mutex;
    std::vector<bool> seen;
    auto events = SystemAudio::globalInputEvents(ownKeys);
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
        orvel::testsupport::eventually(
            [&] {
                std::lock_guard guard(mutex);
                return !seen.empty();
            },
            std::chrono::seconds(5));
        std::lock_guard guard(mutex);
        return seen;
    };
    // xdotool types through XTest, like VNC and on-screen keyboards: the user's key.
    const auto users = typeAndCollect();
    ASSERT_FALSE(users.empty());
    for (bool synthetic : users) EXPECT_FALSE(synthetic);
    // The same key code just posted by the application itself: its own.
    for (unsigned code = 8; code < 256; ++code) ownKeys->notePosted(code);
    const auto own = typeAndCollect();
    ASSERT_FALSE(own.empty());
    for (bool synthetic : own) EXPECT_TRUE(synthetic);
    events->stop();
}

}  // namespace
}  // namespace orvel::audio
