// Learned-word statistics: word kinds against the installed spelling dictionaries, months, script
// mix and top words; the snapshot over a real dictionary store file; the chart arithmetic.
#include <gtest/gtest.h>

#include <filesystem>
#include <numbers>
#include <random>

#include "app/dictionary/dictionary_store.h"
#include "app/lexicon/hunspell_lexicon_services.h"
#include "app/mainwindow/learned_chart_geometry.h"
#include "app/mainwindow/learned_stats.h"

namespace orvel::mainwindow {
namespace {

using namespace std::chrono;
using K = LearnedWordKind;

const HomeCalendar kCalendar = HomeCalendar::fixedOffset(seconds(0));
// Noon rather than midnight, so a date sits well inside its day and month.
runtime::WallTime date(int y, unsigned m, unsigned d) {
    return kCalendar.instant(year(y) / month(m) / day(d)) + hours(12);
}

// Expected kinds depend on real Hunspell word lists, so the test is skipped unless both English
// and German are installed.
TEST(LearnedStatsTest, WordKindsWithTheInstalledDictionaries) {
    lexicon::HunspellLexiconServices services;
    if (!services.hasDictionary("en") || !services.hasDictionary("de"))
        GTEST_SKIP() << "needs hunspell-en-us and hunspell-de-de";
    // A phrase gets a language only if all of it fits: window alone is English, but window xqzzv
    // falls back to nameOrTerm, as does Han text beside a separate Latin word. A word both
    // dictionaries accept, such as hotel, has a kind of its own.
    const std::pair<const char*, K> cases[] = {
        {"北京", K::chinese},
        {"北京 Berlin", K::nameOrTerm},
        {"AI北京", K::chinese},  // one run that holds Han
        {"2024", K::nameOrTerm},
        {"window", K::english},
        {"Fenster", K::german},
        {"hotel", K::germanAndEnglish},
        {"window xqzzv", K::nameOrTerm},
        {"Kubernetes", K::nameOrTerm},
    };
    for (const auto& [word, kind] : cases) EXPECT_EQ(SystemSpellingLanguage::kind(services, word), kind) << word;
}

TEST(LearnedStatsTest, SpellingLanguagesPickTheFirstRegionalMatch) {
    // Accepts every word and notes which language it was asked about, so the test sees the choice
    // of dictionary and not a spelling result.
    class Recording final : public lexicon::LexiconServices {
    public:
        bool isSpelledCorrectly(const std::string&, const std::string& language) override {
            asked.push_back(language);
            return true;
        }
        bool hasDictionaryEntry(const std::string&) override { return false; }
        // The order is the point: de_AT stands before de_DE and must win for de, while en must
        // settle on en_US.
        std::vector<std::string> availableLanguages() override { return {"de_AT", "de_DE", "en_US", "english"}; }
        std::vector<std::string> asked;
    } services;
    EXPECT_TRUE(SystemSpellingLanguage::knows(services, "x", "de"));
    EXPECT_TRUE(SystemSpellingLanguage::knows(services, "x", "en"));
    EXPECT_FALSE(SystemSpellingLanguage::knows(services, "x", "fr"));
    // Two entries for three calls: fr matches nothing in the list, so the answer is false without
    // the service being asked.
    EXPECT_EQ(services.asked, (std::vector<std::string>{"de_AT", "en_US"}));
}

// The result runs from the earliest month that counts up to the present one, filling gaps with
// zeros and going back six months at most.
TEST(LearnedStatsTest, Months) {
    const runtime::WallTime now = date(2026, 3, 15);
    EXPECT_TRUE(LearnedStats::monthsOf({}, now, kCalendar).empty());
    const auto current = LearnedStats::monthsOf({date(2026, 3, 1), date(2026, 3, 14)}, now, kCalendar);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0], (LearnedStats::Month{kCalendar.instant(year(2026) / March / day(1)), 2, true}));

    // January and March have one word each; February has none but still gets its own entry, so the
    // months stay contiguous.
    const auto three = LearnedStats::monthsOf({date(2026, 1, 31), date(2026, 3, 2)}, now, kCalendar);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].count, 1);
    EXPECT_EQ(three[1].count, 0);
    EXPECT_EQ(three[1].start, kCalendar.instant(year(2026) / February / day(1)));
    EXPECT_TRUE(three[2].isCurrent);

    // Six months ending in March 2026 begin with October 2025, so the word from March 2025 is
    // dropped instead of being added to the first entry. This variable hides the chrono type of
    // the same name, which is why the type is spelled out in full below.
    const auto year = LearnedStats::monthsOf({date(2025, 3, 10), date(2025, 10, 1)}, now, kCalendar);
    ASSERT_EQ(year.size(), 6u);
    EXPECT_EQ(year.front().start, kCalendar.instant(std::chrono::year(2025) / October / day(1)));
    EXPECT_EQ(year.front().count, 1);
    EXPECT_TRUE(LearnedStats::monthsOf({date(2026, 5, 1)}, now, kCalendar).empty()) << "all after this month";
}

