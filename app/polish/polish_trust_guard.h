// The trust guard: decides whether a text returned by the polish model may replace the prepared
// transcript. Both texts are cut into comparison units (one unit per CJK character, one lowercased
// unit per run of anything else between separators) and compared through alignments, so a model that
// translates, swaps words, drops or appends speech, invents a question or repeats itself is caught.
// Pure functions over immutable tables; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvel::polish {

// The reasons for refusing a polished text, in their fixed order.
struct PolishRejection {
    enum class Kind {
        drifted,
        truncated,
        translated,
        substituted,
        appendedTail,
        appendedWords,
        inventedQuestionParticle,
        droppedWords,
        droppedCausative,
        repeatedSpan,
        unrelated,
        empty,
    };
    Kind kind = Kind::empty;
    // Payloads by case: drifted (ratio, limit); truncated (run, allowed); translated and substituted
    // (from, to); appendedTail (originalTerminals, polishedTerminals); appendedWords and droppedWords
    // (count, minLength); inventedQuestionParticle and droppedCausative (count); repeatedSpan (units,
    // copies); unrelated (aligned, polished).
    double ratio = 0;
    double limit = 0;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::string from;
    std::string to;

    static PolishRejection drifted(double ratio, double limit) { return {Kind::drifted, ratio, limit, 0, 0, {}, {}}; }
    static PolishRejection truncated(std::int64_t run, std::int64_t allowed) { return ints(Kind::truncated, run, allowed); }
    static PolishRejection translated(std::string from, std::string to) { return words(Kind::translated, from, to); }
    static PolishRejection substituted(std::string from, std::string to) { return words(Kind::substituted, from, to); }
    static PolishRejection appendedTail(std::int64_t originalTerminals, std::int64_t polishedTerminals) {
        return ints(Kind::appendedTail, originalTerminals, polishedTerminals);
    }
    static PolishRejection appendedWords(std::int64_t count, std::int64_t minLength) {
        return ints(Kind::appendedWords, count, minLength);
    }
    static PolishRejection inventedQuestionParticle(std::int64_t count) { return ints(Kind::inventedQuestionParticle, count, 0); }
    static PolishRejection droppedWords(std::int64_t count, std::int64_t minLength) {
        return ints(Kind::droppedWords, count, minLength);
    }
    static PolishRejection droppedCausative(std::int64_t count) { return ints(Kind::droppedCausative, count, 0); }
    static PolishRejection repeatedSpan(std::int64_t units, std::int64_t copies) { return ints(Kind::repeatedSpan, units, copies); }
    static PolishRejection unrelated(std::int64_t aligned, std::int64_t polished) { return ints(Kind::unrelated, aligned, polished); }
    static PolishRejection emptyReply() { return {}; }

    bool operator==(const PolishRejection&) const = default;

private:
    static PolishRejection ints(Kind kind, std::int64_t a, std::int64_t b) { return {kind, 0, 0, a, b, {}, {}}; }
    static PolishRejection words(Kind kind, std::string& from, std::string& to) {
        return {kind, 0, 0, 0, 0, std::move(from), std::move(to)};
    }
};

// How strict the guard is; the product uses `standard`.
enum class PolishLevel { exact, light, standard, unbounded };

struct PolishTrustGuard {
    PolishTrustGuard() = delete;

    using Units = std::vector<std::string>;
    struct UnitSpan {
        std::string unit;
        std::size_t begin = 0;  // byte range of the unit's original spelling in the text
        std::size_t end = 0;
    };
    struct UnitPair {
        std::string from;
        std::string to;
        bool operator==(const UnitPair&) const = default;
    };
    struct IndexPair {
        std::size_t originalIndex = 0;
        std::size_t polishedIndex = 0;
        bool operator==(const IndexPair&) const = default;
    };
    enum class Scale { sentence, whole };

    // Tables past this many cells are not built; the operation gives its empty answer.
    static constexpr std::uint64_t kCellLimit = 4'000'000;
    static constexpr std::int64_t kDroppedRunAllowance = 12;
    static constexpr double kSimilarityThreshold = 0.7;

    // --- comparison units and alignment ---
    static bool isCJKScalar(char32_t c);
    static bool isSeparatorScalar(char32_t c);
    static Units units(std::string_view text);
    static std::vector<UnitSpan> unitSpans(std::string_view text);
    static bool isCJKUnitString(std::string_view unit);
    static Units mergedCJKRuns(const Units& units);
    static std::optional<int> hanDigitValue(std::string_view unit);
    static bool isSameNumeralValue(std::string_view a, std::string_view b);
    static std::size_t levenshtein(const Units& original, const Units& polished);
    static std::optional<std::vector<bool>> alignedFlags(const Units& original, const Units& polished);
    static std::size_t longestDroppedRun(const Units& original, const Units& polished);
    static double similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);
    static std::optional<UnitPair> firstScriptCrossingFine(const Units& original, const Units& polished,
                                                           bool requireLatinSource);
    static std::optional<UnitPair> latinCrossingOnOptimalAlignment(const Units& original, const Units& polished);
    static std::optional<IndexPair> firstLatinSubstitutionIndices(const Units& original, const Units& polished);

    // --- rejection checks ---
    static std::optional<PolishRejection> rejection(std::string_view original, std::string_view polished,
                                                    PolishLevel level);
    static std::optional<PolishRejection> scaleFreeRejection(const Units& original, const Units& polished);
    static std::optional<PolishRejection> appendedTailRejection(std::string_view original, std::string_view polished,
                                                                Scale scale);
    static std::int64_t inventedQuestionParticleCheck(std::string_view original, std::string_view polished);
    static std::optional<PolishRejection> unrelatedRejection(const Units& original, const Units& polished);
    static std::size_t terminalCount(std::string_view text);
    static bool isTerminalScalar(char32_t c);

    // --- restoration and reports ---
    struct Restoration {
        std::string text;
        std::vector<UnitPair> pairs;
    };
    using Verify = std::function<std::optional<PolishRejection>(const std::string&)>;
    static std::optional<Restoration> restoringSubstitutedWords(std::string_view original, std::string_view polished,
                                                                int maxRepairs, const Verify& verify);
    static std::string describe(const PolishRejection& rejection);
    static std::string describeForDeliveryLog(const PolishRejection& rejection);
    static std::string sentence(const PolishRejection& rejection);
    static std::optional<int> alignedPercent(std::string_view original, std::string_view polished);
};

}  // namespace orvel::polish
