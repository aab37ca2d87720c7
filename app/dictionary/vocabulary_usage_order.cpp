// Usage counting and ranking of vocabulary words.
#include "app/dictionary/vocabulary_usage_order.h"

#include <algorithm>

#include "app/dictionary/internal/term_runs.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace {

// Counts in how many texts each vocabulary word occurs, ranks the words by those counts, and keeps
// the counts up to date as the history grows. Count keys are lower case throughout, while entries
// keep their own spelling. The cache remembers the newest row it has counted, so a later refresh
// reads back only as far as that row. Words it has not counted yet are either counted during the
// refresh or set aside, to be merged in later from a separate count.
bool isAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lowers the word to match the keys. A word without an entry has zero uses, and looking it up adds
// none.
int countOf(const UsageCounts& counts, const std::string& word) {
    auto it = counts.find(text::toLower(word));
    return it == counts.end() ? 0 : it->second;
}

void addCounts(UsageCounts& into, const UsageCounts& more) {
    for (const auto& [word, n] : more) into[word] += n;
}

}  // namespace

// The result is a set, so a token repeated in one text, in whatever case, appears once. That is
// what makes the counts a number of texts, not of occurrences.
std::set<std::string> VocabularyUsageOrder::tokens(const std::string& textValue) {
    std::set<std::string> out;
    for (const auto& run : termRuns(textValue)) out.insert(text::toLower(text::toUtf8(run)));
    return out;
}

VocabularyUsageCounter::VocabularyUsageCounter(const std::vector<std::string>& words) {
    for (const auto& word : words) {
        const std::string lower = text::toLower(word);
        // An empty word would be found in every text by the substring search.
        if (lower.empty()) continue;
        // A plain ASCII word without a blank can be looked up among a text's tokens. Others, such
        // as 'open ai' or 'größe', are searched for as substrings. Repeats are dropped there, or
        // 'Open AI' and 'open ai' would add two for one text.
        if (isAscii(lower) && lower.find(' ') == std::string::npos)
            tokenWords_.insert(lower);
        else if (std::find(substringWords_.begin(), substringWords_.end(), lower) == substringWords_.end())
            substringWords_.push_back(lower);
    }
}

// Adds at most one per word for each text. Token words must equal a whole token, but a substring
// word also matches inside longer ones: 'open ai' is found in 'reopen aid'.
void VocabularyUsageCounter::add(const std::string& textValue, UsageCounts& into) const {
    if (!tokenWords_.empty()) {
        for (const auto& token : VocabularyUsageOrder::tokens(textValue))
            if (tokenWords_.count(token)) into[token] += 1;
    }
    if (!substringWords_.empty()) {
        const std::string lowered = text::toLower(textValue);
        for (const auto& word : substringWords_)
            if (lowered.find(word) != std::string::npos) into[word] += 1;
    }
}

// Words that occur in no text are missing from the result instead of being listed with zero.
UsageCounts VocabularyUsageOrder::counts(const std::vector<std::string>& words, const std::vector<std::string>& texts) {
    UsageCounts result;
    if (words.empty() || texts.empty()) return result;
    const VocabularyUsageCounter counter(words);
    if (counter.empty()) return result;
    for (const auto& textValue : texts) counter.add(textValue, result);
    return result;
}

std::vector<VocabularyUsageOrder::Entry> VocabularyUsageOrder::freshEntries(const std::vector<Entry>& entries,
                                                                            const UsageCounts& counts,
                                                                            runtime::WallTime now) {
    std::vector<Entry> fresh;
    for (const auto& entry : entries) {
        const auto age = now - entry.dateAdded;
        // A date in the future gives a negative age and is not fresh. An age of exactly
        // kFreshWindow still is.
        if (age < runtime::WallTime::duration::zero() || age > kFreshWindow) continue;
        if (countOf(counts, entry.word) >= kFreshUseLimit) continue;
        fresh.push_back(entry);
    }
    std::stable_sort(fresh.begin(), fresh.end(), [](const Entry& a, const Entry& b) {
        if (a.dateAdded != b.dateAdded) return a.dateAdded > b.dateAdded;
        return text::toU32(a.word) < text::toU32(b.word);
    });
    // Cut only after sorting, so the newest words are the ones that stay.
    if (fresh.size() > kMaxFreshWords) fresh.resize(kMaxFreshWords);
    return fresh;
}

