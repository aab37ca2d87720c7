// Decides which part of a streamed dictation's committed text is new and how much of it may be
// typed now: up to the last sentence end, else a clause longer than 3 characters, else, before the
// first sentence has ended, an opening chunk once undelivered text has waited 0.5 s. Text handed out
// is never taken back. Lengths count user-perceived characters. Main executor only.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/clock.h"

namespace orvel::livedelivery {

class StreamingDeliveryPlanner {
public:
    struct Unit {
        enum class Kind { clause, sentenceEnd };
        Kind kind = Kind::clause;
        std::string text;
        // Handed out again from inside text handed out before: the committed text was revised
        // there. A unit that only follows what was handed out is new speech.
        bool revisesHandedOut = false;
        static Unit clause(std::string t) { return {Kind::clause, std::move(t), false}; }
        static Unit sentenceEnd(std::string t) { return {Kind::sentenceEnd, std::move(t), false}; }
        bool operator==(const Unit&) const = default;
    };

    static constexpr double kOpeningWaitSeconds = 0.5;
    static constexpr std::size_t kWindowRadius = 12;

    // Where the divergence lines go (the delivery log).
    explicit StreamingDeliveryPlanner(std::function<void(const std::string&)> log = nullptr);
    // A dictation that continues a field already holding `handedOut` from it: only what follows is
    // handed out, and its first sentence has ended.
    StreamingDeliveryPlanner(std::function<void(const std::string&)> log, const std::string& handedOut);

    std::optional<Unit> next(const std::string& committed, runtime::SteadyTime now);
    std::optional<std::string> finish(const std::string& committed);
    // Whether what the last `next` or `finish` handed out began inside text handed out before.
    bool lastRevisedHandedOut() const { return revised_; }

    // Characters handed out so far, and the text they make.
    std::size_t deliveredCount() const { return deliveredCount_; }
    const std::string& deliveredText() const { return deliveredText_; }
    // When undelivered text without a usable cut was first seen before the first sentence end.
    const std::optional<runtime::SteadyTime>& openingPendingSince() const { return openingPendingSince_; }
    bool firstSentenceEnded() const { return firstSentenceEnded_; }

    // Free functions of the text alone; positions are character offsets (just after the mark).
    using Chars = std::vector<std::string>;
    static std::optional<std::size_t> lastSentenceEnd(const Chars& text);
    static std::optional<std::size_t> lastClauseEnd(const Chars& text);
    static Chars openingChunk(const Chars& text);
    static Chars trimSafe(const Chars& text);
    static std::string window(const Chars& text, std::size_t around, std::size_t radius = kWindowRadius);

private:
    Chars undelivered(const Chars& committed);
    Chars undeliveredOf(const std::string& committed);
    std::optional<Unit> record(const Chars& piece, Unit::Kind kind);

    std::function<void(const std::string&)> log_;
    std::size_t deliveredCount_ = 0;
    std::string deliveredText_;
    std::optional<runtime::SteadyTime> openingPendingSince_;
    bool firstSentenceEnded_ = false;
    bool revised_ = false;
};

}  // namespace orvel::livedelivery
