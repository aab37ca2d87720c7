// The review command as a user runs it: transcript on standard input, outcome on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include "orvel_build_paths.h"

namespace {

std::string run(const std::string& arguments, const std::string& input) {
    const std::string command = "printf '%s' '" + input + "' | " ORVEL_POLISH_TOOL " " + arguments + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(OrvelPolishTool, PrintsKindTextAndReason) {
    EXPECT_EQ(run("--reply 'We need to talk about the launch plan for next week.'",
                  "we need to talk about the launch plan for next week"),
              "accepted\nWe need to talk about the launch plan for next week.\n\n");
    EXPECT_EQ(run("--reply unused", "ok thanks bye"), "skipped\nok thanks bye\n\n");
    // Without a polish backend: the deterministic passes' text, skipped quietly.
    EXPECT_EQ(run("--no-polish-backend", "the price rose by twenty five percent today"),
              "skipped\nthe price rose by 25% today\n\n");
}

}  // namespace