std::vector<std::string> VocabularyUsageOrder::fresh(const std::vector<Entry>& entries, const UsageCounts& counts,
                                                     runtime::WallTime now) {
    std::vector<std::string> words;
    for (const auto& entry : freshEntries(entries, counts, now)) words.push_back(entry.word);
    return words;
}

std::vector<std::string> VocabularyUsageOrder::ordered(const std::vector<Entry>& entries, const UsageCounts& counts,
                                                       runtime::WallTime now) {
    std::vector<std::string> result = fresh(entries, counts, now);
    // Built from the capped list, so fresh words beyond the cap are not lost but ranked with the
    // rest. The match is on exact spelling.
    const std::set<std::string> freshWords(result.begin(), result.end());
    // Counts and sort keys are looked up once per entry, not once per comparison.
    struct Ranked {
        const Entry* entry;
        int count;
        std::u32string scalars;
    };
    std::vector<Ranked> rest;
    for (const auto& entry : entries)
        if (!freshWords.count(entry.word))
            rest.push_back({&entry, countOf(counts, entry.word), text::toU32(entry.word)});
    // Use count decides first, then the newer date, then code point order: a word with 5 uses
    // precedes one with 2 however old it is.
    std::stable_sort(rest.begin(), rest.end(), [](const Ranked& a, const Ranked& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.entry->dateAdded != b.entry->dateAdded) return a.entry->dateAdded > b.entry->dateAdded;
        return a.scalars < b.scalars;
    });
    for (const auto& ranked : rest) result.push_back(ranked.entry->word);
    return result;
}

namespace {

// Hands each row of the pages newest first to `take` until it answers false or the rows run out;
// false when a page could not be read.
bool visitNewestFirst(const VocabularyUsageCache::PageReader& page, int pageSize, int& rowsRead,
                      const std::function<bool(std::int64_t, const std::string&)>& take) {
    for (int offset = 0;;) {
        auto rows = page(offset, pageSize);
        if (!rows) return false;
        rowsRead += static_cast<int>(rows->size());
        for (const auto& [id, textValue] : *rows)
            if (!take(id, textValue)) return true;
        // A page that is not full is the last one. With pages of 100 and exactly 200 rows, a
        // third, empty page ends the walk.
        if (static_cast<int>(rows->size()) < pageSize) return true;
        offset += static_cast<int>(rows->size());
    }
}

}  // namespace

std::optional<UsageCounts> VocabularyUsageCache::countThrough(const std::vector<std::string>& words,
                                                              std::int64_t throughRowID, const PageReader& page) {
    UsageCounts counts;
    const VocabularyUsageCounter counter(words);
    if (counter.empty()) return counts;
    // A local tally: rows read here are not added to rowsReadLastRefresh, even when a refresh
    // makes the call.
    int rowsRead = 0;
    const bool read = visitNewestFirst(page, VocabularyUsageOrder::kFirstFillPageRows, rowsRead,
                                       [&](std::int64_t id, const std::string& textValue) {
                                           // Rows come newest first, so those past the limit are
                                           // skipped and the walk goes on to the older ones.
                                           if (id <= throughRowID) counter.add(textValue, counts);
                                           return true;
                                       });
    if (!read) return std::nullopt;
    return counts;
}

