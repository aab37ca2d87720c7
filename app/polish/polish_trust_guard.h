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

// The reasons for refusing a polished text, in their fixed order, each with what it measured.
struct PolishRejection {
    struct Drifted {
        double ratio = 0;
        double limit = 0;
        bool operator==(const Drifted&) const = default;
    };
    struct Truncated {
        std::int64_t run = 0;
        std::int64_t allowed = 0;
        bool operator==(const Truncated&) const = default;
    };
    struct Translated {
        std::string from;
        std::string to;
        bool operator==(const Translated&) const = default;
    };
    // Has the same two fields as Translated but must stay a type of its own: the variant tells
    // reasons apart by alternative, and kind() reads the reason from that place.
    struct Substituted {
        std::string from;
        std::string to;
        bool operator==(const Substituted&) const = default;
    };
    struct AppendedTail {
        std::int64_t originalTerminals = 0;
        std::int64_t polishedTerminals = 0;
        bool operator==(const AppendedTail&) const = default;
    };
    struct AppendedWords {
        std::int64_t count = 0;
        std::int64_t minLength = 0;
        bool operator==(const AppendedWords&) const = default;
    };
    struct InventedQuestionParticle {
        std::int64_t count = 0;
        bool operator==(const InventedQuestionParticle&) const = default;
    };
    struct DroppedWords {
        std::int64_t count = 0;
        std::int64_t minLength = 0;
        bool operator==(const DroppedWords&) const = default;
    };
    struct DroppedCausative {
        std::int64_t count = 0;
        bool operator==(const DroppedCausative&) const = default;
    };
    struct RepeatedSpan {
        std::int64_t units = 0;
        std::int64_t copies = 0;
        bool operator==(const RepeatedSpan&) const = default;
    };
    struct Unrelated {
        std::int64_t aligned = 0;
        std::int64_t polished = 0;
        bool operator==(const Unrelated&) const = default;
    };
    // Carries no measurement, and doubles as the value a rejection holds before any other reason
    // is put into it.
    struct Empty {
        bool operator==(const Empty&) const = default;
    };

    // In the order of `Kind`: the kind is the record's place.
    using Record =
        std::variant<Drifted, Truncated, Translated, Substituted, AppendedTail, AppendedWords, InventedQuestionParticle,
                     DroppedWords, DroppedCausative, RepeatedSpan, Unrelated, Empty>;
    // The values are implicit, 0 to 11, and must follow Record's alternatives one for one, since
    // kind() casts the variant's index straight to this type. A new reason goes into both lists at
    // the same place, before empty, which the static_assert below takes as the last value. That
    // check compares counts; it does not notice two entries swapped in one list.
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
    // A default-built PolishRejection therefore already states a reason, the empty reply. That
    // nothing was refused is expressed by an empty std::optional around the rejection.
    Record record = Empty{};

    // For example, Translated is the third alternative, so its index 2 becomes Kind::translated.
    Kind kind() const { return static_cast<Kind>(record.index()); }

    // The factories fill the aggregate's single member through braces, so declaring a constructor
    // on PolishRejection would break them. Both arguments here are doubles, and a swapped pair
    // still compiles.
    static PolishRejection drifted(double ratio, double limit) { return {Drifted{ratio, limit}}; }
    static PolishRejection truncated(std::int64_t run, std::int64_t allowed) { return {Truncated{run, allowed}}; }
    // Takes the strings by value and moves them in, so the rejection owns its words and can
    // outlive the texts that were compared.
    static PolishRejection translated(std::string from, std::string to) {
        return {Translated{std::move(from), std::move(to)}};
    }
    static PolishRejection substituted(std::string from, std::string to) {
        return {Substituted{std::move(from), std::move(to)}};
    }
    static PolishRejection appendedTail(std::int64_t originalTerminals, std::int64_t polishedTerminals) {
        return {AppendedTail{originalTerminals, polishedTerminals}};
    }
    static PolishRejection appendedWords(std::int64_t count, std::int64_t minLength) {
        return {AppendedWords{count, minLength}};
    }
    static PolishRejection inventedQuestionParticle(std::int64_t count) { return {InventedQuestionParticle{count}}; }
    static PolishRejection droppedWords(std::int64_t count, std::int64_t minLength) {
        return {DroppedWords{count, minLength}};
    }
    static PolishRejection droppedCausative(std::int64_t count) { return {DroppedCausative{count}}; }
    static PolishRejection repeatedSpan(std::int64_t units, std::int64_t copies) {
        return {RepeatedSpan{units, copies}};
    }
    static PolishRejection unrelated(std::int64_t aligned, std::int64_t polished) {
        return {Unrelated{aligned, polished}};
    }
    // Empty braces leave record at its member initialiser; changing that default would change what
    // this returns.
    static PolishRejection emptyReply() { return {}; }

