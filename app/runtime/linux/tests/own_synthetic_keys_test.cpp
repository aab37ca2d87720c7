#include <gtest/gtest.h>

#include "app/runtime/linux/own_synthetic_keys.h"

namespace orvel::runtime {
namespace {

using namespace std::chrono_literals;

TEST(OwnSyntheticKeys, AKeyIsOwnForHalfASecondAfterItWasPostedAndOnlyThatKey) {
    OwnSyntheticKeys keys;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_FALSE(keys.isOwn(37, t));
    keys.notePosted(37, t);
    EXPECT_TRUE(keys.isOwn(37, t));
    EXPECT_TRUE(keys.isOwn(37, t + 500ms));
    EXPECT_FALSE(keys.isOwn(37, t + 501ms));
    EXPECT_FALSE(keys.isOwn(55, t + 10ms));
    EXPECT_FALSE(keys.isOwn(37, t - 1ms));  // seen before it was posted: not ours
    keys.notePosted(37, t + 2s);            // posted again: a fresh window
    EXPECT_TRUE(keys.isOwn(37, t + 2s + 400ms));
}

// The recording key lifted and pressed again around a paste, then released by the user 100 ms
// later: the user's release is the user's, for every reader.
TEST(OwnSyntheticKeys, EachPostedEventIsClaimedOncePerReaderAndInItsDirection) {
    OwnSyntheticKeys keys;
    const auto t = std::chrono::steady_clock::now();
    keys.notePosted(108, false, t);
    keys.notePosted(108, true, t + 30ms);
    OwnSyntheticKeys::Reader hotkey(keys), idleWatch(keys);
    EXPECT_TRUE(hotkey.claim(108, false, t + 1ms));
    EXPECT_TRUE(hotkey.claim(108, true, t + 31ms));
    EXPECT_FALSE(hotkey.claim(108, false, t + 130ms)) << "the user's release taken for the application's";
    EXPECT_FALSE(hotkey.claim(50, true, t + 31ms));
    // Another reader sees the same events: each claims them for itself.
    EXPECT_TRUE(idleWatch.claim(108, true, t + 40ms));
    EXPECT_FALSE(idleWatch.claim(108, true, t + 41ms));
    // Too late to be the posted one.
    keys.notePosted(108, false, t + 1s);
    EXPECT_FALSE(hotkey.claim(108, false, t + 1s + 501ms));
}

TEST(OwnSyntheticKeys, TheUsersReleasesAreKeptByKey) {
    OwnSyntheticKeys keys;
    const auto t = std::chrono::steady_clock::now();
    EXPECT_FALSE(keys.userReleasedSince(108, t));
    keys.noteUserReleased(108, t + 10ms);
    EXPECT_TRUE(keys.userReleasedSince(108, t));
    EXPECT_FALSE(keys.userReleasedSince(108, t + 11ms));
    EXPECT_FALSE(keys.userReleasedSince(50, t));
}

}  // namespace
}  // namespace orvel::runtime