// Gathers all new counts in local variables and changes the cached counts and word sets only once
// every read has succeeded.
void VocabularyUsageCache::refresh(const std::vector<std::string>& currentWords, std::int64_t storeNewestRowID,
                                   const PageReader& page, bool countAddedWords) {
    rowsReadLastRefresh = 0;
    std::set<std::string> lowered;
    for (const auto& word : currentWords) lowered.insert(text::toLower(word));
    std::vector<std::string> kept, added;
    // Words already counted need only the new rows; added ones need the whole history.
    for (const auto& word : lowered) (words.count(word) ? kept : added).push_back(word);
    const bool cold = !newestRowID;
    const VocabularyUsageCounter keptCounter(kept);
    // A cold cache reads the whole history anyway, so added words are counted in that same pass.
    // In a warm one this counter stays empty and a separate pass follows.
    const VocabularyUsageCounter addedCounter(countAddedWords && cold ? added : std::vector<std::string>{});
    UsageCounts keptMore, addedCounts;
    if (!(newestRowID && *newestRowID == storeNewestRowID)) {
        const int pageSize = cold ? VocabularyUsageOrder::kFirstFillPageRows : VocabularyUsageOrder::kRefreshPageRows;
        int offset = 0;
        bool reachedOld = false;
        while (!reachedOld) {
            auto rows = page(offset, pageSize);
            if (!rows) return;  // unreadable history: the cache stays as it was
            rowsReadLastRefresh += static_cast<int>(rows->size());
            bool tookAny = false;
            for (const auto& [id, textValue] : *rows) {
                if (!cold && id == *newestRowID) {
                    reachedOld = true;
                    break;
                }
                // The remembered row may have been deleted, so its id may never turn up. Smaller
                // ids are then skipped, and the first page without a newer row ends the loop.
                if (cold || id > *newestRowID) {
                    keptCounter.add(textValue, keptMore);
                    addedCounter.add(textValue, addedCounts);
                    tookAny = true;
                }
            }
            if (reachedOld) break;
            if (static_cast<int>(rows->size()) < pageSize || !(cold || tookAny)) break;
            offset += static_cast<int>(rows->size());
        }
    }
    if (countAddedWords && !cold && !added.empty()) {
        // Words new to a warm cache are counted over the whole history, read again.
        auto counted = countThrough(added, storeNewestRowID, page);
        // Nothing has been stored yet and newestRowID has not moved, so the next refresh reads the
        // same new rows again.
        if (!counted) return;
        addedCounts = std::move(*counted);
    }
    // Must run while words still holds the previous set, since that is how dropped words are
    // found.
    for (const auto& word : words)
        if (!lowered.count(word)) counts.erase(word);
    addCounts(counts, keptMore);
    if (countAddedWords) {
        addCounts(counts, addedCounts);
        words = lowered;
        uncounted.clear();
    } else {
        // Added words stay out of words, so a later refresh or adopt still knows that they have no
        // counts.
        words = std::set<std::string>(kept.begin(), kept.end());
        uncounted = std::set<std::string>(added.begin(), added.end());
    }
    newestRowID = storeNewestRowID;
}

bool VocabularyUsageCache::adopt(const UsageCounts& backgroundCounts, const std::set<std::string>& countedWords,
                                 std::int64_t countedThroughRowID, const PageReader& page) {
    std::vector<std::string> adopting;
    // The list may have changed since the count was started. Words that were dropped or have been
    // counted meanwhile are passed over.
    for (const auto& word : countedWords)
        if (uncounted.count(word) && !words.count(word)) adopting.push_back(word);
    if (adopting.empty()) return true;
    UsageCounts extra;
    // Closes the gap between the two counts: if the given count ends at row 100 and the cache
    // stands at 120, rows 101 to 120 are added here.
    if (newestRowID && *newestRowID > countedThroughRowID) {
        const VocabularyUsageCounter counter(adopting);
        int rowsRead = 0;
        const bool read = visitNewestFirst(page, VocabularyUsageOrder::kRefreshPageRows, rowsRead,
                                           [&](std::int64_t id, const std::string& textValue) {
                                               if (id <= countedThroughRowID) return false;
                                               // Rows newer than the cache's own mark are left to
                                               // the next refresh, which would otherwise count them
                                               // twice.
                                               if (id <= *newestRowID) counter.add(textValue, extra);
                                               return true;
                                           });
        // No word has been moved yet, so all of them keep waiting and the call can be repeated.
        if (!read) return false;
    }
    for (const auto& word : adopting) {
        const int base = backgroundCounts.count(word) ? backgroundCounts.at(word) : 0;
        const int more = extra.count(word) ? extra.at(word) : 0;
        // A word without uses gets no count entry, but it still joins words below, so it is not
        // counted from the start again.
        if (base + more < 1)
            counts.erase(word);
        else
            counts[word] = base + more;
        words.insert(word);
        uncounted.erase(word);
    }
    return true;
}

}  // namespace orvel::dictionary
