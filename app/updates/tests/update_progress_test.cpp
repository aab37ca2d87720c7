// Card states and the monotonic progress bar.
#include <gtest/gtest.h>

#include "app/updates/update_progress_model.h"

namespace orvel::updates {
namespace {

using P = UpdateProgressModel::Progress;
using K = UpdateProgressModel::CardKind;

// Walks one progress model through a whole update, then calls its operations in states where they
// must do nothing. Each step builds on the state left by those before it, so the order of calls is
// part of the test.
TEST(UpdateProgress, FractionsThroughAWholeUpdate) {
    UpdateProgressModel m;
    m.showAvailable("1.2", "1.1");
    EXPECT_EQ(m.progress(), P::hidden());
    m.startDownload();
    EXPECT_EQ(m.progress(), P::determinate(0));
    m.expectedContentLength(0);
    // A length of 0 gives no basis for a fraction, so the bar is indeterminate.
    EXPECT_EQ(m.progress(), P::indeterminate());
    m.expectedContentLength(100);
    m.receivedData(50);
    // The download fills the first 0.95 of the bar: 50 / 100 * 0.95 = 0.475.
    EXPECT_DOUBLE_EQ(m.progress().fraction, 0.475);
    // A larger announced size never moves the bar back.
    m.expectedContentLength(1000);
    // Recomputed from 50 of 1000 bytes, the bar would fall to 0.0475.
    EXPECT_DOUBLE_EQ(m.progress().fraction, 0.475);
    m.moveToPreparing();
    EXPECT_GE(m.progress().fraction, 0.95);
    m.extractionProgress(0.5);
    // Extraction fills the remaining 0.05: 0.95 + 0.5 * 0.05 = 0.975.
    EXPECT_NEAR(m.progress().fraction, 0.975, 1e-9);
    m.extractionProgress(7);
    // An extraction value above 1 is capped.
    EXPECT_DOUBLE_EQ(m.progress().fraction, 1.0);
    m.showAwaitingRelaunch();
    EXPECT_TRUE(m.is(K::awaitingRelaunch));
    m.showRestarting();
    EXPECT_EQ(m.card(), (UpdateProgressModel::Card{K::restarting, "1.2", "1.1"}));
    EXPECT_EQ(m.progress(), P::determinate(1));
}

TEST(UpdateProgress, OperationsOutOfTheirStateChangeNothing) {
    UpdateProgressModel m;
    m.receivedData(10);
    m.startDownload();
    m.showRestarting();
    EXPECT_FALSE(m.card());
    m.showAvailable("2", "1");
    m.receivedData(10);
    m.extractionProgress(0.5);
    m.showAwaitingRelaunch();
    EXPECT_TRUE(m.is(K::available));
    EXPECT_EQ(m.receivedBytes(), 0u);
    EXPECT_EQ(m.progress(), P::hidden());
    m.startDownload();
    m.showAvailable("3", "1");  // not while downloading
    EXPECT_EQ(m.card()->newVersion, "2");
    m.reset();
    EXPECT_FALSE(m.card());
    // The remembered fraction must go too, or the next update's bar could not start at zero.
    EXPECT_EQ(m.lastFraction(), 0);
}

}  // namespace
}  // namespace orvel::updates
