/*
 * Adds dictation samples up into totals and derives the usage figures from them.
 * HomeUsageTally::add() sums each sample and files it under its calendar day; usage() reads the
 * totals without changing them, so samples can be added and figures asked for in turn. Both need
 * the same calendar, because the streaks compare day keys made by its startOfDay().
 */
#include "app/mainwindow/home_usage.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/word_counter.h"

namespace orvel::mainwindow {

// Example: 100 CJK characters at 50 a minute and 400 keystrokes at 200 a minute take 2 + 2 = 4
// minutes to type; after 60 seconds of dictation that saves 240 - 60 = 180 seconds.
std::optional<double> HomeUsage::timeSaved(double cjkRate, double latinRate) const {
    if (dictationCount <= 0 || cjkRate <= 0 || latinRate <= 0) return std::nullopt;
    const double typingMinutes =
        static_cast<double>(cjkCharacters) / cjkRate + static_cast<double>(latinKeystrokes) / latinRate;
    if (typingMinutes <= 0) return std::nullopt;
    return std::max(0.0, typingMinutes * 60 - totalDuration);
}

void HomeUsageTally::add(const HomeUsageSample& sample, const CountScript& countScript, const HomeCalendar& calendar) {
    ++dictationCount;
    // False for a negative duration and for NaN, so neither spoils the sum; the sample still
    // counts as a dictation.
    if (sample.duration > 0) totalDuration += sample.duration;
    const HomeScriptCounts sampleCounts = countScript(sample.landedText);
    counts.words += sampleCounts.words;
    counts.cjkCharacters += sampleCounts.cjkCharacters;
    counts.nonCjkWords += sampleCounts.nonCjkWords;
    counts.latinKeystrokes += sampleCounts.latinKeystrokes;
    ++days[calendar.startOfDay(sample.timestamp)];
}

HomeUsage HomeUsageTally::usage(const HomeCalendar& calendar, runtime::WallTime now) const {
    HomeUsage usage;
    // add() files a day for each dictation, so past this point dayStarts has an entry and back()
    // below is valid.
    if (dictationCount == 0) return usage;
    usage.dictationCount = dictationCount;
    usage.totalDuration = totalDuration;
    usage.wordCount = counts.words;
    usage.cjkCharacters = counts.cjkCharacters;
    usage.nonCjkWords = counts.nonCjkWords;
    usage.latinKeystrokes = counts.latinKeystrokes;
    std::vector<runtime::WallTime> dayStarts;
    dayStarts.reserve(days.size());
    for (const auto& [day, samples] : days) dayStarts.push_back(day);
    usage.activeDays = static_cast<std::int64_t>(dayStarts.size());

    std::int64_t run = 1, longest = 1;
    // Relies on the map's ascending order. Days 1, 2, 4, 5, 6 give runs of 1, 2, 1, 2, 3, so the
    // longest is 3.
    for (std::size_t i = 1; i < dayStarts.size(); ++i) {
        run = calendar.daysBetween(dayStarts[i - 1], dayStarts[i]) == 1 ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    usage.longestStreak = longest;

    // A run survives until a whole day has passed without dictation; a last day after today (the
    // clock set back) keeps it.
    const long gap = calendar.daysBetween(dayStarts.back(), calendar.startOfDay(now));
    // A last day of yesterday gives a gap of 1 and keeps the streak, as today may still extend it.
    // From 2 on, currentStreak stays 0.
    if (gap < 2) {
        std::int64_t steps = 0;
        for (std::size_t i = dayStarts.size() - 1; i > 0; --i) {
            if (calendar.daysBetween(dayStarts[i - 1], dayStarts[i]) != 1) break;
            ++steps;
        }
        usage.currentStreak = steps + 1;
    }
    return usage;
}

HomeUsage HomeUsageAggregator::make(const std::vector<HomeUsageSample>& samples, const CountScript& countScript,
                                    const HomeCalendar& calendar, runtime::WallTime now) {
    HomeUsageTally tally;
    for (const HomeUsageSample& sample : samples) tally.add(sample, countScript, calendar);
    return tally.usage(calendar, now);
}

// The word count's CJK set, so that a character is counted as CJK or as keystrokes, never both.
bool LatinKeystrokes::isCJK(char32_t c) { return text::CharacterClass::isKanaOrHanThroughExtensionB(c); }

// Example: "ab", two spaces, "漢", a space and "c" make 5: a, b, one for the two spaces, none for
// 漢, one for the next space, and c. The CJK character ends the whitespace run.
std::int64_t LatinKeystrokes::count(const std::string& text) {
    std::int64_t keystrokes = 0;
    bool previousWasWhitespace = false;
    for (char32_t c : text::toU32(text)) {
        if (isCJK(c)) {
            previousWasWhitespace = false;
            continue;
        }
        const bool whitespace = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
        if (whitespace && previousWasWhitespace) continue;
        ++keystrokes;
        previousWasWhitespace = whitespace;
    }
    return keystrokes;
}

HomeScriptCounts systemCountScript(const std::string& text) {
    const auto counts = textcleanup::WordCounter::scriptCounts(text);
    return HomeScriptCounts{static_cast<std::int64_t>(counts.words), static_cast<std::int64_t>(counts.cjkCharacters),
                            static_cast<std::int64_t>(counts.nonCjkWords), LatinKeystrokes::count(text)};
}

}  // namespace orvel::mainwindow
