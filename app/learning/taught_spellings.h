// Taught spellings, "taught-spellings.json": pairs of sound-alike Han texts, a spelling the recogniser
// wrote and the vocabulary term the user corrected it into again and again. The learned-term writer
// adds and removes pairs, the launch backfill adds the pairs the learning-gates log already supports,
// and the polish preparation reads them for the homophone pass.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/textcleanup/homophone_vocabulary_matcher.h"

namespace orvel::learning {

using TaughtSpellingPair = textcleanup::TaughtSpelling;

struct TaughtSpellings {
    static constexpr const char* kFileName = "taught-spellings.json";

    // The file in the application's data folder the caller hands in; none without one (a tool or test
    // process, where nothing is read or written).
    static std::optional<std::filesystem::path> liveURL(
        const std::optional<std::filesystem::path>& applicationDataFolder);
    // Adds the trimmed spelling under the term (case kept); false when blank, equal to the term,
    // already listed, or the write failed. A damaged file is moved aside before it is replaced.
    static bool add(const std::string& spelling, const std::string& term, const std::filesystem::path& at);
    // Removes every occurrence of the spelling under the term, and the term when none is left.
    static bool remove(const std::string& spelling, const std::string& term, const std::filesystem::path& at);
    // The pairs whose term is still a vocabulary word (exact), terms in ascending order.
    static std::vector<TaughtSpellingPair> pairs(const std::filesystem::path& at,
                                                 const std::vector<std::string>& dictionary);
};

// At launch: the pairs that the interior refusals already logged support, added to the file.
struct TaughtHomophoneBackfill {
    static const std::set<std::string>& refusalGates();

    static std::vector<TaughtSpellingPair> qualifyingPairs(std::string_view logData,
                                                           const std::vector<std::string>& dictionary);
    // The qualifying pairs not yet in the file, each under its term as the vocabulary writes it.
    static std::vector<TaughtSpellingPair> pending(const std::vector<std::string>& dictionary, std::string_view logData,
                                                   const std::filesystem::path& taughtAt);
    // Adds every pending pair; the number of successful adds.
    static int run(const std::vector<std::string>& dictionary, std::string_view logData,
                   const std::filesystem::path& taughtAt);
    // The launch step: runs over the file and the learning-gates log in the application's data folder;
    // none without one (a test process) or when the log cannot be read.
    static std::optional<int> runAtLaunch(const std::vector<std::string>& dictionary,
                                          const std::optional<std::filesystem::path>& applicationDataFolder);
};

}  // namespace orvel::learning