TEST(LearnedStatsTest, MakeCountsMixTopWordsAndPins) {
    const runtime::WallTime now = date(2026, 3, 15);
    // No words and no texts give the default value, with no division by an empty total to worry
    // about.
    EXPECT_EQ(LearnedStats::make({}, {}, {}, now, kCalendar), LearnedStats{});

    LearnedDictionarySnapshot snapshot;
    // The words, uses and kinds arrays are matched by position, so an entry added to one needs its
    // partner in the others.
    const char* words[] = {"Orvel", "b2", "a10", "a9", "Zed", "mid", "low", "unused"};
    const int uses[] = {5, 3, 3, 3, 3, 2, 1, 0};
    for (int i = 0; i < 8; ++i) {
        snapshot.words.push_back({words[i], date(2026, 3, 1), i == 0});
        // A word never used has no entry in the map at all, rather than an entry of zero.
        if (uses[i] > 0) {
            std::string lower = words[i];
            // Usage counts are keyed by the lower-case word, so Orvel is stored as orvel. The cast
            // is needed because tolower is undefined for negative char values.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            snapshot.usageCounts[lower] = uses[i];
        }
    }
    snapshot.ruleCount = 4;
    // By position this gives nameOrTerm twice, English four times, and Chinese and German once
    // each. Chinese comes second here but last in the expected composition, so the shares follow a
    // fixed order and not first appearance.
    const std::vector<K> kinds = {K::nameOrTerm, K::chinese, K::english, K::english,
                                  K::nameOrTerm, K::english, K::english, K::german};
    // One text each for mixed, Chinese only and Latin only; the accent in café still counts as
    // Latin. The Cyrillic and the empty text fall into none of the three, so the counts add up to
    // three out of five.
    const std::vector<std::string> texts = {"hello 世界", "世界", "café", "привет", ""};
    const LearnedStats stats = LearnedStats::make(snapshot, kinds, texts, now, kCalendar);
    EXPECT_EQ(stats.wordCount, 8);
    EXPECT_EQ(stats.ruleCount, 4);
    EXPECT_EQ(stats.pinnedCount, 1);
    EXPECT_EQ(stats.composition,
              (std::vector<LearnedStats::Share>{{K::nameOrTerm, 2}, {K::english, 4}, {K::german, 1}, {K::chinese, 1}}));
    EXPECT_EQ(stats.mixedCount, 1);
    EXPECT_EQ(stats.chineseOnlyCount, 1);
    EXPECT_EQ(stats.latinOnlyCount, 1);
    std::vector<std::string> top;
    // Orvel leads with 5 uses, four words tie at 3, and mid with 2 takes the sixth place. That
    // leaves out low, with 1 use, and unused. The tie puts a9 before a10, where plain text order
    // would do the opposite.
    for (const auto& word : stats.topWords) top.push_back(word.word);
    // Equal uses in the file-name order (numbers by value, case aside); only six kept.
    EXPECT_EQ(top, (std::vector<std::string>{"Orvel", "a9", "a10", "b2", "Zed", "mid"}));
}

TEST(LearnedStatsTest, SnapshotOverARealStoreFile) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvel-learned-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "dictionary.store";
    // Asked before anything has created the file: the source must return no snapshot, and the
    // check after it confirms that reading left nothing on disk.
    EXPECT_FALSE(LiveLearnedDictionarySource(file).snapshot({}));
    EXPECT_FALSE(std::filesystem::exists(file)) << "a missing store is not created";
    {
        // The block closes this store before the source below reads the same file.
        auto store = dictionary::DictionaryStore::open(file);
        ASSERT_TRUE(store);
        dictionary::VocabularyWord kubernetes("Kubernetes", date(2026, 2, 1), true);
        dictionary::VocabularyWord beijing("北京", date(2026, 3, 1));
        dictionary::WordReplacement disabled("cube", "Kube", date(2026, 3, 1), false);
        ASSERT_TRUE(store.value()->insert(kubernetes));
        ASSERT_TRUE(store.value()->insert(beijing));
        ASSERT_TRUE(store.value()->insert(disabled));
    }
    // Matching ignores case, so the first and third texts give Kubernetes two uses. The Chinese
    // word is found inside an unbroken run, with no spaces to mark where it begins.
    const auto snapshot = LiveLearnedDictionarySource(file).snapshot({"kubernetes rocks", "我在北京", "KUBERNETES"});
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->words.size(), 2u);
    EXPECT_EQ(snapshot->words[0].word, "Kubernetes");
    EXPECT_TRUE(snapshot->words[0].isPinned);
    EXPECT_EQ(snapshot->ruleCount, 1) << "a disabled rule still counts";
    EXPECT_EQ(snapshot->usageCounts.at("kubernetes"), 2);
    EXPECT_EQ(snapshot->usageCounts.at("北京"), 1);
    std::filesystem::remove_all(folder);
}

