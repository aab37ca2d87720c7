/*
 * Answers history queries from the SQLite file as lists, counts or row-by-row visits. A query
 * opens a ReadOnlyConnection, which falls back to reading the file as it stands on disk, then
 * prepares, binds and steps its statement; a fault on the way comes back as a HistoryStoreError
 * instead of a shortened answer. page first asks whether rows are stamped after now and picks one
 * of four statements by that and by the search text, while usageSamples moves such stamps in
 * memory. Nothing is held between calls but the path and the clock, so two pages may see different
 * contents.
 */
#include "app/history/sqlite_history_store.h"

#include "app/text/interface_text.h"

#include <sqlite3.h>

#include <functional>

#include "app/history/history_data_folder.h"
#include "app/history/transcription.h"
#include "app/store/on_disk_reading.h"
#include "app/store/sqlite_statement.h"
#include "app/text/unicode_text.h"

namespace orvel::history {

namespace {

// Built on first use and then shared; the language makes that first call sound from several
// threads at once.
const runtime::Logger& readerLogger() {
    static const runtime::Logger logger(runtime::kShellSubsystem, "SQLiteHistoryStore");
    return logger;
}

// The key breaks ties between equal timestamps, so rows do not swap places between one offset and
// the next. entryFrom reads these columns by position, so the page statements must all keep this
// order.
constexpr const char* kPageSql =
    "SELECT Z_PK, ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZAUDIOFILEURL, ZTRANSCRIPTIONSTATUS FROM ZTRANSCRIPTION\n"
    "ORDER BY ZTIMESTAMP DESC, Z_PK DESC LIMIT ? OFFSET ?";
// The doubled backslash reaches SQLite as one, the escape character likePattern writes. A row
// without enhanced text gives NULL on the right of the OR, which does not stop a match in ZTEXT.
// LIKE ignores case for ASCII letters alone by default.
constexpr const char* kSearchPageSql =
    "SELECT Z_PK, ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZAUDIOFILEURL, ZTRANSCRIPTIONSTATUS FROM ZTRANSCRIPTION\n"
    "WHERE ZTEXT LIKE ? ESCAPE '\\' OR ZENHANCEDTEXT LIKE ? ESCAPE '\\'\n"
    "ORDER BY ZTIMESTAMP DESC, Z_PK DESC LIMIT ? OFFSET ?";
// A row stamped after now was filed while the clock ran ahead, and it was set back since: it takes the
// time of the next row filed after it (rows are filed in their key's order) that is not ahead, or now.
// Only such rows move, so a row dated back on purpose (a recovered dictation, dated by its recording)
// moves nothing. The pages while there are such rows, with now bound as ?9:
constexpr const char* kAheadRowsSql = "SELECT 1 FROM ZTRANSCRIPTION WHERE ZTIMESTAMP > ? LIMIT 1";
// With now at 200 and rows 1, 2, 3 stamped 100, 900, 110, row 2 is placed at 110; the key breaks
// the tie and the page reads 3, 2, 1. Were row 3 absent, row 2 would be placed at 200. A row
// without a timestamp falls to the ELSE branch and sorts last.
constexpr const char* kPageWithRowsAheadSql =
    "SELECT Z_PK, ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZAUDIOFILEURL, ZTRANSCRIPTIONSTATUS FROM ZTRANSCRIPTION\n"
    "ORDER BY CASE WHEN ZTIMESTAMP > ?9 THEN IFNULL((SELECT later.ZTIMESTAMP FROM ZTRANSCRIPTION AS later\n"
    "  WHERE later.Z_PK > ZTRANSCRIPTION.Z_PK AND later.ZTIMESTAMP <= ?9 ORDER BY later.Z_PK LIMIT 1), ?9)\n"
    "  ELSE ZTIMESTAMP END DESC, Z_PK DESC LIMIT ?1 OFFSET ?2";
// The inner SELECT looks at the whole table, not just the matches, so a row ahead is given the
// same time with or without a search. Numbered parameters let one bound pattern serve both LIKEs.
constexpr const char* kSearchPageWithRowsAheadSql =
    "SELECT Z_PK, ZTEXT, ZENHANCEDTEXT, ZTIMESTAMP, ZAUDIOFILEURL, ZTRANSCRIPTIONSTATUS FROM ZTRANSCRIPTION\n"
    "WHERE ZTEXT LIKE ?3 ESCAPE '\\' OR ZENHANCEDTEXT LIKE ?3 ESCAPE '\\'\n"
    "ORDER BY CASE WHEN ZTIMESTAMP > ?9 THEN IFNULL((SELECT later.ZTIMESTAMP FROM ZTRANSCRIPTION AS later\n"
    "  WHERE later.Z_PK > ZTRANSCRIPTION.Z_PK AND later.ZTIMESTAMP <= ?9 ORDER BY later.Z_PK LIMIT 1), ?9)\n"
    "  ELSE ZTIMESTAMP END DESC, Z_PK DESC LIMIT ?1 OFFSET ?2";
constexpr const char* kNewestRowSql = "SELECT MAX(Z_PK) FROM ZTRANSCRIPTION";
// NULLIF turns an empty enhanced text into NULL, so the row falls back to ZTEXT: '' beside 'hi'
// gives 'hi'. The sample statements below have no such step, and there an empty enhanced text
// stands.
constexpr const char* kUsageRowsSql =
    "SELECT Z_PK, COALESCE(NULLIF(ZENHANCEDTEXT, ''), ZTEXT) FROM ZTRANSCRIPTION\n"
    "ORDER BY Z_PK DESC LIMIT ? OFFSET ?";
// NULL NOT IN (...) is NULL, which would drop the row, hence the separate test that keeps rows
// without a status. The bracketed test yields 1 or 0 for `isWholeFile`. Key order matters:
// usageSamples relies on it to find the next row filed.
constexpr const char* kUsageSamplesSql =
    "SELECT ZTIMESTAMP, ZDURATION, COALESCE(ZENHANCEDTEXT, ZTEXT),\n"
    "       (ZENHANCEMENTDURATION IS NOT NULL AND ZTRANSCRIPTIONMODELNAME IS NULL)\n"
    "FROM ZTRANSCRIPTION WHERE ZTIMESTAMP IS NOT NULL\n"
    "  AND (ZTRANSCRIPTIONSTATUS IS NULL OR ZTRANSCRIPTIONSTATUS NOT IN ('failed', 'passwordField'))\n"
    "ORDER BY Z_PK";
// The rows of the usage samples, from a row key on.
constexpr const char* kLandedTextsSql =
    "SELECT Z_PK, COALESCE(ZENHANCEDTEXT, ZTEXT)\n"
    "FROM ZTRANSCRIPTION WHERE Z_PK >= ? AND ZTIMESTAMP IS NOT NULL\n"
    "  AND (ZTRANSCRIPTIONSTATUS IS NULL OR ZTRANSCRIPTIONSTATUS NOT IN ('failed', 'passwordField'))\n"
    "ORDER BY Z_PK";
// The same filter and values as kUsageSamplesSql, with the key put first, so the other columns sit
// one position further on. Keep the filters alike, or the two ways of reading samples would
// disagree.
constexpr const char* kUsageSamplesFromSql =
    "SELECT Z_PK, ZTIMESTAMP, ZDURATION, COALESCE(ZENHANCEDTEXT, ZTEXT),\n"
    "       (ZENHANCEMENTDURATION IS NOT NULL AND ZTRANSCRIPTIONMODELNAME IS NULL)\n"
    "FROM ZTRANSCRIPTION WHERE Z_PK >= ? AND ZTIMESTAMP IS NOT NULL\n"
    "  AND (ZTRANSCRIPTIONSTATUS IS NULL OR ZTRANSCRIPTIONSTATUS NOT IN ('failed', 'passwordField'))\n"
    "ORDER BY Z_PK";
// Counts rows, not hits: a text holding the term twice counts once. The enhanced text is not
// searched.
constexpr const char* kOccurrenceSql = "SELECT COUNT(*) FROM ZTRANSCRIPTION WHERE ZTEXT LIKE ? ESCAPE '\\'";

// What a refused "-shm" gives a reader; never a lock held (that is waited for) or a damaged file.
bool needsTheFileAsOnDisk(int rc) {
    // An extended code carries its primary code in the low byte: SQLITE_IOERR_SHMOPEN is 4618, and
    // 4618 & 0xff is 10, SQLITE_IOERR.
    switch (rc & 0xff) {
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_FULL: return true;
        default: return false;
    }
}

// One read-only connection for the length of one call.
class ReadOnlyConnection {
public:
    // Each handle has one owner; a copy would close it a second time.
    ReadOnlyConnection(const ReadOnlyConnection&) = delete;
    ReadOnlyConnection& operator=(const ReadOnlyConnection&) = delete;
    // The source is left with null, which sqlite3_close accepts as nothing to do.
    ReadOnlyConnection(ReadOnlyConnection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
    // sqlite3_close refuses while a statement is unfinalized, so callers declare the statement
    // after the connection and it is destroyed first.
    ~ReadOnlyConnection() { sqlite3_close(db_); }

    // Tries the shared read first, then the file as it stands on disk. On success the returned
    // object owns the handle; on failure it is closed here.
    static HistoryResult<ReadOnlyConnection> open(const std::filesystem::path& file) {
        // Opened by plain path, not as a URI: a folder name holding "?", "#" or "%" must not turn
        // into URI syntax.
        sqlite3* db = nullptr;
        // SQLite can hand back a handle even when opening fails, for its error message, so the
        // failure path below still has to close it.
        const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK) {
            // A History page read racing a writer, or another process's checkpoint as it closes the
            // store, waits for the lock rather than showing an error.
            sqlite3_busy_timeout(db, store::kStoreBusyTimeoutMilliseconds);
            // SQLite opens lazily, so a good open says little about the file; this small read
            // forces the first real access. A result outside needsTheFileAsOnDisk, such as a lock
            // that outlasted the timeout or a damaged file, still returns the connection, and the
            // caller's own query reports the fault.
            const int first = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
            if (!needsTheFileAsOnDisk(first)) return ReadOnlyConnection(db);
            // The first read needs the "-shm" beside the write-ahead-logged store, which a full disk or
            // a read-only folder refuses: the rows are read from the file as it stands. Each call
            // opens anew, so the shared read is back as soon as there is room.
            readerLogger().notice("history store read as it stands on disk: " + store::sqliteErrorMessage(db));
            sqlite3_close(db);
            // Cleared so that the close at the end cannot meet the handle already closed above.
            db = nullptr;
            if (store::openAsOnDisk(file, &db) == SQLITE_OK) return ReadOnlyConnection(db);
        }
        // Taken before closing, since the message belongs to the handle.
        const std::string message =
            db != nullptr ? store::sqliteErrorMessage(db) : "sqlite3_open_v2 failed (" + std::to_string(rc) + ")";
        sqlite3_close(db);
        readerLogger().error("could not open history store read-only: " + message);
        return HistoryStoreError{HistoryStoreError::Kind::cannotOpenStore, message};
    }

