/*
 * Checks the rules that decide which recordings go, using plain sizes and times without touching a
 * file. Candidates come as a list, oldest first, and `evictionCount` says how many to drop from
 * its front, for age, for total size or for both. `expiredFirst` supplies an order for lists in
 * which a young entry stands before expired ones. The remaining tests cover the retention setting
 * that feeds these rules: how a stored value is read, and what is written for each choice.
 */
#include <gtest/gtest.h>

#include "app/history/internal/audio_recording_budget.h"
#include "app/history/audio_retention_preference.h"
#include "app/runtime/settings_store.h"

namespace orvel::history {
namespace {

using namespace std::chrono_literals;
constexpr std::chrono::seconds kDay{86400};
using P = AudioRetentionPreference;

// A fixed time instead of the clock, so cases at the cut-off are exact to the millisecond.
const runtime::WallTime kNow = runtime::WallTime{} + 20000 * kDay;

// Keeps the order given and does not sort, so a test can place a young entry ahead of an old one.
// At 10 bytes each, the short lists stay far below a backstop of 1000.
std::vector<AudioRecordingBudget::Candidate> aged(std::initializer_list<std::chrono::seconds> ages,
                                                  std::int64_t bytesEach = 10) {
    std::vector<AudioRecordingBudget::Candidate> candidates;
    for (const auto age : ages) candidates.push_back({bytesEach, kNow - age});
    return candidates;
}

TEST(AudioRecordingBudget, SizeCountEvictsTheFewestOldestEntriesThatFitTheBudget) {
    struct Case {
        std::vector<std::int64_t> sizes;
        std::int64_t budget;
        std::size_t expected;
    };
    // Entries are dropped from the front until the rest fits. For 40, 30, 31 the total is 101, and
    // dropping 40 leaves 61, so the count is 1. For 10, 10, 200 the rest is still 200 after two
    // drops, so the third goes as well.
    const Case cases[] = {
        {{}, 0, 0},
        {{40, 30, 30}, 100, 0},   // exactly the budget stays
        {{40, 30, 31}, 100, 1},   // one byte over evicts the oldest
        {{10, 10, 200}, 100, 3},  // the youngest alone is too big: everything goes
        {{150}, 100, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioRecordingBudget::evictionCount(c.sizes, c.budget), c.expected) << c.budget;
    }
}

// The age rule and the size rule each ask for a number of entries from the front, and the larger
// number wins; off takes the whole list.
TEST(AudioRecordingBudget, EvictionCountCombinesRetentionAgeAndBackstop) {
    struct Case {
        const char* name;
        std::vector<AudioRecordingBudget::Candidate> candidates;
        P retention;
        std::int64_t backstop;
        std::size_t expected;
    };
    // In the case where the backstop needs more than age, three files of 100 bytes face a limit of
    // 50. Age removes the 10 and 8 day old ones, 100 bytes remain, and so the third goes too. With
    // ages 10, 1 and 9 days the count ends at the young second entry and does not reach the
    // expired third.
    const Case cases[] = {
        {"empty under off", {}, P::off, 100, 0},
        {"empty under seven days", {}, P::sevenDays, 100, 0},
        {"off takes everything", aged({1s, 2s}), P::off, 1000, 2},
        {"forever keeps old files under the backstop", aged({400 * kDay, 300 * kDay}), P::forever, 1000, 0},
        {"forever still evicts one file above the backstop", aged({1 * kDay}, 2000), P::forever, 1000, 1},
        {"exactly at the cut-off is kept", aged({7 * kDay}), P::sevenDays, 1000, 0},
        {"a moment before the cut-off goes", {{10, kNow - 7 * kDay - 1ms}}, P::sevenDays, 1000, 1},
        {"age count over a small total", aged({10 * kDay, 8 * kDay, 2 * kDay}), P::sevenDays, 1000, 2},
        {"backstop needs more than age", aged({10 * kDay, 8 * kDay, 2 * kDay}, 100), P::sevenDays, 50, 3},
        {"age count stops at the first young one", aged({10 * kDay, 1 * kDay, 9 * kDay}), P::sevenDays, 1000, 1},
        {"one day", aged({2 * kDay, 23h}), P::oneDay, 1000, 1},
        {"thirty days", aged({31 * kDay, 29 * kDay}), P::thirtyDays, 1000, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AudioRecordingBudget::evictionCount(c.candidates, c.retention, c.backstop, kNow), c.expected)
            << c.name;
    }
}

TEST(AudioRecordingBudget, ExpiredFirstMovesEveryExpiredCandidateAheadKeepingOrder) {
    // A stray young file at the front, then expired ones: with this order the age count reaches them.
    const auto candidates = aged({1 * kDay, 10 * kDay, 3 * kDay, 9 * kDay});
    // The result holds indexes into the candidates. With ages 1, 10, 3 and 9 days, entries 1 and 3
    // are past seven days and move ahead in their own order, followed by 0 and 2.
    EXPECT_EQ(AudioRecordingBudget::expiredFirst(candidates, P::sevenDays, kNow),
              (std::vector<std::size_t>{1, 3, 0, 2}));
    EXPECT_EQ(AudioRecordingBudget::expiredFirst(candidates, P::forever, kNow), (std::vector<std::size_t>{0, 1, 2, 3}));
    // Off removes everything whatever the order, so there is nothing to move forward.
    EXPECT_EQ(AudioRecordingBudget::expiredFirst(candidates, P::off, kNow), (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(AudioRetentionPreference, ReadingRuleFallsBackToSevenDaysAndNeverRewrites) {
    struct Case {
        std::optional<runtime::SettingsValue> stored;
        P expected;
    };
    // Only the exact stored spellings count: "14" is a number but not an offered period, "Off"
    // differs in case, and true is not taken for "1". All of these read as seven days.
    const Case cases[] = {
        {std::nullopt, P::sevenDays},
        {runtime::SettingsValue("off"), P::off},
        {runtime::SettingsValue("1"), P::oneDay},
        {runtime::SettingsValue("30"), P::thirtyDays},
        {runtime::SettingsValue("forever"), P::forever},
        {runtime::SettingsValue("14"), P::sevenDays},
        {runtime::SettingsValue("Off"), P::sevenDays},
        {runtime::SettingsValue(""), P::sevenDays},
        {runtime::SettingsValue(30), P::thirtyDays},  // read as a string, as user defaults do
        {runtime::SettingsValue(14), P::sevenDays},
        {runtime::SettingsValue(true), P::sevenDays},
    };
    for (const Case& c : cases) {
        runtime::InMemorySettingsStore settings;
        if (c.stored) settings.set(kAudioRetentionDaysKey, *c.stored);
        EXPECT_EQ(AudioRetention::current(settings), c.expected);
        // Reading must not repair the setting: an unknown value stays as stored, and an unset key
        // stays unset, so a default can still be told from a choice.
        if (c.stored)
            EXPECT_EQ(settings.object(kAudioRetentionDaysKey), c.stored);
        else
            EXPECT_FALSE(settings.hasStoredValue(kAudioRetentionDaysKey));
    }
}

TEST(AudioRetentionPreference, RawValuesRoundTripInDeclaredOrder) {
    std::vector<std::string> raws;
    for (const P choice : AudioRetention::allCases) {
        raws.push_back(AudioRetention::rawValue(choice));
        EXPECT_EQ(AudioRetention::fromRawValue(AudioRetention::rawValue(choice)), choice);
        // A new store for each choice, so a `set` that wrote nothing could not pass on the value
        // of the round before.
        runtime::InMemorySettingsStore settings;
        AudioRetention::set(choice, settings);
        EXPECT_EQ(AudioRetention::current(settings), choice);
    }
    // These strings are what settings hold on disk. If one changed, a value stored earlier would
    // no longer be recognised and would read as seven days.
    EXPECT_EQ(raws, (std::vector<std::string>{"off", "1", "7", "30", "forever"}));
    EXPECT_STREQ(AudioRetention::displayName(P::sevenDays), "Keep for 7 days (default)");
}

}  // namespace
}  // namespace orvel::history
