// Ranks the vocabulary by use so a large dictionary puts its most useful words into the bounded bias
// prompt: words added in the last 14 days and used fewer than 3 times first (at most 6), then every
// other word by how many past dictations mention it. VocabularyUsageCache keeps those counts,
// refreshed from the newest history rows only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/clock.h"

namespace orvel::dictionary {

using UsageCounts = std::map<std::string, int>;  // lowercased word -> texts that mention it

struct VocabularyUsageOrder {
    struct Entry {
        std::string word;
        runtime::WallTime dateAdded;
        bool operator==(const Entry&) const = default;
    };

    static constexpr std::chrono::seconds kFreshWindow{1'209'600};  // 14 days
    static constexpr int kFreshUseLimit = 3;
    static constexpr std::size_t kMaxFreshWords = 6;
    static constexpr int kFirstFillPageRows = 500;
    static constexpr int kRefreshPageRows = 50;

    static UsageCounts counts(const std::vector<std::string>& words, const std::vector<std::string>& texts);
    static std::vector<std::string> fresh(const std::vector<Entry>& entries, const UsageCounts& counts,
                                          runtime::WallTime now);
    static std::vector<std::string> ordered(const std::vector<Entry>& entries, const UsageCounts& counts,
                                            runtime::WallTime now);
    // The lowercased runs of letters, numbers and hyphen-minus of a text.
    static std::set<std::string> tokens(const std::string& text);

private:
    static std::vector<Entry> freshEntries(const std::vector<Entry>& entries, const UsageCounts& counts,
                                           runtime::WallTime now);
};

// Counts the texts that mention each of a fixed list of words, one text at a time: the counts of
// `VocabularyUsageOrder::counts` over texts that are read, counted and let go.
class VocabularyUsageCounter {
public:
    explicit VocabularyUsageCounter(const std::vector<std::string>& words);
    void add(const std::string& text, UsageCounts& into) const;
    bool empty() const { return tokenWords_.empty() && substringWords_.empty(); }

private:
    std::set<std::string> tokenWords_;
    std::vector<std::string> substringWords_;  // phrases and words in other scripts match anywhere
};

struct VocabularyUsageCache {
    using Row = std::pair<std::int64_t, std::string>;
    // Rows newest first for (offset, limit); nothing when the history cannot be read.
    using PageReader = std::function<std::optional<std::vector<Row>>(int offset, int limit)>;

    // The history's texts are read a page at a time, counted and let go: what the cache keeps does
    // not grow with the history.
    std::optional<std::int64_t> newestRowID;  // absent: cold
    UsageCounts counts;
    std::set<std::string> words;  // lowercased words whose counts are complete through `newestRowID`
    int rowsReadLastRefresh = 0;
    std::set<std::string> uncounted;

    bool isWarm() const { return newestRowID.has_value(); }
    void refresh(const std::vector<std::string>& currentWords, std::int64_t storeNewestRowID, const PageReader& page,
                 bool countAddedWords);
    // Takes counts made apart of `countedWords` over the rows through `countedThroughRowID`, and
    // counts them over the rows this cache took in since. False when those could not be read.
    bool adopt(const UsageCounts& backgroundCounts, const std::set<std::string>& countedWords,
               std::int64_t countedThroughRowID, const PageReader& page);
    // The counts of `words` over every row whose key is `throughRowID` or less; none when the
    // history cannot be read. Callable from any thread.
    static std::optional<UsageCounts> countThrough(const std::vector<std::string>& words, std::int64_t throughRowID,
                                                   const PageReader& page);
};

}  // namespace orvel::dictionary
