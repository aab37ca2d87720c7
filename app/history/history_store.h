// What the History list, the bias source and the Home page read of the history: rows newest first,
// searchable, and usage samples. The raw reader (SQLiteHistoryStore) implements both interfaces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/result.h"

namespace orvel::history {

struct HistoryEntry {
    std::int64_t id = 0;  // the row key
    std::string text;
    std::optional<std::string> enhancedText;
    runtime::WallTime timestamp;
    std::optional<std::string> audioFileURL;
    bool captureEndedEarly = false;  // the capture ended before the key was let go
    bool passwordField = false;      // delivered into a password field: no text kept
    bool operator==(const HistoryEntry&) const = default;
};

struct UsageRow {
    std::int64_t id = 0;
    std::string text;  // the polished text unless it is empty, else the recognised text
    bool operator==(const UsageRow&) const = default;
};

// One history row for the Home page's usage figures.
struct HomeUsageSample {
    runtime::WallTime timestamp;
    double duration = 0;     // seconds of audio
    std::string landedText;  // the polished text when present, else the recognised text
    bool isWholeFile = false;
};

struct HistoryStoreError {
    enum class Kind { cannotOpenStore, queryFailed };
    Kind kind;
    std::string message;  // SQLite's own words
    // "Could not open the history store: …" / "History query failed: …"
    std::string description() const;
};

template <class T>
using HistoryResult = runtime::Result<T, HistoryStoreError>;

class HistoryStore {
public:
    virtual ~HistoryStore() = default;
    // Newest first; a non-blank search keeps rows whose text or polished text contains it.
    virtual HistoryResult<std::vector<HistoryEntry>> page(const std::string& searchText, std::int32_t offset,
                                                          std::int32_t limit) const = 0;
    virtual HistoryResult<std::optional<std::int64_t>> newestRowID() const = 0;
    virtual HistoryResult<std::vector<UsageRow>> usageRowsNewestFirst(std::int32_t offset,
                                                                      std::int32_t limit) const = 0;
};

class HomeUsageSource {
public:
    virtual ~HomeUsageSource() = default;
    virtual HistoryResult<std::vector<HomeUsageSample>> usageSamples() const = 0;
    // The row key and landed text of each sample's row whose key is `fromRowID` or later, oldest
    // first, handed to `visit` one at a time and kept by no one: running totals read only what is
    // new. Answers how many rows it visited. This default numbers the samples from 1.
    using LandedTextVisitor = std::function<void(std::int64_t rowID, const std::string& landedText)>;
    virtual HistoryResult<std::int64_t> visitLandedTexts(std::int64_t fromRowID, const LandedTextVisitor& visit) const {
        auto samples = usageSamples();
        if (!samples) return samples.error();
        std::int64_t visited = 0;
        for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(fromRowID, 1)) - 1;
             i < samples.value().size(); ++i, ++visited)
            visit(static_cast<std::int64_t>(i) + 1, samples.value()[i].landedText);
        return visited;
    }
    // Each sample whose row key is `fromRowID` or later, oldest first, with the time its row was
    // stamped (also one after now: `usageSamples` moves those), handed to `visit` one at a time and
    // kept by no one. Answers how many it visited. This default numbers the samples from 1.
    using UsageSampleVisitor = std::function<void(std::int64_t rowID, const HomeUsageSample& sample)>;
    virtual HistoryResult<std::int64_t> visitUsageSamples(std::int64_t fromRowID,
                                                          const UsageSampleVisitor& visit) const {
        auto samples = usageSamples();
        if (!samples) return samples.error();
        std::int64_t visited = 0;
        for (std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(fromRowID, 1)) - 1;
             i < samples.value().size(); ++i, ++visited)
            visit(static_cast<std::int64_t>(i) + 1, samples.value()[i]);
        return visited;
    }
};

}  // namespace orvel::history