// Slices are fractions of a full turn, starting straight up and running clockwise.
TEST(LearnedChartTest, DonutSlicesAndHitTest) {
    const auto single = LearnedDonut::slices({{K::german, 3}});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_DOUBLE_EQ(single[0].start, 0);
    EXPECT_DOUBLE_EQ(single[0].end, 1);

    // Counts of 1, 2 and 1 out of 4 give the ranges 0 to 0.25, 0.25 to 0.75 and 0.75 to 1.
    const auto parts = LearnedDonut::slices({{K::nameOrTerm, 1}, {K::english, 2}, {K::chinese, 1}});
    EXPECT_DOUBLE_EQ(parts[1].start, 0.25);
    EXPECT_DOUBLE_EQ(parts[1].end, 0.75);
    // A 120 x 120 chart: ring from radius 39 to 60 around (60, 60).
    EXPECT_FALSE(LearnedDonut::kindAt(60, 60, 120, 120, parts)) << "the hole";
    EXPECT_FALSE(LearnedDonut::kindAt(60, -1, 120, 120, parts)) << "outside the ring";
    // At 55 from the centre the point lies within the ring, at turn 0, where the first slice
    // begins.
    EXPECT_EQ(LearnedDonut::kindAt(60, 5, 120, 120, parts), K::nameOrTerm) << "straight above";
    // Exactly 0.25 of a turn, the border between two slices: it belongs to the slice that starts
    // there.
    EXPECT_EQ(LearnedDonut::kindAt(115, 60, 120, 120, parts), K::english) << "right: a quarter turn";
    EXPECT_EQ(LearnedDonut::kindAt(60, 115, 120, 120, parts), K::english) << "below: half a turn";
    // One unit above the horizontal, so just past 0.75 of a turn and inside the last slice rather
    // than on its border.
    EXPECT_EQ(LearnedDonut::kindAt(5, 59, 120, 120, parts), K::chinese);
}

TEST(LearnedChartTest, BarsAndFlowLayout) {
    const std::vector<LearnedStats::Month> months = {{{}, 0, false}, {{}, 9, false}, {{}, 3, true}};
    // Heights scale to the busiest month: 9 is the maximum and gets 72, so 3 gets 3 / 9 * 72 = 24.
    // A month without words still shows a bar of 2.
    EXPECT_DOUBLE_EQ(LearnedMonthBars::barHeight(0, months), 2);
    EXPECT_DOUBLE_EQ(LearnedMonthBars::barHeight(9, months), 72);
    EXPECT_DOUBLE_EQ(LearnedMonthBars::barHeight(3, months), 24);
    EXPECT_EQ(LearnedMonthBars::help(months[2]), "3 new words · This month so far");

    using Size = LearnedFlowLayout::Size;
    EXPECT_EQ(LearnedFlowLayout::sizeThatFits(100, {}, 6), (Size{0, 0}));
    // At width 100 two chips take 40 + 6 + 40 = 86, and a third would need 132, so it wraps. The
    // 150 wide chip gets a row to itself, and the reported width stays 100.
    const std::vector<Size> chips = {{40, 20}, {40, 20}, {40, 24}, {150, 20}};
    EXPECT_EQ(LearnedFlowLayout::sizeThatFits(100, chips, 6), (Size{100, 20 + 6 + 24 + 6 + 20}));
    // With no width limit everything goes on one row: 270 of chips plus three gaps of 6, as tall
    // as the tallest chip.
    EXPECT_EQ(LearnedFlowLayout::sizeThatFits(std::nullopt, chips, 6), (Size{40 * 3 + 150 + 18, 24}));
    // Positions start from the given origin. The second chip is at 10 + 40 + 6 = 56, the second
    // row at 5 + 20 + 6 = 31, and the third at 31 + 24 + 6 = 61, since a row is as tall as its
    // tallest chip.
    const auto placed = LearnedFlowLayout::place(10, 5, 110, chips, 6);
    EXPECT_EQ(placed[0], (FlowItemPlacement{10, 5}));
    EXPECT_EQ(placed[1], (FlowItemPlacement{56, 5}));
    EXPECT_EQ(placed[2], (FlowItemPlacement{10, 31}));
    EXPECT_EQ(placed[3], (FlowItemPlacement{10, 61})) << "a chip wider than the row sits alone";
}

}  // namespace
}  // namespace orvel::mainwindow
