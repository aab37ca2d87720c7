// The stream settings of the engine: read once from the process environment when the engine starts,
// read-only afterwards.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::streaming {

struct StreamSettings {
    double window_seconds = 30.0;                // ORVEL_STREAM_WINDOW_SECONDS
    int agreement_n = 2;                         // ORVEL_STREAM_AGREEMENT_N (at least 1)
    int commit_lag_units = 4;                    // ORVEL_STREAM_COMMIT_LAG_UNITS (at least 0)
    int forced_prefix_margin_units = 0;          // ORVEL_STREAM_FORCED_MARGIN_UNITS
    bool edge_born_mark_waits_for_the_hold = true;  // ORVEL_STREAM_EDGE_BORN_MARK_WAITS ("1" only)
    double partial_min_new_seconds = 4.0;        // ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS
    double partial_min_new_seconds_first = 1.0;  // ORVEL_STREAM_PARTIAL_MIN_NEW_SECONDS_FIRST
    double script_flip_han_fraction = 0.6;       // ORVEL_STREAM_SCRIPT_FLIP_HAN_FRACTION
    double script_flip_latin_fraction = 0.10;    // ORVEL_STREAM_SCRIPT_FLIP_LATIN_FRACTION
    int script_flip_min_chars = 10;              // ORVEL_STREAM_SCRIPT_FLIP_MIN_CHARS
    int flip_tail_min_han_chars = 4;             // ORVEL_STREAM_FLIP_TAIL_MIN_HAN
    int flip_diff_pure_min_han_chars = 3;        // ORVEL_STREAM_FLIP_DIFF_PURE_MIN_HAN
    int flip_tail_min_latin_words = 12;          // ORVEL_STREAM_FLIP_TAIL_MIN_WORDS
    double head_latin_min_seconds = 6.0;         // ORVEL_STREAM_HEAD_LATIN_MIN_SECONDS
    bool head_guard_on = false;                  // ORVEL_FIRST_SPOKEN_LANGUAGE is "zh"
    int flip_fold_min_matches = 3;               // ORVEL_STREAM_FLIP_FOLD_MIN_MATCHES (at least 1)
    // Not read from the environment: the engine sets it for a recogniser whose window decodes reuse
    // the text of closed speech segments. A window is then also due as soon as a pause has closed a
    // segment that the last window held still open, so that segment's text commits at once.
    bool decode_when_a_pause_closes_speech = false;
};

// Looks one environment variable up; nullopt when it is not set (an empty value is set).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct StreamSettingsLoad {
    std::optional<StreamSettings> settings;  // absent when a value did not parse
    std::string error;                       // names the variable and the refused value
    std::vector<std::string> notes;          // one line per value raised to its lower bound or defaulted
};

// Reads every setting in table order; the first value that does not parse stops the read.
StreamSettingsLoad read_stream_settings(const EnvironmentLookup& lookup);

// Engine start: reads the process environment once, writes the notes to the engine log and fixes the
// settings for the process. Returns the error that must keep the engine from starting, if any.
// Later calls return the first outcome again.
std::optional<std::string> load_stream_settings();

// The process's settings; loads them on first use when load_stream_settings() was not called (a value
// that does not parse then leaves the defaults, with a log line).
const StreamSettings& stream_settings();

// The shortest window (seconds) for the Chinese head verdict; the engine reads it with SAMPLE_RATE.
double HEAD_LATIN_MIN_SECONDS();

}  // namespace orvel::streaming
