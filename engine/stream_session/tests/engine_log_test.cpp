#include <gtest/gtest.h>

#include <regex>

#include "engine/stream_session/engine_log.h"

namespace orvel::engine::stream_session {
namespace {

TEST(EngineLogLine, StampsLocalTimeToTheSecondAndKeepsTheMessageUnchanged) {
    const std::string line = engineLogLine("commit: agreed=1 held=1 boundary=0 pushed=1");
    EXPECT_TRUE(std::regex_match(
        line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d commit: agreed=1 held=1 boundary=0 pushed=1)")))
        << line;
    // A line end inside the message is written as it is: only the first line carries the stamp.
    const std::string two = engineLogLine(" first\nsecond ");
    EXPECT_EQ(two.substr(19), "  first\nsecond ");
}

}  // namespace
}  // namespace orvel::engine::stream_session
