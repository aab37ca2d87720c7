/*
 * Builds the learned-word figures in stages: a source reads the store into a snapshot, each word
 * gets a kind, and `makeCounted` joins the snapshot, the kinds and the script counts into one
 * result. `make` only counts the scripts first and then takes the same path. The store is reached
 * only through `LiveLearnedDictionarySource` and the spell checker only through
 * `SystemSpellingLanguage`, which hands its lookup to `LearnedStats::kind` as a function; the
 * other functions work from their arguments.
 */
#include "app/mainwindow/learned_stats.h"

#include <algorithm>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/localized_standard_order.h"
#include "app/dictionary/vocabulary_usage_order.h"
#include "app/lexicon/lexicon_services.h"
#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::mainwindow {

LearnedStats::ScriptMix LearnedStats::scriptMix(const std::string& text) {
    ScriptMix mix;
    for (char32_t c : text::toU32(text)) {
        if (text::CharacterClass::isHanUnifiedOrExtensionA(c)) mix.han = true;
        // ASCII letters and U+00C0 to U+024F, so "ü" counts as Latin. Digits, spaces and ASCII
        // punctuation set neither flag.
        if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0x24F)) mix.latin = true;
        if (mix.han && mix.latin) break;
    }
    return mix;
}

// Splits the lower-cased word into runs of letters and sets aside the runs without Han. A word
// with Han is Chinese unless such a run is left over; a word without Han belongs to a language
// only when all its runs are known there, so "Wi-Fi" asks for "wi" and "fi" separately.
LearnedWordKind LearnedStats::kind(const std::string& word,
                                   const std::function<bool(const std::string&, const std::string&)>& knownTo) {
    const bool han = scriptMix(word).han;
    std::vector<std::u32string> nonHanRuns;
    std::u32string run;
    bool runHasHan = false;
    auto endRun = [&] {
        if (!run.empty() && !runHasHan) nonHanRuns.push_back(run);
        run.clear();
        runHasHan = false;
    };
    for (char32_t c : text::toU32(text::toLower(word))) {
        if (!text::isLetter(c)) {
            endRun();
            continue;
        }
        run.push_back(c);
        // One Han character marks the whole run, so a Latin letter directly beside it is not
        // judged alone: "T恤" is Chinese, but "T 恤" leaves the run "t" and is a name or term.
        if (text::CharacterClass::isHanUnifiedOrExtensionA(c)) runHasHan = true;
    }
    // The last run has no separator after it to close it.
    endRun();
    if (han) return nonHanRuns.empty() ? LearnedWordKind::chinese : LearnedWordKind::nameOrTerm;
    // Must come before the language checks: with no runs, as in "2024", `allKnown` would be true
    // for both languages and the word would count as German and English.
    if (nonHanRuns.empty()) return LearnedWordKind::nameOrTerm;
    auto allKnown = [&](const std::string& language) {
        for (const auto& r : nonHanRuns)
            if (!knownTo(text::toUtf8(r), language)) return false;
        return true;
    };
    const bool german = allKnown("de");
    const bool english = allKnown("en");
    if (german && english) return LearnedWordKind::germanAndEnglish;
    if (german) return LearnedWordKind::german;
    if (english) return LearnedWordKind::english;
    return LearnedWordKind::nameOrTerm;
}

std::vector<LearnedStats::Month> LearnedStats::monthsOf(const std::vector<runtime::WallTime>& dates,
                                                        runtime::WallTime now, const HomeCalendar& calendar) {
    if (dates.empty()) return {};
    const runtime::WallTime earliest = *std::min_element(dates.begin(), dates.end());
    const runtime::WallTime currentMonth = calendar.startOfMonth(now);
    const runtime::WallTime firstMonth = calendar.startOfMonth(earliest);
    std::map<runtime::WallTime, std::int64_t> counts;
    for (runtime::WallTime date : dates) ++counts[calendar.startOfMonth(date)];
    std::vector<Month> collected;
    runtime::WallTime cursor = currentMonth;
    // Walks back from the current month, so months without new words appear with 0. With now in
    // December, an earliest word from October gives three months, and one from March gives July to
    // December. If all dates lie in later months than now, the loop does not run and the result is
    // empty.
    while (!(cursor < firstMonth)) {
        const auto found = counts.find(cursor);
        collected.push_back(Month{cursor, found == counts.end() ? 0 : found->second, cursor == currentMonth});
        if (collected.size() == 6) break;
        cursor = calendar.previousMonthStart(cursor);
    }
    std::reverse(collected.begin(), collected.end());
    return collected;
}

void LearnedStats::ScriptMixCounts::add(const std::string& text) {
    // A text with neither script, such as "123", is counted nowhere, so the three counts may add
    // up to less than the number of texts.
    const ScriptMix mix = scriptMix(text);
    if (mix.han && mix.latin)
        ++mixed;
    else if (mix.han)
        ++chineseOnly;
    else if (mix.latin)
        ++latinOnly;
}

