// The correction learner: lines the delivered text up with what the field holds now, cuts out every
// stretch the user changed, and gives each stretch one verdict from a fixed chain of gates. Pure: the
// world (dictionary words, history counts, earlier log entries, word lists) arrives as arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvel::learning {

// Why no stretches could be formed at all.
enum class LearnerBlock { nothingDelivered, fieldEmpty, noSurvivingAnchors };
std::string rawValue(LearnerBlock block);

struct LearnerVerdict {
    enum class Kind {
        acceptedAsRepeatedCorrection,        // occurrences
        acceptedAsRepeatedAcrossDeliveries,  // occurrences
        acceptedAsVocabularyOnly,            // occurrences (dictations)
        acceptedAsTaughtHomophone,           // occurrences (earlier corrections + this one)
        spanTooLong,                         // before, after (token counts)
        correctedTooShort,                   // chars
        chineseTriggerTooCommon,             // occurrences (dictations)
        accepted,
        acceptedAsCuratedTerm,
        acceptedAsCrossScript,
        acceptedAsMisheardGermanNoun,
        acceptedAsCuratedTermAtFieldEdge,
        oneSideEmpty,
        unchanged,
        correctedIsCommonWord,
        tooDistant,
    };
    Kind kind = Kind::tooDistant;
    std::int64_t count = 0;  // occurrences, before or chars
    std::int64_t after = 0;  // spanTooLong only

    static LearnerVerdict of(Kind kind, std::int64_t count = 0, std::int64_t after = 0) { return {kind, count, after}; }
    bool operator==(const LearnerVerdict&) const = default;

    // "accepted", "too-distant", ...; every acceptance begins with "accepted", no refusal does.
    std::string gate() const;
    // "occurrences=2", "tokens=4/1", "chars=1", ...; none for verdicts without a count.
    std::optional<std::string> measurement() const;
    bool isAccepted() const;
};

struct LearnerCandidate {
    std::string original;   // delivered side, tokens joined; empty when that side is empty
    std::string corrected;  // field side
    bool isInterior = false;
    std::optional<double> normalizedDistance;  // absent only when one side is empty
    LearnerVerdict verdict;
    bool operator==(const LearnerCandidate&) const = default;
};

// One accepted correction, handed to the dictionary writer.
struct TermCorrection {
    std::string original;
    std::string corrected;
    bool admitsOrdinaryTrigger = false;  // the trigger may be an ordinary word
    bool vocabularyOnly = false;         // add the term as a word, make no rule
    bool taughtHomophone = false;        // also record the pair as a taught spelling
    bool operator==(const TermCorrection&) const = default;
    auto operator<=>(const TermCorrection&) const = default;
};

struct LearnerReport {
    std::optional<LearnerBlock> blocked;
    std::vector<LearnerCandidate> candidates;  // leading, interior left to right, trailing
    // The bytes of the field the alignment placed the delivery in, with the gaps on either side:
    // the one stretch of a large field worth reading for the delivery's punctuation.
    std::optional<std::pair<std::size_t, std::size_t>> fieldWindow{};
    bool operator==(const LearnerReport&) const = default;

    std::vector<TermCorrection> accepted() const;
    // "too-distant×2 accepted×1": candidates per gate, most frequent first, ties by gate name.
    std::string gateSummary() const;
    // "too-distant(d=0.667, interior) · span-too-long(tokens=5/2, d=0.800)": the refusals in order.
    std::string refusalDetail() const;
};

// What the learner asks of the world; each is called only when its gate is reached.
struct LearnerEvidence {
    // Dictations in the history whose text contains the text.
    std::function<std::int64_t(const std::string&)> historyOccurrences;
    // Earlier interior "too-distant" refusals of the pair (learning-gates log).
    std::function<std::int64_t(const std::string&, const std::string&)> crossDeliveryTooDistantRejections;
    std::function<bool(const std::string&)> isOrdinaryEnglishWord;
    std::function<bool(const std::string&)> isOrdinaryHanWord;
    // Earlier interior "corrected-too-short" or "chinese-trigger-too-common" refusals of the pair.
    std::function<std::int64_t(const std::string&, const std::string&)> priorCommonTriggerRefusals;
};

struct DictationEditLearner {
    using AnchorPairs = std::vector<std::pair<std::size_t, std::size_t>>;

    // The alignment never builds more cells than this, whatever the field holds.
    static constexpr std::size_t kMaxAlignmentCells = 4'000'000;

    static LearnerReport report(const std::string& pasted, const std::string& edited,
                                const std::set<std::string>& knownTerms, const LearnerEvidence& evidence);

    // Every Han or kana character is a token, Latin words (with their digits) are tokens; blanks,
    // punctuation and symbols only separate.
    static std::vector<std::string> tokens(std::string_view text);
    // The anchors (delivered index, field index), strictly increasing on both sides: a longest common
    // subsequence of the tokens compared ignoring case. A field much longer than the delivery is
    // aligned only in the window that holds the most delivered tokens; the table stays within
    // kMaxAlignmentCells, beyond which a band around that window's diagonal is used.
    static AnchorPairs matchedPairs(const std::vector<std::string>& delivered, const std::vector<std::string>& field);

    // Shared pieces, public for the field watch and the review command.
    static std::string join(const std::vector<std::string>& tokens);
    static bool isCommonWordTarget(const std::vector<std::string>& tokens);
    static bool containsHan(std::string_view text);
    static std::size_t length(std::string_view text);  // grapheme clusters
    // Edit distance of the two texts by grapheme clusters. Past `cellBudget` cells the exact value is not
    // computed and the longer length is answered (the trivial upper bound).
    static std::size_t levenshtein(std::string_view a, std::string_view b, std::size_t cellBudget = SIZE_MAX);
};

}  // namespace orvel::learning
