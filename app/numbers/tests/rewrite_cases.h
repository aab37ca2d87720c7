// Table-driven checks of a text pass: each case names its input and the text expected back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::numbers::testing {

struct RewriteCase {
    std::string input;
    std::string expected;
};

template <typename Pass>
void expectRewrites(Pass pass, const std::vector<RewriteCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(pass(c.input), c.expected) << "input: " << c.input;
}

}  // namespace orvel::numbers::testing
