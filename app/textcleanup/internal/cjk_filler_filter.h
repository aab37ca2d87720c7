// Removes the Chinese hesitation sounds "呃" and "嗯" with one pause mark after each, then tidies the
// clause marks the removal leaves doubled. Whitespace is left as found (the output filter collapses it).
#pragma once

#include <string>
#include <vector>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct CJKFillerFilter {
    static std::string apply(const std::string& text);

    // An utterance of nothing but fillers, punctuation and whitespace is delivered as spoken.
    static bool isWholeUtteranceFiller(const Characters& chars);
    static std::string collapseAroundRemovals(const Characters& chars, std::vector<bool> keep);
};

}  // namespace orvel::textcleanup
