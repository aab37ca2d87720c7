// The two text tests of the model pause-mark repair: whether a text opens with one to three Han
// characters cut off by a sentence mark, and the characters the model's answer must keep unchanged.
#pragma once

#include <string>
#include <vector>

namespace orvel::textcleanup {

struct PauseMarkRepair {
    static bool isCandidate(const std::string& text);
    // The characters that are neither whitespace nor punctuation, in order.
    static std::vector<std::string> content(const std::string& text);
};

}  // namespace orvel::textcleanup
