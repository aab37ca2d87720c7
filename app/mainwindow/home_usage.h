// How much the user has dictated, as the Home page shows it: dictations, audio time, words, active
// days, the current and longest run of days, and the typing time dictating saved. Pure computation
// over history samples, callable from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/history/history_store.h"
#include "app/mainwindow/home_calendar.h"

namespace orvel::mainwindow {

using history::HomeUsageSample;

struct HomeScriptCounts {
    std::int64_t words = 0;
    std::int64_t cjkCharacters = 0;
    std::int64_t nonCjkWords = 0;
    std::int64_t latinKeystrokes = 0;
};
using CountScript = std::function<HomeScriptCounts(const std::string&)>;

struct HomeUsage {
    std::int64_t dictationCount = 0;
    double totalDuration = 0;  // seconds
    std::int64_t wordCount = 0;
    std::int64_t cjkCharacters = 0;
    std::int64_t nonCjkWords = 0;
    std::int64_t latinKeystrokes = 0;
    std::int64_t activeDays = 0;
    std::int64_t currentStreak = 0;
    std::int64_t longestStreak = 0;
    bool operator==(const HomeUsage&) const = default;

    // Seconds of typing saved at the given rates; none without dictations, without countable text
    // or with a rate at or below zero. Never negative.
    std::optional<double> timeSaved(double cjkCharactersPerMinute, double latinKeystrokesPerMinute) const;
};

// The sums the usage figures are made of, a sample at a time: kept as a running total, it holds one
// entry per day dictated on, never the samples.
struct HomeUsageTally {
    std::int64_t dictationCount = 0;
    double totalDuration = 0;  // seconds
    HomeScriptCounts counts;
    std::map<runtime::WallTime, std::int64_t> days;  // start of day -> samples

    void add(const HomeUsageSample& sample, const CountScript& countScript, const HomeCalendar& calendar);
    HomeUsage usage(const HomeCalendar& calendar, runtime::WallTime now) const;
};

struct HomeUsageAggregator {
    static HomeUsage make(const std::vector<HomeUsageSample>& samples, const CountScript& countScript,
                          const HomeCalendar& calendar, runtime::WallTime now);
};

struct LatinKeystrokes {
    // Keystrokes to type the text's non-CJK part: one per scalar, one per run of whitespace, none
    // for a CJK character.
    static std::int64_t count(const std::string& text);
    static bool isCJK(char32_t scalar);
};

// The Home page's counting function: the word counter's three counts and the keystrokes.
HomeScriptCounts systemCountScript(const std::string& text);

}  // namespace orvel::mainwindow
