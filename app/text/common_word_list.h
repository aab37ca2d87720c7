// The fixed list of function words (articles, pronouns, prepositions, conjunctions, auxiliaries) of
// German, English, French, Spanish, Italian, Dutch and Portuguese, all lowercase.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

namespace orvel::text {

struct CommonWordList {
    // The entries block by block, as stored; a word may stand in several blocks.
    static const std::vector<std::string>& listed();
    // Every entry lowercased; built once on first use. Ask with a lowercased token.
    static const std::unordered_set<std::string>& words();
};

}  // namespace orvel::text
