// Rewrites Han spans that sound exactly like a Han vocabulary term (tones included), or that match a
// spelling the user has taught, to the term, unless the span is ordinary usage.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::textcleanup {

struct TaughtSpelling {
    std::string spelling;  // what the recogniser wrote
    std::string term;      // what the user corrected it to
};

struct HomophoneVocabularyMatcher {
    using OrdinaryWordTest = std::function<bool(const std::string&)>;

    static std::string apply(const std::string& text, const std::vector<std::string>& vocabulary,
                             const std::vector<TaughtSpelling>& taught, const OrdinaryWordTest& isOrdinaryWord);
    static std::string applyTaught(const std::string& text, const std::vector<TaughtSpelling>& taught,
                                   const OrdinaryWordTest& isOrdinaryWord);
    // Mandarin readings, one lowercase syllable per character; absent for an empty text or one holding
    // anything but single-scalar Han characters.
    static std::optional<std::vector<std::string>> syllables(const std::string& text);
    static std::optional<std::vector<std::string>> tonedSyllables(const std::string& text);
};

}  // namespace orvel::textcleanup
