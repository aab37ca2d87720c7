// The pure text measures at the seams of a streamed delivery: where whitespace belongs, which Latin
// sentence mark may wait for the next piece, whether a unit repeats what is already typed, which
// broken piece at the end of a field to replace, and the polish size alarm lines. Lengths and
// positions count user-perceived characters.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/runtime/clock.h"

namespace orvel::livedelivery {

struct StreamingSeams {
    struct Framed {
        std::string leading, core, trailing;
        bool operator==(const Framed&) const = default;
    };
    struct Cluster {
        std::string body, cluster;
        bool operator==(const Cluster&) const = default;
    };
    struct Held {
        std::string body, held;
        bool operator==(const Held&) const = default;
    };

    static constexpr const char* kCjkClosers = "。！？；，、";

    static Framed split(std::string_view text);
    static bool containsLetterOrNumber(std::string_view text);
    static std::size_t clusterPrefixLength(std::string_view text);
    static Cluster splitTrailingCluster(std::string_view text);
    static std::optional<Held> latinHoldSplit(std::string_view text);
    // The held ender to type after `text`, or empty; `heldEnder` is always left empty.
    static std::string takeHeldEnder(std::string& heldEnder, std::string_view text);
    static std::pair<std::string, std::string> trimmingSharedLeadingWhitespace(std::string_view oldText,
                                                                               std::string_view newText);
    static std::pair<std::string, std::string> trimmingSharedWhitespace(std::string_view oldText,
                                                                        std::string_view newText);
    static std::optional<std::string> fragmentToReplace(std::string_view delivered, std::string_view field,
                                                        std::string_view expected);
    static std::string normalizedForDedup(std::string_view text);
    static std::size_t unaccountedLength(std::string_view incoming, std::string_view accumulatedTail, std::size_t floor,
                                         std::size_t window);
    static std::size_t leadingOverlapLength(std::string_view incoming, std::string_view accumulatedTail,
                                            std::size_t floor, std::size_t window);
    static double nearDuplicateContainment(std::string_view incoming, std::string_view accumulatedTail);
    // Where the end of a unit that may still grow begins, in bytes: the word the unit ends in (an
    // opening chunk is cut inside its last word) and the number phrase right before it ("twenty
    // five percen"), so that the clean-up never sees half a word or half a number. The text's size
    // when it does not end in a Latin letter or digit.
    static std::size_t growingTailStart(std::string_view text);
    // Whether a cut between the two texts falls inside a Latin word (a letter or digit on both sides).
    static bool cutsInsideAWord(std::string_view before, std::string_view after);
    // An English or German number word ("twenty", "Hundert", "zwanzig") or a run of digits.
    static bool isNumberWord(std::string_view word);
    static std::string queuedToPasteField(std::optional<runtime::SteadyTime> queuedAt, runtime::SteadyTime now);
    static std::optional<std::string> shrinkAlarmLine(long original, long polished);
    static std::optional<std::string> bloatAlarmLine(long original, long polished);
};

}  // namespace orvel::livedelivery
