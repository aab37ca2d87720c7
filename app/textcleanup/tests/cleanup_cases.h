// A table of input → expected output cases for a text pass.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/lexicon/system_lexicon.h"

namespace orvel::textcleanup {

// The system's spell checkers, as the application hands them to the passes. One per test program:
// its caches only keep the spell checker's own answers, so no test sees what another asked.
inline std::shared_ptr<const lexicon::SystemLexicon> systemLexicon() {
    static const std::shared_ptr<const lexicon::SystemLexicon> lexicon = lexicon::SystemLexicon::system();
    return lexicon;
}

struct PassCase {
    std::string input;
    std::string expected;
};

inline void expectCases(const std::function<std::string(const std::string&)>& pass,
                        const std::vector<PassCase>& cases) {
    for (const PassCase& c : cases) EXPECT_EQ(pass(c.input), c.expected) << "input: «" << c.input << "»";
}

// Cases whose input must come back unchanged.
inline void expectUnchanged(const std::function<std::string(const std::string&)>& pass,
                            const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) EXPECT_EQ(pass(input), input) << "input: «" << input << "»";
}

}  // namespace orvel::textcleanup
