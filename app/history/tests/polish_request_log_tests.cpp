/*
 * Checks that the log returns a request only for the exact result text attached to it.
 */
#include <gtest/gtest.h>

#include "app/history/polish_request_log.h"

namespace orvel::history {
namespace {

TEST(PolishRequestLog, HandsOutOnlyTheRequestWhoseResultMatchesExactly) {
    PolishRequestLog log;
    // Nothing is recorded yet, so this result has no request to join.
    log.attach("orphan result");
    EXPECT_FALSE(log.request("orphan result"));

    log.record("system", "user");
    EXPECT_FALSE(log.request(""));  // no result yet
    log.attach("Polished.");
    const PolishRequestLog::Entry expected{"system", "user", std::string("Polished.")};
    EXPECT_EQ(log.request("Polished."), expected);
    EXPECT_EQ(log.request("Polished."), expected);  // reading does not consume
    EXPECT_FALSE(log.request("polished."));

    // A new record hides the earlier request at once, before its own result arrives.
    log.record("system 2", "user 2");
    EXPECT_FALSE(log.request("Polished."));
}

}  // namespace
}  // namespace orvel::history
