// What the dictionary has learned, as the Home page shows it: totals, the kinds of the learned words
// (names and terms, English, German and English, German, Chinese), the words added per month, how
// the dictations divide by script, and the most-used words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/mainwindow/home_calendar.h"
#include "app/runtime/clock.h"

namespace orvel::lexicon {
class LexiconServices;
}

namespace orvel::mainwindow {

struct LearnedDictionarySnapshot {
    struct Word {
        std::string word;
        runtime::WallTime dateAdded;
        bool isPinned = false;
        bool operator==(const Word&) const = default;
    };
    std::vector<Word> words;  // the store's fetch order
    std::int64_t ruleCount = 0;
    std::map<std::string, int> usageCounts;  // lower-cased word -> texts that use it
    bool operator==(const LearnedDictionarySnapshot&) const = default;
};

enum class LearnedWordKind { nameOrTerm = 0, english = 1, germanAndEnglish = 2, german = 3, chinese = 4 };
inline constexpr LearnedWordKind kAllLearnedWordKinds[] = {LearnedWordKind::nameOrTerm, LearnedWordKind::english,
                                                           LearnedWordKind::germanAndEnglish, LearnedWordKind::german,
                                                           LearnedWordKind::chinese};

struct LearnedStats {
    struct Month {
        runtime::WallTime start;
        std::int64_t count = 0;
        bool isCurrent = false;
        bool operator==(const Month&) const = default;
    };
    struct TopWord {
        std::string word;
        std::int64_t uses = 0;
        bool operator==(const TopWord&) const = default;
    };
    struct Share {
        LearnedWordKind kind;
        std::int64_t count = 0;
        bool operator==(const Share&) const = default;
    };
    struct ScriptMix {
        bool han = false;
        bool latin = false;
        bool operator==(const ScriptMix&) const = default;
    };

    std::int64_t wordCount = 0;
    std::int64_t ruleCount = 0;
    std::int64_t pinnedCount = 0;
    std::vector<Share> composition;  // kinds that occur, in kind order
    std::vector<Month> months;       // at most 6, oldest first
    std::int64_t mixedCount = 0;
    std::int64_t chineseOnlyCount = 0;
    std::int64_t latinOnlyCount = 0;
    std::vector<TopWord> topWords;  // at most 6, most used first
    bool operator==(const LearnedStats&) const = default;

    // How many dictations are in both scripts, in Han only, in Latin only.
    struct ScriptMixCounts {
        std::int64_t mixed = 0;
        std::int64_t chineseOnly = 0;
        std::int64_t latinOnly = 0;
        void add(const std::string& text);
    };

    static LearnedStats make(const LearnedDictionarySnapshot& snapshot, const std::vector<LearnedWordKind>& kinds,
                             const std::vector<std::string>& texts, runtime::WallTime now,
                             const HomeCalendar& calendar);
    // The same, with the dictations' scripts counted beforehand.
    static LearnedStats makeCounted(const LearnedDictionarySnapshot& snapshot,
                                    const std::vector<LearnedWordKind>& kinds, const ScriptMixCounts& scriptMix,
                                    runtime::WallTime now, const HomeCalendar& calendar);
    // `knownTo(run, language)`: whether the run is a known word of "de" or "en".
    static LearnedWordKind kind(const std::string& word,
                                const std::function<bool(const std::string&, const std::string&)>& knownTo);
    static std::vector<Month> monthsOf(const std::vector<runtime::WallTime>& dates, runtime::WallTime now,
                                       const HomeCalendar& calendar);
    static ScriptMix scriptMix(const std::string& text);
};

class LearnedDictionarySource {
public:
    virtual ~LearnedDictionarySource() = default;
    // None when the store is missing or cannot be read.
    virtual std::optional<LearnedDictionarySnapshot> snapshot(const std::vector<std::string>& texts) const = 0;
};

// Reads the dictionary store file with a connection of its own per call (any thread); a missing
// file is no store, and is not created.
class LiveLearnedDictionarySource final : public LearnedDictionarySource {
public:
    explicit LiveLearnedDictionarySource(std::filesystem::path storeURL);
    std::optional<LearnedDictionarySnapshot> snapshot(const std::vector<std::string>& texts) const override;

private:
    std::filesystem::path storeURL_;
};

// The spell checker's languages are the installed Hunspell dictionaries; a code ("de") picks the
// first one that equals it or begins with it and "_".
struct SystemSpellingLanguage {
    static bool knows(lexicon::LexiconServices& services, const std::string& word, const std::string& language);
    static LearnedWordKind kind(lexicon::LexiconServices& services, const std::string& word);
};

}  // namespace orvel::mainwindow
