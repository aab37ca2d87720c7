// Composes the recogniser bias prompt: one line of terms joined with ", ", at most 760 characters and
// 90 terms, filled in five tiers (pinned words, vocabulary words found in the context, the rest of the
// dictionary, built-in terms, terms read off the screen). Each tier has its own ceilings measured on
// the prompt so far, so a lower tier never crowds out a higher one and the dictionary always leaves
// room for built-in and screen terms. Pure apart from each composer's memory of the dropped sets it has
// already logged.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace orvel::dictionary {

struct BiasOccupancy {
    int pinnedTerms = 0;
    int dictionaryTerms = 0;  // tiers 2 and 3 together
    int builtInTerms = 0;
    int screenTerms = 0;
    int characters = 0;  // the composed text's length
    bool operator==(const BiasOccupancy&) const = default;
    // "bias tiers pinned=2 dict=40 builtin=10 screen=5 chars=700/760 headroom=33t/60c"
    std::string logLine() const;
};

struct ScreenCandidates {
    int inDictionary = 0;
    int capitalized = 0;
    int allCaps = 0;
    int other = 0;
    bool operator==(const ScreenCandidates&) const = default;
};

enum class TermShape { capitalized, allCaps, other };

struct ComposedBias {
    std::optional<std::string> text;  // none when no term was chosen
    std::set<std::string> dropped;
    BiasOccupancy occupancy;
};

class DynamicContextComposer {
public:
    static constexpr std::size_t kMaxCharacters = 760;
    static constexpr std::size_t kMaxTerms = 90;
    static constexpr std::size_t kPinnedCandidates = 12;

    // The dropped sets remembered so that one recurring set is logged once, however often it
    // recurs; an older one logged again after this many others is only a short line more.
    static constexpr std::size_t kRememberedDropSets = 8;
    // How many dropped terms a log line names.
    static constexpr std::size_t kDropDigestTerms = 5;

    // Logs each new set of dropped dictionary terms, as a count and its first few terms.
    ComposedBias composeReportingOccupancy(const std::vector<std::string>& vocabulary,
                                           const std::vector<std::string>& pinned,
                                           const std::optional<std::string>& contextText,
                                           const std::vector<std::string>& builtIn, bool wholeDictionary,
                                           const std::vector<std::string>& fresh);
    // Latin-script terms of the text that the dictionary does not hold: capitalised, then all-caps,
    // then lower-case-led terms of 5 characters or more, each in text order.
    static std::vector<std::string> screenDerivedTerms(const std::optional<std::string>& text,
                                                       const std::vector<std::string>& dictionary);
    static ScreenCandidates screenCandidates(const std::string& text, const std::set<std::string>& dictionary);

    static std::vector<std::string> latinTokens(const std::string& text);
    // "a, b, c, d, e and 4995 more": the first kDropDigestTerms in sorted order, and how many besides.
    static std::string dropDigest(const std::set<std::string>& dropped);
    // Whether `term` stands in `text` as a whole word (case already folded in both): a letter or
    // digit on either side of it makes it part of a longer word, except in scripts written
    // without spaces between words.
    static bool holdsWholeWord(const std::u32string& text, const std::u32string& term);
    std::size_t rememberedDropSets();
    static TermShape shape(const std::string& token);

private:
    std::set<std::string> recordDrop(const std::vector<std::string>& chosen, const std::vector<std::string>& pinned,
                                     const std::vector<std::string>& vocabulary);

    std::mutex dropLogLock_;
    std::deque<std::uint64_t> loggedDropSets_;  // fingerprints, newest last
};

}  // namespace orvel::dictionary
