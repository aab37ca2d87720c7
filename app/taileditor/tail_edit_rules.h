// The effect-free rules of the tail editor: comparisons, verdicts and identities, how an attempt
// stood down, and the text measures its log lines use. No desktop, no clock, no log.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/delivery_desktop.h"
#include "app/text/unicode_text.h"

namespace orvel::taileditor {

// How the latest tail replacement stood down; read by streamed delivery after a failed replacement.
// One per tail editor, handed to the streamed delivery that edits through it.
class TailStandDownNote {
public:
    enum class Outcome {
        nothingWritten,
        writtenUnaccounted,
        writtenAndRemoved,
        writtenAndLeft,
        writtenInsertedCopy,
        restoredAfterHisKey,
        lostToHisKey,
    };
    static const char* name(Outcome outcome);
    Outcome outcome() const;
    void setOutcome(Outcome outcome);

private:
    mutable std::mutex lock_;
    Outcome outcome_ = Outcome::nothingWritten;
};

// The text with every whitespace character removed; comparisons that must not care about blanks.
struct PriorContextEchoGuard {
    static std::string collapsingWhitespace(const std::string& text);
};

struct TailEditRules {
    // What a selection read back after it was set: it stuck, could not be read, or showed another range.
    struct StickVerdict {
        enum class Kind { stuck, unreadable, observed };
        Kind kind = Kind::stuck;
        std::optional<std::int64_t> location;
        std::optional<std::int64_t> length;
        bool stable = false;
        bool operator==(const StickVerdict&) const = default;
        static StickVerdict stuck() { return {}; }
        static StickVerdict unreadable() { return {Kind::unreadable, std::nullopt, std::nullopt, false}; }
        static StickVerdict observed(std::optional<std::int64_t> l, std::optional<std::int64_t> n, bool s) {
            return {Kind::observed, l, n, s};
        }
    };

    // Whether the user's key took our selected tail with it.
    struct KeystrokeLossVerdict {
        enum class Kind { intact, lost, unaccountable };
        Kind kind = Kind::unaccountable;
        std::int64_t offset = 0;  // UTF-16 position where the tail began (lost only)
        std::string typed;        // what the user's keys left in its place (lost only)
        bool operator==(const KeystrokeLossVerdict&) const = default;
    };

    static std::string divergence(const std::string& field, const std::string& want, std::size_t window);
    static std::string stickRefusalDetail(const std::string& prefix, const StickVerdict& verdict);
    static bool suffixMatchesIgnoringWhitespace(const std::string& text, const std::string& suffix);
    static std::optional<std::string> authoritativeReplacement(const std::string& value, const std::string& old,
                                                               const std::string& replacement,
                                                               const std::string& current);
    static std::optional<std::string> abandonReason(const std::optional<std::string>& fieldNow,
                                                    const std::string& expected, bool userActed);
    static KeystrokeLossVerdict keystrokeLossVerdict(const std::string& expected, const std::string& old,
                                                     const std::optional<std::string>& fieldNow);
    static StickVerdict stickVerdict(delivery::TextRange requested,
                                     const std::vector<std::optional<delivery::TextRange>>& reads);
    static std::int64_t titleHash(const std::string& title);
    static std::string elementIdentity(const delivery::ElementRef& element);
};

// Text measures of the tail editor's steps and log lines.
namespace tail_text {

inline std::int64_t u16(const std::string& s) { return static_cast<std::int64_t>(text::utf16Length(s)); }
inline std::string chars(const std::string& s) { return std::to_string(text::graphemeCount(s)); }
inline std::string charsOr(const std::optional<std::string>& s) { return s ? chars(*s) : "-1"; }
// The text without a tail it is known to end with.
inline std::string withoutTail(const std::string& value, const std::string& tail) {
    return value.size() >= tail.size() ? value.substr(0, value.size() - tail.size()) : std::string();
}

}  // namespace tail_text

}  // namespace orvel::taileditor
