#include <gtest/gtest.h>

#include <regex>

#include "engine/stream_session/engine_log.h"

namespace orvel::streaming {
namespace {

TEST(EngineLogLine, StampsLocalTimeToTheSecondAndKeepsTheMessageUnchanged) {
    const std::string line = engine_log_line("commit: agreed=1 held=1 boundary=0 pushed=1");
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d commit: agreed=1 held=1 boundary=0 pushed=1)")))
        << line;
    // A line end inside the message is written as it is: only the first line carries the stamp.
    const std::string two = engine_log_line(" first\nsecond ");
    EXPECT_EQ(two.substr(19), "  first\nsecond ");
}

}  // namespace
}  // namespace orvel::streaming
