// Usage aggregation over calendar days, keystrokes, typing time saved, the energy saving and the
// Home page's number forms.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/mainwindow/home_energy.h"
#include "app/mainwindow/home_format.h"
#include "app/mainwindow/home_usage.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;

// A fixed UTC+1 keeps results independent of the machine's zone and of clock changes, and being
// off UTC it exposes code that splits days at UTC midnight.
const HomeCalendar kCalendar = HomeCalendar::fixedOffset(hours(1));

// Noon local time on a day of March 2026 (the 2nd is a Monday).
runtime::WallTime day(unsigned d, int hour = 12) {
    // The instant of a date is its local midnight, so hour counts from there.
    return kCalendar.instant(year(2026) / March / std::chrono::day(d)) + hours(hour);
}

// The trailing false marks the sample as streamed, not whole-file.
HomeUsageSample sample(runtime::WallTime at, double duration = 10, std::string text = "hello") {
    return HomeUsageSample{at, duration, std::move(text), false};
}

HomeScriptCounts noCounts(const std::string&) { return {}; }

TEST(HomeUsageTest, StreaksFollowCalendarDays) {
    struct Case {
        const char* name;
        std::vector<unsigned> days;
        unsigned today;
        std::int64_t activeDays, current, longest;
    };
    // A streak stays current while its last day is today or yesterday: Monday to Wednesday still
    // gives 3 on Thursday but 0 on Friday, and the longest streak keeps 3. Samples may arrive
    // unsorted, and several on one day count once. A last day later than today also keeps its
    // streak current.
    const Case cases[] = {
        {"one sample today", {2}, 2, 1, 1, 1},
        {"Mon-Wed seen Wednesday", {2, 3, 4}, 4, 3, 3, 3},
        {"Mon-Wed seen Thursday", {2, 3, 4}, 5, 3, 3, 3},
        {"Mon-Wed seen Friday", {2, 3, 4}, 6, 3, 0, 3},
        {"1,2,4,5,6 seen on 6", {1, 2, 4, 5, 6}, 6, 5, 3, 3},
        {"1,2,4,5,6 seen on 7", {1, 2, 4, 5, 6}, 7, 5, 3, 3},
        {"1,2,4,5,6 seen on 8", {1, 2, 4, 5, 6}, 8, 5, 0, 3},
        {"out of order and same day", {5, 4, 4, 6}, 6, 3, 3, 3},
        {"last day after today", {9, 10}, 3, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HomeUsageSample> samples;
        for (unsigned d : c.days) samples.push_back(sample(day(d)));
        const HomeUsage usage = HomeUsageAggregator::make(samples, &noCounts, kCalendar, day(c.today, 18));
        EXPECT_EQ(usage.activeDays, c.activeDays);
        EXPECT_EQ(usage.currentStreak, c.current);
        EXPECT_EQ(usage.longestStreak, c.longest);
    }
}

TEST(HomeUsageTest, DaysAreTheCalendarsNotUTC) {
    // 23:30 and 00:30 local time are two days in a UTC+1 calendar, even within one UTC day.
    const runtime::WallTime lateEvening = day(2, 23) + minutes(30);
    // In UTC these are 22:30 and 23:30 on the 2nd, so grouping by UTC day would give one active
    // day.
    const runtime::WallTime nextMorning = day(3, 0) + minutes(30);
    const HomeUsage usage =
        HomeUsageAggregator::make({sample(lateEvening), sample(nextMorning)}, &noCounts, kCalendar, day(3));
    EXPECT_EQ(usage.activeDays, 2);
    EXPECT_EQ(usage.currentStreak, 2);
}

TEST(HomeUsageTest, SumsCountsAndIgnoresNegativeDurations) {
    const auto counts = [](const std::string& text) {
        // Fields are words, CJK characters, non-CJK words and Latin keystrokes. Distinct constants
        // reveal swapped fields in the sums, and the text length shows that each sample's own text
        // is passed in.
        return HomeScriptCounts{1, 2, 3, static_cast<std::int64_t>(text.size())};
    };
    const HomeUsage usage =
        HomeUsageAggregator::make({sample(day(2), 30, "ab"), sample(day(2), -5, "abcd")}, counts, kCalendar, day(2));
    // The sample lasting -5 still counts as a dictation and adds its text counts; only its
    // duration is dropped, so the total is 30 and not 25.
    EXPECT_EQ(usage.dictationCount, 2);
    EXPECT_DOUBLE_EQ(usage.totalDuration, 30);
    EXPECT_EQ(usage.wordCount, 2);
    EXPECT_EQ(usage.cjkCharacters, 4);
    EXPECT_EQ(usage.nonCjkWords, 6);
    EXPECT_EQ(usage.latinKeystrokes, 6);
    EXPECT_EQ(HomeUsageAggregator::make({}, counts, kCalendar, day(2)), HomeUsage{});
}

TEST(HomeUsageTest, TimeSaved) {
    HomeUsage usage;
    EXPECT_FALSE(usage.timeSaved(30, 200)) << "no dictations";
    usage.dictationCount = 1;
    usage.cjkCharacters = 300;
    usage.totalDuration = 60;
    // The rates are CJK characters and Latin keystrokes per minute: 300 / 30 is 10 minutes of
    // typing, or 600 s, less 60 s spoken leaves 540.
    EXPECT_DOUBLE_EQ(*usage.timeSaved(30, 200), 540);
    usage.totalDuration = 6000;
    EXPECT_DOUBLE_EQ(*usage.timeSaved(30, 200), 0) << "speaking took longer: 0, not nothing";
    usage.cjkCharacters = 0;
    EXPECT_FALSE(usage.timeSaved(30, 200)) << "no countable text";
    usage.latinKeystrokes = 400;
    usage.totalDuration = 0;
    EXPECT_DOUBLE_EQ(*usage.timeSaved(30, 200), 120);
    // A zero rate yields no value, even though the text left here has only Latin keystrokes and
    // the zero is the CJK rate.
    EXPECT_FALSE(usage.timeSaved(0, 200));
}

TEST(LatinKeystrokesTest, CountsScalarsAndWhitespaceRuns) {
    // Each whitespace run is one keystroke, so "ab  c" gives 4 and "\r\n" adds one. CJK letters
    // add none, but the ideographic full stop adds one. A combining accent is a scalar of its own,
    // so the accented e gives 2.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"ab  c", 4}, {"中文 ab", 3}, {" \n\t", 1}, {"あ", 0}, {"。", 1}, {"", 0}, {"a\r\nb", 3}, {"e\u0301", 2},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LatinKeystrokes::count(text), expected) << text;
}

TEST(LatinKeystrokesTest, SystemCountsAddUp) {
    // The spaces on either side of the CJK pair are separate runs: 5 + 1 + 1 + 5 = 12.
    const HomeScriptCounts counts = systemCountScript("Hello 世界 world");
    EXPECT_EQ(counts.cjkCharacters, 2);
    EXPECT_EQ(counts.nonCjkWords, 2);
    EXPECT_EQ(counts.latinKeystrokes, 12);
}

engineclient::LocalComputeSample ledgerSample(runtime::WallTime at, std::string path, double audio, double cpu = 0,
                                              double gpu = 0, std::int64_t polish = 0) {
    return {at, std::move(path), audio, cpu, gpu, polish};
}

HomeUsageSample historySample(runtime::WallTime at, double seconds, bool wholeFile) {
    return HomeUsageSample{at, seconds, "", wholeFile};
}

// Many more dictations than the ledger keeps one by one, in the real ledger file: the file stays
// bounded, and Home's energy figures from it are those of every sample.
TEST(HomeEnergyTest, ABoundedLedgerGivesTheFiguresOfEverySample) {
    // The process id keeps concurrent runs apart, and clearing the folder first stops leftover
    // records from being loaded into the ledger.
    const auto folder = std::filesystem::temp_directory_path() / ("orvel-ledger-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    constexpr std::size_t kBound = 100;
    std::vector<engineclient::LocalComputeSample> every;
    std::vector<HomeUsageSample> history;
    {
        // The inner scope destroys this ledger before the file is measured and read back.
        engineclient::LocalComputeLedger ledger(folder, kBound);
        for (int i = 0; i < 700; ++i) {
            const auto at = day(1) + minutes(3 * i);
            const bool whole = i % 3 == 0;
            const auto s = ledgerSample(at, whole ? "wholeFile" : "streaming", 2.0 + i % 7, 0.5 + (i % 5) * 0.25,
                                        (i % 11) * 0.01, i % 4 == 0 ? 1 : 0);
            ledger.append(s);
            every.push_back(s);
            // History entries lie two hours before their ledger sample, so those for i = 0, 10, 20
            // and 30 precede the ledger's first sample and are counted separately. The shortened
            // ledger must therefore still know when it began, or more history would seem uncovered
            // and the saving would change.
            if (i % 10 == 0) history.push_back(historySample(at - hours(2), 4, whole));
        }
        EXPECT_LE(ledger.samples().size(), kBound);
    }
    const auto file = folder / engineclient::LocalComputeLedger::kFileName;
    EXPECT_LT(std::filesystem::file_size(file), kBound * 200);
    // What the next launch reads.
    const auto kept = engineclient::LocalComputeLedger(folder, kBound).samples();
    // Stops the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), every.back());
    EXPECT_NEAR(*HomeEnergy::measuredWholeFileWhPerAudioMinute(kept),
                *HomeEnergy::measuredWholeFileWhPerAudioMinute(every), 1e-9);
    ASSERT_TRUE(HomeEnergy::saved(history, every));
    EXPECT_NEAR(*HomeEnergy::saved(history, kept), *HomeEnergy::saved(history, every), 1e-6);
    std::filesystem::remove_all(folder);
}

TEST(HomeEnergyTest, Savings) {
    const runtime::WallTime first = day(10);
    EXPECT_FALSE(HomeEnergy::saved({}, {}));
    // Ten streamed minutes, no ledger: 10 x 0.27 - 10 x 0.19.
    EXPECT_NEAR(*HomeEnergy::saved({historySample(day(1), 600, false)}, {}), 0.8, 1e-9);

    const auto ledger = std::vector{ledgerSample(first, "wholeFile", 60, 300, 10, 2)};
    // The sample holds 60 s of audio, one minute, so its whole energy, 460 / 3600 or about 0.128
    // Wh, is the rate per minute.
    EXPECT_NEAR(*HomeEnergy::measuredWholeFileWhPerAudioMinute(ledger), 460.0 / 3600, 1e-9);
    EXPECT_NEAR(*HomeEnergy::saved({}, ledger), 0.27 - 460.0 / 3600, 1e-9);

    const std::vector<HomeUsageSample> before = {historySample(day(1), 300, true), historySample(day(1), 300, false)};
    // The ledger's minute plus ten minutes of earlier history make 11 cloud minutes. Locally, the
    // measured rate covers six whole-file minutes, five of them from history, and 0.19 covers the
    // five streamed ones: 2.97 - 1.717 is about 1.253 Wh.
    EXPECT_NEAR(*HomeEnergy::saved(before, ledger), 11 * 0.27 - (460.0 / 3600 * 6 + 5 * 0.19), 1e-9);

    // 60 s before the ledger began is covered by it; 121 s before is not.
    EXPECT_NEAR(*HomeEnergy::saved({historySample(first - seconds(60), 600, false)}, ledger),
                *HomeEnergy::saved({}, ledger), 1e-9);
    // Once uncovered, the ten streamed minutes add 10 x (0.27 - 0.19) = 0.8 Wh.
    EXPECT_GT(*HomeEnergy::saved({historySample(first - seconds(121), 600, false)}, ledger),
              *HomeEnergy::saved({}, ledger));

    // Only streamed samples in the ledger: uncovered whole-file history falls back to 0.19.
    const auto streamed = std::vector{ledgerSample(first, "streaming", 60)};
    EXPECT_FALSE(HomeEnergy::measuredWholeFileWhPerAudioMinute(streamed));
    // The ledger's own minute recorded no compute and costs 0, so only the history minute is
    // charged 0.19: 0.54 - 0.19 = 0.35.
    EXPECT_NEAR(*HomeEnergy::saved({historySample(day(1), 60, true)}, streamed), 2 * 0.27 - 0.19, 1e-9);

    // Local at or above cloud: nothing, not zero.
    EXPECT_FALSE(HomeEnergy::saved({}, {ledgerSample(first, "wholeFile", 60, 3600)}));
}

TEST(HomeEnergyTest, FormatsAndCarbon) {
    // Rounding comes before the unit is chosen, so 995 already reads 1.0 kWh. From 100 Wh single
    // units are no longer shown, as 104 becomes 100, and negative values show as zero.
    const std::pair<double, const char*> formats[] = {
        {99.4, "99 Wh"},   {99.5, "100 Wh"},  {104, "100 Wh"}, {995, "1.0 kWh"},
        {1000, "1.0 kWh"}, {1249, "1.2 kWh"}, {-3, "0 Wh"},    {0.8, "1 Wh"},
    };
    for (const auto& [wh, text] : formats) EXPECT_EQ(HomeEnergy::formatted(wh), text) << wh;
    EXPECT_EQ(HomeEnergy::gramsCO2(2.9), 1);
    EXPECT_EQ(HomeEnergy::gramsCO2(1.4), 0);
    EXPECT_EQ(HomeEnergy::gramsCO2(-5), 0);
}

TEST(HomeFormatTest, HoursMinutesAndPercent) {
    // Seconds round to the nearest minute before the split into hours: 3570 s is 59.5 minutes,
    // which becomes 60 and reads "1h", not "60m". A zero minute part is dropped after hours, and
    // negative times show as "0m".
    const std::pair<double, const char*> times[] = {
        {24, "0m"}, {30, "1m"}, {3570, "1h"}, {5400, "1h 30m"}, {7500, "2h 5m"}, {-10, "0m"},
    };
    for (const auto& [seconds, text] : times) EXPECT_EQ(HomeFormat::hoursAndMinutes(seconds), text) << seconds;
    // A zero total gives 0% instead of dividing by zero.
    EXPECT_EQ(HomeFormat::percent(0, 0), "0%");
    EXPECT_EQ(HomeFormat::percent(1, 3), "33%");
    EXPECT_EQ(HomeFormat::percent(2, 2), "100%");
}

}  // namespace
}  // namespace orvel::mainwindow
