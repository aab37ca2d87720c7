// The raw history reader: plain SQL over its own read-only connection to the history store, one
// connection per call, so it can run on any thread without shared state.
#pragma once

#include <filesystem>
#include <memory>

#include "app/history/history_store.h"
#include "app/runtime/clock.h"
#include "app/runtime/logger.h"

namespace orvel::history {

class SQLiteHistoryStore final : public HistoryStore, public HomeUsageSource {
public:
    // The store in the data folder, located without the test-process redirection.
    SQLiteHistoryStore();
    // `clock` tells rows stamped while the clock ran ahead (after now) from the rest.
    explicit SQLiteHistoryStore(std::filesystem::path storeURL,
                                std::shared_ptr<const runtime::Clock> clock = runtime::SystemClock::shared());

    static std::filesystem::path defaultStoreURL();
    const std::filesystem::path& storeURL() const { return storeURL_; }

    HistoryResult<std::vector<HistoryEntry>> page(const std::string& searchText, std::int32_t offset,
                                                  std::int32_t limit) const override;
    HistoryResult<std::optional<std::int64_t>> newestRowID() const override;
    HistoryResult<std::vector<UsageRow>> usageRowsNewestFirst(std::int32_t offset, std::int32_t limit) const override;
    HistoryResult<std::vector<HomeUsageSample>> usageSamples() const override;
    HistoryResult<std::int64_t> visitLandedTexts(std::int64_t fromRowID, const LandedTextVisitor& visit) const override;
    HistoryResult<std::int64_t> visitUsageSamples(std::int64_t fromRowID,
                                                  const UsageSampleVisitor& visit) const override;

    // Rows whose recognised text contains the trimmed term (0 for a blank term, without opening).
    static HistoryResult<std::int64_t> occurrenceCount(const std::string& term,
                                                       const std::filesystem::path& storeURL = defaultStoreURL());

    // "%" + the text with every backslash, "%" and "_" escaped by a backslash + "%".
    static std::string likePattern(const std::string& trimmedText);

private:
    HistoryResult<bool> hasRowsAhead(double nowReferenceSeconds) const;
    std::filesystem::path storeURL_;
    std::shared_ptr<const runtime::Clock> clock_;
};

}  // namespace orvel::history