    HistoryResult<store::SqliteStatement> prepare(const char* sql) const {
        std::optional<store::SqliteStatement> statement = store::SqliteStatement::prepare(db_, sql);
        if (!statement) return queryFailed();
        return std::move(*statement);
    }

    // SQLite keeps just the latest error of a connection, so ask for this straight after the
    // failing call, before using the connection again.
    HistoryStoreError queryFailed() const {
        return HistoryStoreError{HistoryStoreError::Kind::queryFailed, store::sqliteErrorMessage(db_)};
    }

private:
    // Takes ownership of the handle; being private, it leaves `open` as the way to get a
    // connection.
    explicit ReadOnlyConnection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

// Steps through every row. A step that fails part way fails the whole read: a shortened list must
// never pass for the whole history.
template <class T>
HistoryResult<std::vector<T>> readRows(const ReadOnlyConnection& connection, store::SqliteStatement& statement,
                                       const std::function<T(const store::SqliteStatement&)>& row) {
    // The rows are gathered here and handed over only after SQLITE_DONE; on any other ending they
    // are dropped and the error is returned.
    std::vector<T> rows;
    int rc;
    while ((rc = statement.step()) == SQLITE_ROW) rows.push_back(row(statement));
    if (rc != SQLITE_DONE) return connection.queryFailed();
    return rows;
}

// Runs open, prepare, bind and step as one read and passes on the first error it meets. `bind` is
// called once, before the first step; `row` is called while the statement stands on a row and must
// take its values then, as the next step moves on.
template <class T>
HistoryResult<std::vector<T>> runList(const std::filesystem::path& file, const char* sql,
                                      const std::function<void(store::SqliteStatement&)>& bind,
                                      const std::function<T(const store::SqliteStatement&)>& row) {
    auto connection = ReadOnlyConnection::open(file);
    if (!connection) return connection.error();
    auto statement = connection->prepare(sql);
    if (!statement) return statement.error();
    bind(statement.value());
    return readRows<T>(connection.value(), statement.value(), row);
}

// Column 5 feeds both flags at the end. They compare with different statuses, and a missing status
// equals neither, so both are then false.
HistoryEntry entryFrom(const store::SqliteStatement& s) {
    const auto status = s.optionalText(5);
    return HistoryEntry{s.int64(0),
                        s.text(1),
                        s.optionalText(2),
                        StoreTime::fromReferenceSeconds(s.real(3)),
                        s.optionalText(4),
                        status == std::optional<std::string>(kStatusCaptureEndedEarly),
                        status == std::optional<std::string>(kStatusPasswordField)};
}

}  // namespace

std::string HistoryStoreError::description() const {
    // TRANSLATORS: {0} is SQLite's own account of the fault, in English.
    return text::fill(kind == Kind::cannotOpenStore ? text::tx("Could not open the history store: {0}")
                                                    : text::tx("History query failed: {0}"),
                      {message});
}

SQLiteHistoryStore::SQLiteHistoryStore() : SQLiteHistoryStore(defaultStoreURL()) {}

// The clock must not be null: page and usageSamples call it directly.
SQLiteHistoryStore::SQLiteHistoryStore(std::filesystem::path storeURL, std::shared_ptr<const runtime::Clock> clock)
    : storeURL_(std::move(storeURL)), clock_(std::move(clock)) {}

std::filesystem::path SQLiteHistoryStore::defaultStoreURL() {
    return HistoryDataFolder::applicationSupport() / HistoryDataFolder::kStoreFileName;
}

// For example, 50%_a becomes %50\%\_a%, so the user's signs match themselves. Going byte by byte
// is sound for UTF-8, whose multibyte characters never contain these ASCII bytes. An empty text
// gives %%, which matches any text that is not NULL, so callers deal with a blank search first.
std::string SQLiteHistoryStore::likePattern(const std::string& trimmedText) {
    std::string pattern = "%";
    for (const char c : trimmedText) {
        if (c == '\\' || c == '%' || c == '_') pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern + "%";
}

// A search that is blank after trimming lists the whole history. The time is read once and used
// both to test for rows ahead and to place them, so the two cannot disagree about which rows those
// are.
HistoryResult<std::vector<HistoryEntry>> SQLiteHistoryStore::page(const std::string& searchText, std::int32_t offset,
                                                                  std::int32_t limit) const {
    const std::string trimmed = text::trim(searchText);
    const double now = StoreTime::referenceSeconds(clock_->now());
    auto ahead = hasRowsAhead(now);
    if (!ahead) return ahead.error();
    if (ahead.value()) {
        const std::string pattern = likePattern(trimmed);
        return runList<HistoryEntry>(
            storeURL_, trimmed.empty() ? kPageWithRowsAheadSql : kSearchPageWithRowsAheadSql,
            [&](store::SqliteStatement& s) {
                s.bindInt64(1, limit);
                s.bindInt64(2, offset);
                if (!trimmed.empty()) s.bindText(3, pattern);
                s.bindDouble(9, now);
            },
            entryFrom);
    }
    if (trimmed.empty()) {
        return runList<HistoryEntry>(
            storeURL_, kPageSql,
            [&](store::SqliteStatement& s) {
                s.bindInt64(1, limit);
                s.bindInt64(2, offset);
            },
            entryFrom);
    }
    const std::string pattern = likePattern(trimmed);
    return runList<HistoryEntry>(
        storeURL_, kSearchPageSql,
        [&](store::SqliteStatement& s) {
            // Plain question marks are numbered in turn, so here the pattern is bound twice and
            // the limit and offset move to 3 and 4.
            s.bindText(1, pattern);
            s.bindText(2, pattern);
            s.bindInt64(3, limit);
            s.bindInt64(4, offset);
        },
        entryFrom);
}

// One row is enough to answer. The comparison is strict, so a row stamped exactly now is not
// ahead, and a row without a timestamp does not count as ahead either.
HistoryResult<bool> SQLiteHistoryStore::hasRowsAhead(double nowReferenceSeconds) const {
    auto connection = ReadOnlyConnection::open(storeURL_);
    if (!connection) return connection.error();
    auto statement = connection->prepare(kAheadRowsSql);
    if (!statement) return statement.error();
    statement->bindDouble(1, nowReferenceSeconds);
    const int rc = statement->step();
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) return connection->queryFailed();
    return false;
}

HistoryResult<std::optional<std::int64_t>> SQLiteHistoryStore::newestRowID() const {
    auto connection = ReadOnlyConnection::open(storeURL_);
    if (!connection) return connection.error();
    auto statement = connection->prepare(kNewestRowSql);
    if (!statement) return statement.error();
    const int rc = statement->step();
    if (rc != SQLITE_ROW) return connection->queryFailed();  // an aggregate always yields one row
    // MAX over an empty table is NULL: an empty history is a success without a key, distinct from
    // a failed read.
    if (statement->isNull(0)) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(statement->int64(0));
}

// Newest here means last filed, by key; unlike page, it takes no account of timestamps.
HistoryResult<std::vector<UsageRow>> SQLiteHistoryStore::usageRowsNewestFirst(std::int32_t offset,
                                                                              std::int32_t limit) const {
    return runList<UsageRow>(
        storeURL_, kUsageRowsSql,
        [&](store::SqliteStatement& s) {
            s.bindInt64(1, limit);
            s.bindInt64(2, offset);
        },
        [](const store::SqliteStatement& s) {
            return UsageRow{s.int64(0), s.text(1)};
        });
}

HistoryResult<std::vector<HomeUsageSample>> SQLiteHistoryStore::usageSamples() const {
    auto samples = runList<HomeUsageSample>(
        storeURL_, kUsageSamplesSql, [](store::SqliteStatement&) {},
        [](const store::SqliteStatement& s) {
            return HomeUsageSample{StoreTime::fromReferenceSeconds(s.real(0)), s.real(1), s.text(2), s.int64(3) != 0};
        });
    if (!samples) return samples;
    // A sample stamped after now counts on the day it was filed, as the pages place its row.
    auto& filed = samples.value();
    const runtime::WallTime now = clock_->now();
    runtime::WallTime nextNotAhead = now;
    // Walks from the last filed to the first, carrying the time of the nearest later sample that
    // is not ahead. With now at 200, stamps 100, 900, 110 become 100, 110, 110; samples ahead at
    // the very end get now. The test before the decrement ends the unsigned index at 0 and copes
    // with an empty list.
    for (std::size_t i = filed.size(); i-- > 0;) {
        if (filed[i].timestamp > now)
            filed[i].timestamp = nextNotAhead;
        else
            nextNotAhead = filed[i].timestamp;
    }
    return samples;
}

// Starts at `fromRowID` itself, not after it, and answers how many rows were visited. If a step
// fails midway the visitor has already seen the earlier rows, so a caller must be ready to discard
// them. The read stays open while `visit` runs.
HistoryResult<std::int64_t> SQLiteHistoryStore::visitLandedTexts(std::int64_t fromRowID,
                                                                 const LandedTextVisitor& visit) const {
    auto connection = ReadOnlyConnection::open(storeURL_);
    if (!connection) return connection.error();
    auto statement = connection->prepare(kLandedTextsSql);
    if (!statement) return statement.error();
    statement->bindInt64(1, fromRowID);
    std::int64_t visited = 0;
    int rc;
    while ((rc = statement->step()) == SQLITE_ROW) {
        visit(statement->int64(0), statement->text(1));
        ++visited;
    }
    if (rc != SQLITE_DONE) return connection->queryFailed();
    return visited;
}

// Stamps are passed on as stored: with one row in hand, the later row that would correct a stamp
// ahead of the clock is not yet known.
HistoryResult<std::int64_t> SQLiteHistoryStore::visitUsageSamples(std::int64_t fromRowID,
                                                                  const UsageSampleVisitor& visit) const {
    auto connection = ReadOnlyConnection::open(storeURL_);
    if (!connection) return connection.error();
    auto statement = connection->prepare(kUsageSamplesFromSql);
    if (!statement) return statement.error();
    statement->bindInt64(1, fromRowID);
    std::int64_t visited = 0;
    int rc;
    // One sample is refilled for each row, so a visitor must copy what it wants to keep beyond its
    // call.
    HomeUsageSample sample;
    while ((rc = statement->step()) == SQLITE_ROW) {
        sample.timestamp = StoreTime::fromReferenceSeconds(statement->real(1));
        sample.duration = statement->real(2);
        sample.landedText = statement->text(3);
        sample.isWholeFile = statement->int64(4) != 0;
        visit(statement->int64(0), sample);
        ++visited;
    }
    if (rc != SQLITE_DONE) return connection->queryFailed();
    return visited;
}

HistoryResult<std::int64_t> SQLiteHistoryStore::occurrenceCount(const std::string& term,
                                                                const std::filesystem::path& storeURL) {
    const std::string trimmed = text::trim(term);
    if (trimmed.empty()) return std::int64_t{0};
    auto connection = ReadOnlyConnection::open(storeURL);
    if (!connection) return connection.error();
    auto statement = connection->prepare(kOccurrenceSql);
    if (!statement) return statement.error();
    statement->bindText(1, likePattern(trimmed));
    // COUNT gives a row even when nothing matches, with 0 in it, so any other result is a failure.
    if (statement->step() != SQLITE_ROW) return connection->queryFailed();
    return statement->int64(0);
}

}  // namespace orvel::history
