// The stream settings of the engine: read once from the process environment when the engine starts,
// read-only afterwards.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::engine::stream_session {

struct StreamSettings {
    double window_seconds = 30.0;             // ORVEL_STREAM_WINDOW_SECONDS
    int agreementN = 2;                       // ORVEL_STREAM_AGREEMENT_N (at least 1)
    int commitLagUnits = 4;                   // ORVEL_STREAM_COMMIT_LAG_UNITS (at least 0)
    int forcedPrefixMarginUnits = 0;          // ORVEL_STREAM_FORCED_MARGIN_UNITS
    bool edgeBornMarkWaitsForTheHold = true;  // ORVEL_STREAM_EDGE_BORN_MARK_WAITS ("1" only)
    double partialMinNewSeconds = 4.0;        // ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS
    double partialMinNewSecondsFirst = 1.0;   // ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS_FIRST
    double scriptFlipHanFraction = 0.6;       // ORVEL_STREAM_SCRIPT_FLIP_HAN_FRACTION
    double scriptFlipLatinFraction = 0.10;    // ORVEL_STREAM_SCRIPT_FLIP_LATIN_FRACTION
    int scriptFlipMinChars = 10;              // ORVEL_STREAM_SCRIPT_FLIP_MIN_CHARS
    int flipTailMinHanChars = 4;              // ORVEL_STREAM_FLIP_TAIL_MIN_HAN
    int flipDiffPureMinHanChars = 3;          // ORVEL_STREAM_FLIP_DIFF_PURE_MIN_HAN
    int flipTailMinLatinWords = 12;           // ORVEL_STREAM_FLIP_TAIL_MIN_WORDS
    double headLatinMinSeconds = 6.0;         // ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS
    bool headGuardOn = false;                 // ORVEL_FIRST_SPOKEN_LANGUAGE is "zh"
    int flipFoldMinMatches = 3;               // ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES (at least 1)
    // Not read from the environment: the engine sets it for a recogniser whose window decodes reuse
    // the text of closed speech segments. A window is then also due as soon as a pause has closed a
    // segment that the last window held still open, so that segment's text commits at once.
    bool decodeWhenAPauseClosesSpeech = false;
};

// Looks one environment variable up; nullopt when it is not set (an empty value is set).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct StreamSettingsLoad {
    std::optional<StreamSettings> settings;  // absent when a value did not parse
    std::string error;                       // names the variable and the refused value
    std::vector<std::string> notes;          // one line per value raised to its lower bound or defaulted
};

// Reads every setting in table order; the first value that does not parse stops the read.
StreamSettingsLoad readStreamSettings(const EnvironmentLookup& lookup);

// Engine start: reads the process environment once, writes the notes to the engine log and fixes the
// settings for the process. Returns the error that must keep the engine from starting, if any.
// Later calls return the first outcome again.
std::optional<std::string> loadStreamSettings();

// The process's settings; loads them on first use when loadStreamSettings() was not called (a value
// that does not parse then leaves the defaults, with a log line).
const StreamSettings& streamSettings();

// The shortest window (seconds) for the Chinese head verdict; the engine reads it with SAMPLE_RATE.
double HEAD_LATIN_MIN_SECONDS();

}  // namespace orvel::engine::stream_session