LearnedStats LearnedStats::make(const LearnedDictionarySnapshot& snapshot, const std::vector<LearnedWordKind>& kinds,
                                const std::vector<std::string>& texts, runtime::WallTime now,
                                const HomeCalendar& calendar) {
    ScriptMixCounts mix;
    for (const std::string& text : texts) mix.add(text);
    return makeCounted(snapshot, kinds, mix, now, calendar);
}

LearnedStats LearnedStats::makeCounted(const LearnedDictionarySnapshot& snapshot,
                                       const std::vector<LearnedWordKind>& kinds, const ScriptMixCounts& scriptMix,
                                       runtime::WallTime now, const HomeCalendar& calendar) {
    LearnedStats stats;
    stats.wordCount = static_cast<std::int64_t>(snapshot.words.size());
    stats.ruleCount = snapshot.ruleCount;
    // Indexed by the enum's values 0 to 4; a new kind needs a larger array here and an entry in
    // `kAllLearnedWordKinds`, or it is missing from the composition.
    std::int64_t perKind[5] = {0, 0, 0, 0, 0};
    for (LearnedWordKind kind : kinds) ++perKind[static_cast<int>(kind)];
    for (LearnedWordKind kind : kAllLearnedWordKinds)
        if (perKind[static_cast<int>(kind)] > 0) stats.composition.push_back({kind, perKind[static_cast<int>(kind)]});
    stats.mixedCount = scriptMix.mixed;
    stats.chineseOnlyCount = scriptMix.chineseOnly;
    stats.latinOnlyCount = scriptMix.latinOnly;
    for (const auto& word : snapshot.words) {
        // The usage keys are lower-cased, so the word is lowered for the lookup but shown in its
        // stored spelling. Words without uses never enter the top list, which can therefore be
        // shorter than six.
        const auto found = snapshot.usageCounts.find(text::toLower(word.word));
        if (found != snapshot.usageCounts.end() && found->second > 0)
            stats.topWords.push_back({word.word, found->second});
        if (word.isPinned) ++stats.pinnedCount;
    }
    // Equal uses fall back to the localized order, and words equal there too keep the store's
    // order, so the list does not shuffle between loads. The cut to six has to follow the sort.
    std::stable_sort(stats.topWords.begin(), stats.topWords.end(), [](const TopWord& a, const TopWord& b) {
        if (a.uses != b.uses) return a.uses > b.uses;
        return dictionary::LocalizedStandard::compare(a.word, b.word) < 0;
    });
    if (stats.topWords.size() > 6) stats.topWords.resize(6);
    std::vector<runtime::WallTime> dates;
    for (const auto& word : snapshot.words) dates.push_back(word.dateAdded);
    stats.months = monthsOf(dates, now, calendar);
    return stats;
}

LiveLearnedDictionarySource::LiveLearnedDictionarySource(std::filesystem::path storeURL)
    : storeURL_(std::move(storeURL)) {}

std::optional<LearnedDictionarySnapshot> LiveLearnedDictionarySource::snapshot(
    const std::vector<std::string>& texts) const {
    std::error_code ec;
    // The `error_code` overload does not throw; a path that cannot be examined counts as a missing
    // store.
    if (!std::filesystem::exists(storeURL_, ec)) return std::nullopt;
    auto store = dictionary::DictionaryStore::open(storeURL_);
    if (!store) return std::nullopt;
    // A failure in either fetch gives up the whole snapshot, so a half-read store is not shown as
    // a dictionary with no words or no rules.
    auto words = store.value()->fetchWords();
    if (!words) return std::nullopt;
    auto rules = store.value()->fetchRules();
    if (!rules) return std::nullopt;
    LearnedDictionarySnapshot snapshot;
    std::vector<std::string> plain;
    for (const auto& record : words.value()) {
        snapshot.words.push_back({record.word, record.dateAdded, record.isAlwaysInjected});
        plain.push_back(record.word);
    }
    snapshot.ruleCount = static_cast<std::int64_t>(rules.value().size());
    for (const auto& [word, count] : dictionary::VocabularyUsageOrder::counts(plain, texts))
        snapshot.usageCounts[word] = count;
    return snapshot;
}

bool SystemSpellingLanguage::knows(lexicon::LexiconServices& services, const std::string& word,
                                   const std::string& language) {
    for (const std::string& available : services.availableLanguages()) {
        // "de" matches "de" and "de_AT" but not "den". The first match alone decides: with "de_AT"
        // listed before "de_DE", the second is not asked.
        if (available == language || available.rfind(language + "_", 0) == 0)
            return services.isSpelledCorrectly(word, available);
    }
    // Without a dictionary for the language every word is unknown in it, so `kind` cannot answer
    // German when no German dictionary is installed.
    return false;
}

LearnedWordKind SystemSpellingLanguage::kind(lexicon::LexiconServices& services, const std::string& word) {
    return LearnedStats::kind(word, [&services](const std::string& run, const std::string& language) {
        return knows(services, run, language);
    });
}

}  // namespace orvel::mainwindow
