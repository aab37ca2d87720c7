/*
 * Turns named text values into one StreamSettings and keeps a single outcome for the process.
 * readStreamSettings pulls each value through a Reader, which remembers the first refused value
 * and skips the parsing reads after it; low values are raised only once everything has parsed.
 * loadOnce runs that read over the process environment and stores either the settings or the error
 * in the shared ModuleState. Both loadStreamSettings and streamSettings go through loadOnce, so
 * whichever is called first fixes the result, and later changes to the environment have no effect.
 */
#include "engine/stream_session/stream_settings.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "app/text/unicode_text.h"
#include "engine/stream_session/internal/char_classes.h"
#include "engine/stream_session/engine_log.h"

namespace orvel::engine::stream_session {
using text::toLower;
using text::toU32;

namespace {

std::string_view trimAscii(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto begin = text.find_first_not_of(kSpace);
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(kSpace);
    return text.substr(begin, end - begin + 1);
}

// A decimal integer with an optional sign; no fraction, no exponent.
std::optional<int> parseInteger(std::string_view text) {
    // Blanks are trimmed before the sign is taken, not after it: " -5 " gives -5, but "- 5" is
    // refused by the digit check.
    text = trimAscii(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // The empty check is needed because all_of is true for an empty range. Requiring digits also
    // refuses a second sign: from_chars accepts a minus itself, so "+-5" would otherwise pass as
    // -5.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The wider type lets the range be checked after the sign is applied: "-2147483648" fits an
    // int although its digits alone do not. Digits too long even for long long are refused through
    // ec.
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative) value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(value);
}

// A decimal real with an optional sign and exponent; infinities and NaN are refused.
std::optional<double> parseReal(std::string_view text) {
    text = trimAscii(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would also read "inf", "nan" and a minus of its own, so the first character after
    // the optional sign has to be a digit or a point.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be consumed, so "4.0s" is refused rather than read as 4; "1e999" is
    // refused as out of range.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// Holds the lookup by reference, so the lookup must outlive the Reader. After a failure the
// parsing methods leave their output untouched, which keeps the first error and lets the caller
// check once at the end.
class Reader {
public:
    explicit Reader(const EnvironmentLookup& lookup) : lookup_(lookup) {}

    void real(const char* name, std::string_view fallback, double& out) {
        if (failed()) return;
        const std::string text = value(name, fallback);
        if (const auto parsed = parseReal(text)) {
            out = *parsed;
        } else {
            error_ = std::string(name) + ": not a number: '" + text + "'";
        }
    }

    void integer(const char* name, std::string_view fallback, int& out) {
        if (failed()) return;
        const std::string text = value(name, fallback);
        if (const auto parsed = parseInteger(text)) {
            out = *parsed;
        } else {
            error_ = std::string(name) + ": not a whole number: '" + text + "'";
        }
    }

    // For values the application passes from the user's stored settings: one that does not parse
    // must not stop every engine start, so it gives way to the default with a note.
    void storedInteger(const char* name, std::string_view fallback, int& out, std::vector<std::string>& notes) {
        if (failed()) return;
        const std::string text = value(name, fallback);
        if (const auto parsed = parseInteger(text)) {
            out = *parsed;
            return;
        }
        notes.push_back(std::string("stream settings: ") + name + ": not a whole number: '" + text +
                        "'; using the default");
        // Dereferenced without a check, so the fallback passed in must itself be a whole number
        // within int range.
        out = *parseInteger(fallback);
    }

    std::string value(const char* name, std::string_view fallback) const {
        // The fallback applies only to nullopt. A variable that is set but empty goes on to the
        // parser and is refused there.
        if (auto found = lookup_(name)) return *found;
        return std::string(fallback);
    }

    // The message doubles as the failure flag, so every error text has to be non-empty.
    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }

private:
    const EnvironmentLookup& lookup_;
    std::string error_;
};

// Zero or negative values would switch the agreement or the lag off, or let the fold search try an
// empty overlap; the application passes stored values unchanged, so they are raised, not refused.
void raiseTo(int& value, int floor, const char* name, std::vector<std::string>& notes) {
    if (value >= floor) return;
    notes.push_back(std::string("stream settings: ") + name + "=" + std::to_string(value) + " is below " +
                    std::to_string(floor) + "; using " + std::to_string(floor));
    value = floor;
}

// At most one outcome is stored: when error is set, settings still holds the defaults from its
// member initialisers.
struct ModuleState {
    std::once_flag once;
    StreamSettings settings;
    std::optional<std::string> error;
};

ModuleState& moduleState() {
    static ModuleState state;
    return state;
}

void loadOnce() {
    ModuleState& state = moduleState();
    // Concurrent first callers wait here until the winner has finished, so the state is complete
    // and can be read without a lock afterwards. An exception leaves the flag unset, and the next
    // call tries again.
    std::call_once(state.once, [&state] {
        const EnvironmentLookup lookup = [](std::string_view name) -> std::optional<std::string> {
            // getenv needs a terminated string, which a string_view does not promise, hence the
            // temporary copy.
            const char* value = std::getenv(std::string(name).c_str());
            if (value == nullptr) return std::nullopt;
            return std::string(value);
        };
        StreamSettingsLoad load = readStreamSettings(lookup);
        // Notes are logged before the outcome is looked at, so those gathered ahead of a refused
        // value are written too.
        for (const std::string& note : load.notes) engine_log(note);
        if (load.settings) {
            state.settings = *load.settings;
        } else {
            state.error = load.error;
        }
    });
}

}  // namespace

StreamSettingsLoad readStreamSettings(const EnvironmentLookup& lookup) {
    StreamSettings s;
    StreamSettingsLoad load;
    Reader read(lookup);
    // The fallback strings here repeat the member initialisers of StreamSettings. Unset variables
    // take these strings while a failed load leaves the initialisers, so a default must be changed
    // in both places.
    read.real("ORVEL_STREAM_WINDOW_SECONDS", "30", s.window_seconds);
    read.storedInteger("ORVEL_STREAM_AGREEMENT_N", "2", s.agreementN, load.notes);
    read.storedInteger("ORVEL_STREAM_COMMIT_LAG_UNITS", "4", s.commitLagUnits, load.notes);
    read.integer("ORVEL_STREAM_FORCED_MARGIN_UNITS", "0", s.forcedPrefixMarginUnits);
    // value() does not look at the error, so the check is made here. Only the exact text "1" gives
    // true; "true" or " 1" turns the setting off.
    if (!read.failed()) s.edgeBornMarkWaitsForTheHold = read.value("ORVEL_STREAM_EDGE_BORN_MARK_WAITS", "1") == "1";
    read.real("ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS", "4.0", s.partialMinNewSeconds);
    read.real("ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS_FIRST", "1.0", s.partialMinNewSecondsFirst);
    read.real("ORVEL_STREAM_SCRIPT_FLIP_HAN_FRACTION", "0.6", s.scriptFlipHanFraction);
    read.real("ORVEL_STREAM_SCRIPT_FLIP_LATIN_FRACTION", "0.10", s.scriptFlipLatinFraction);
    read.integer("ORVEL_STREAM_SCRIPT_FLIP_MIN_CHARS", "10", s.scriptFlipMinChars);
    read.integer("ORVEL_STREAM_FLIP_TAIL_MIN_HAN", "4", s.flipTailMinHanChars);
    read.integer("ORVEL_STREAM_FLIP_DIFF_PURE_MIN_HAN", "3", s.flipDiffPureMinHanChars);
    read.integer("ORVEL_STREAM_FLIP_TAIL_MIN_WORDS", "12", s.flipTailMinLatinWords);
    read.real("ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS", "6.0", s.headLatinMinSeconds);
    if (!read.failed()) {
        const std::u32string language = toU32(read.value("ORVEL_FIRST_SPOKEN_LANGUAGE", ""));
        // Compared after trimming and lower-casing, so "ZH" matches, but a longer tag such as
        // "zh-CN" does not.
        s.headGuardOn = toLower(trimUnicodeSpace(language)) == U"zh";
    }
    read.integer("ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES", "3", s.flipFoldMinMatches);

    if (read.failed()) {
        load.error = read.error();
        return load;
    }
    // A stored "0" for the agreement becomes 1 with a note. The fold minimum differs from the two
    // stored values above it: text that does not parse fails the load, and only a number that is
    // too low is raised.
    raiseTo(s.agreementN, 1, "ORVEL_STREAM_AGREEMENT_N", load.notes);
    raiseTo(s.commitLagUnits, 0, "ORVEL_STREAM_COMMIT_LAG_UNITS", load.notes);
    raiseTo(s.flipFoldMinMatches, 1, "ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES", load.notes);
    load.settings = s;
    return load;
}

std::optional<std::string> loadStreamSettings() {
    loadOnce();
    return moduleState().error;
}

const StreamSettings& streamSettings() {
    // The static initialiser runs once, so the error is logged a single time however often the
    // settings are asked for.
    static const bool reported = [] {
        loadOnce();
        if (moduleState().error) engine_log("stream settings: " + *moduleState().error + "; using the defaults");
        return true;
    }();
    (void)reported;
    return moduleState().settings;
}

double HEAD_LATIN_MIN_SECONDS() { return streamSettings().headLatinMinSeconds; }

}  // namespace orvel::engine::stream_session