    // Compares the alternative as well as its fields: droppedWords(2, 4) and appendedWords(2, 4)
    // are unequal although their numbers match. Drifted compares its doubles exactly, without a
    // tolerance.
    bool operator==(const PolishRejection&) const = default;
};
// Twelve alternatives must equal empty's value 11 plus one. Extending Record alone, or Kind alone
// ahead of empty, stops the build.
static_assert(std::variant_size_v<PolishRejection::Record> ==
              static_cast<std::size_t>(PolishRejection::Kind::empty) + 1);

// How strict the guard is; the product uses `standard`.
enum class PolishLevel { exact, light, standard, unbounded };

struct PolishTrustGuard {
    // Everything here is static, so there is no state to construct and calls go through the type's
    // name.
    PolishTrustGuard() = delete;

    using Units = std::vector<std::string>;
    // The offsets hold for the exact text that was cut and go stale once it is edited. Lowercasing
    // can change a word's byte length, so unit.size() must not stand in for end minus begin.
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
    // Signed 64-bit like Truncated::run and Truncated::allowed, whereas longestDroppedRun returns
    // std::size_t; convert before comparing, so that signed and unsigned values do not mix.
    static constexpr std::int64_t kDroppedRunAllowance = 12;
    static constexpr double kSimilarityThreshold = 0.7;

    // --- comparison units and alignment ---
    static bool isSeparatorScalar(char32_t c);
    static Units units(std::string_view text);
    static std::vector<UnitSpan> unitSpans(std::string_view text);
    static bool isCJKUnitString(std::string_view unit);
    static Units mergedCJKRuns(const Units& units);
    // Zero is a possible digit value, so test whether the optional holds something, not whether
    // the number differs from 0.
    static std::optional<int> hanDigitValue(std::string_view unit);
    static bool isSameNumeralValue(std::string_view a, std::string_view b);
    // An absent result is not the same as a vector of false flags; test the optional before
    // reading any flag.
    static std::optional<std::vector<bool>> alignedFlags(const Units& original, const Units& polished);
    // Returns a bare count, with no optional to mark an absent answer as alignedFlags has.
    static std::size_t longestDroppedRun(const Units& original, const Units& polished);
    static double similarity(const std::vector<std::string>& a, const std::vector<std::string>& b);
    static std::optional<UnitPair> firstScriptCrossingFine(const Units& original, const Units& polished,
                                                           bool requireLatinSource);
    static std::optional<UnitPair> latinCrossingOnOptimalAlignment(const Units& original, const Units& polished);
    // Gives positions where the two crossing searches above give copies of the units, so the
    // caller needs the same two vectors at hand to read the words.
    static std::optional<IndexPair> firstLatinSubstitutionIndices(const Units& original, const Units& polished);

    // --- rejection checks ---
    static std::optional<PolishRejection> rejection(std::string_view original, std::string_view polished,
                                                    PolishLevel level);
    // Takes units already cut, so one cut of each text can serve several checks. An empty optional
    // means it found no reason to refuse.
    static std::optional<PolishRejection> scaleFreeRejection(const Units& original, const Units& polished);
    // Takes the raw texts because separators between units do not survive the cut into Units.
    static std::optional<PolishRejection> appendedTailRejection(std::string_view original, std::string_view polished,
                                                                Scale scale);
    // Returns a number instead of a rejection, in the type that the inventedQuestionParticle
    // factory accepts; turning it into a refusal is left to the caller.
    static std::int64_t inventedQuestionParticleCheck(std::string_view original, std::string_view polished);
    static std::optional<PolishRejection> unrelatedRejection(const Units& original, const Units& polished);
    static std::size_t terminalCount(std::string_view text);
    // Expects a decoded code point; the bytes of a UTF-8 text must not be passed one by one.
    static bool isTerminalScalar(char32_t c);

    // --- restoration and reports ---
    struct Restoration {
        std::string text;
        std::vector<UnitPair> pairs;
    };
    using Verify = std::function<std::optional<PolishRejection>(const std::string&)>;
    // The verify callback answers with a reason to refuse, so an empty optional is the approval
    // and a result that tests true is a refusal. It must hold a callable: invoking an empty
    // std::function throws std::bad_function_call.
    static std::optional<Restoration> restoringSubstitutedWords(std::string_view original, std::string_view polished,
                                                                int maxRepairs, const Verify& verify);
    static std::string describe(const PolishRejection& rejection);
    // Only Translated and Substituted carry strings, the other records numbers or nothing, so any
    // change here must weigh what those two would put into a log.
    static std::string describeForDeliveryLog(const PolishRejection& rejection);
    static std::string sentence(const PolishRejection& rejection);
    // An empty optional means there is no percentage to report, which differs from 0 percent.
    static std::optional<int> alignedPercent(std::string_view original, std::string_view polished);
};

}  // namespace orvel::polish
