#include <gtest/gtest.h>

#include "app/shared/own_synthetic_keys.h"

namespace orvel {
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
    keys.notePosted(37, t + 2s);             // posted again: a fresh window
    EXPECT_TRUE(keys.isOwn(37, t + 2s + 400ms));
}

}  // namespace
}  // namespace orvel
