/*
 * Finds out whether an SQLite history store is damaged, moves a damaged one out of the way, and
 * copies its readable rows into a fresh store. The order of calls matters: the check needs an open
 * connection, the rename gives the copy's path, and the row copy reads from that path into a fresh
 * database that must already have its table. The copy reads the table in key order as far as it
 * can, then asks for single keys past the point where reading failed. The damaged file is opened
 * read-only throughout.
 */
#include "app/history/internal/history_store_repair.h"

#include <sqlite3.h>

#include <cmath>
#include <set>
#include <string_view>

#include "app/runtime/logger.h"
#include "app/runtime/random_id.h"
#include "app/store/sqlite_statement.h"

namespace orvel::history::repair {

namespace {

const runtime::Logger& repairLogger() {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "history");
    return logger;
}

// Keys probed one by one past a damaged stretch; beyond this the rest of a huge store is given up.
constexpr std::int64_t kMostProbedKeys = 2'000'000;

// Owns one prepared statement. A failed prepare leaves the pointer null, which ok() reports and
// sqlite3_finalize accepts as a no-op, so an instance may be destroyed whether or not its SQL
// compiled.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr); }
    ~Statement() { sqlite3_finalize(statement_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }

private:
    sqlite3_stmt* statement_ = nullptr;
};

// Reads the column names the table really has. A missing table yields no rows and gives nullopt.
// So does a read that breaks off midway, because a partial set would make the caller silently drop
// columns that exist.
std::optional<std::set<std::string>> columnsOf(sqlite3* db) {
    Statement info(db, "PRAGMA table_info(ZTRANSCRIPTION)");
    if (!info.ok()) return std::nullopt;
    std::set<std::string> names;
    int rc;
    while ((rc = sqlite3_step(info.get())) == SQLITE_ROW) {
        if (const unsigned char* name = sqlite3_column_text(info.get(), 1))
            names.insert(reinterpret_cast<const char*>(name));
    }
    if (rc != SQLITE_DONE || names.empty()) return std::nullopt;
    return names;
}

// First column of the first row as an integer. NULL counts as no value: MAX over an empty table
// returns one row holding NULL, which must not be read as key 0.
std::optional<std::int64_t> single(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    if (!statement.ok() || sqlite3_step(statement.get()) != SQLITE_ROW) return std::nullopt;
    if (sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

}  // namespace

bool isDamage(int code) {
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_VTAB is 267, and
    // 267 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Has three outcomes: a returned string is the damage found, nullopt with failure empty means the
// store is sound, and nullopt with failure set means the check could not run. Callers must look at
// failure before taking nullopt as sound, since a locked file, for instance, is no proof of
// either.
std::optional<std::string> integrityFinding(sqlite3* db, std::optional<std::string>& failure) {
    failure.reset();
    int prepared = SQLITE_OK;
    auto check = store::SqliteStatement::prepare(db, "PRAGMA integrity_check", &prepared);
    if (!check) {
        // Damage to the header or schema can already stop the prepare, so that counts as a finding
        // and not as a failed check.
        if (isDamage(prepared)) return store::sqliteErrorMessage(db);
        failure = store::sqliteErrorMessage(db);
        return std::nullopt;
    }
    const int rc = check->step();
    if (rc == SQLITE_ROW) {
        // A sound database answers with the single row "ok"; otherwise the rows name problems, and
        // the first is enough to decide on.
        const std::string first = check->text(0);
        if (first == "ok") return std::nullopt;
        return first;
    }
    if (isDamage(rc) || isDamage(sqlite3_extended_errcode(db))) return store::sqliteErrorMessage(db);
    failure = store::sqliteErrorMessage(db);
    return std::nullopt;
}

// Renames the store within its own folder, so "default.store" with stamp "X" becomes
// "default.store.damaged-X". If that rename fails, nothing has moved and the reason is returned.
SetAside setAside(const std::filesystem::path& store, const std::string& stamp) {
    const std::filesystem::path copy = store.parent_path() / (store.filename().string() + ".damaged-" + stamp);
    std::error_code ec;
    std::filesystem::rename(store, copy, ec);
    if (ec) return {std::nullopt, ec.message()};
    // SQLite finds the log by the database's name plus "-wal", so the side files must take the
    // copy's new name. Left behind, the log's commits would be missing from the copy and the old
    // log would lie beside the fresh store. A failure here is logged but does not undo the main
    // rename.
    for (const char* side : {"-wal", "-shm"}) {
        const std::filesystem::path from = store.string() + side;
        if (!std::filesystem::exists(from, ec)) continue;
        std::filesystem::rename(from, copy.string() + side, ec);
        if (ec)
            repairLogger().error("could not set aside the damaged store's " + std::string(side) + ": " + ec.message());
    }
    return {copy, {}};
}

std::int64_t carryReadableRows(const std::filesystem::path& damagedCopy, sqlite3* fresh,
                               const std::vector<std::string>& columns) {
    sqlite3* source = nullptr;
    if (sqlite3_open_v2(damagedCopy.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        repairLogger().error("could not open the damaged history store to read its rows: " +
                             store::sqliteErrorMessage(source));
        // sqlite3_open_v2 normally hands back a handle even when it fails; it carries the error
        // text and still has to be closed.
        sqlite3_close(source);
        return 0;
    }
    // A cut store names index pages past its end; reading the table needs none of them, and this
    // lets the schema load despite them.
    sqlite3_db_config(source, SQLITE_DBCONFIG_WRITABLE_SCHEMA, 1, nullptr);
    // The damaged table may hold an earlier layout: carry the columns both have.
    std::vector<std::string> carried;
    const std::optional<std::set<std::string>> present = columnsOf(source);
    for (const std::string& column : columns) {
        // When the column list could not be read, each wanted column is tried; if one is missing,
        // the prepare below fails and no rows are carried.
        if (!present || present->count(column)) carried.push_back(column);
    }
    // The same list builds both SELECTs and the INSERT, so result column i belongs to parameter i
    // + 1. Z_PK comes first, which keeps the rows' keys in the fresh store.
    std::string list = "Z_PK";
    std::string placeholders = "?";
    for (const std::string& column : carried) {
        list += ", " + column;
        placeholders += ", ?";
    }
    Statement scan(source, "SELECT " + list + " FROM ZTRANSCRIPTION WHERE Z_PK > ? ORDER BY Z_PK");
    Statement probe(source, "SELECT " + list + " FROM ZTRANSCRIPTION WHERE Z_PK = ?");
    Statement insert(fresh, "INSERT OR IGNORE INTO ZTRANSCRIPTION (" + list + ") VALUES (" + placeholders + ")");
    if (!scan.ok() || !probe.ok() || !insert.ok()) {
        repairLogger().error("could not read the damaged history store's rows: " + store::sqliteErrorMessage(source));
        sqlite3_close(source);
        return 0;
    }
    // A damaged cell can read as a row of NULLs or of cut values: only a whole dictation is carried,
    // one with its key, its id, its date and its text or its recording; the rest stays in the copy.
    auto place = [&](const char* column) -> int {
        for (std::size_t i = 0; i < carried.size(); ++i) {
            if (carried[i] == column) return static_cast<int>(i) + 1;
        }
        return -1;
    };
    const int idAt = place("ZID"), timestampAt = place("ZTIMESTAMP"), textAt = place("ZTEXT"),
              audioAt = place("ZAUDIOFILEURL");
    auto textOf = [](sqlite3_stmt* from, int at) -> std::string_view {
        // The type is checked before the text is fetched because sqlite3_column_text would convert
        // a number to text. The returned view points into the statement's current row and ends
        // with its next step or reset.
        if (at < 0 || sqlite3_column_type(from, at) != SQLITE_TEXT) return {};
        const unsigned char* text = sqlite3_column_text(from, at);
        return text ? std::string_view(reinterpret_cast<const char*>(text), sqlite3_column_bytes(from, at))
                    : std::string_view();
    };
    auto whole = [&](sqlite3_stmt* from) {
        if (sqlite3_column_type(from, 0) != SQLITE_INTEGER) return false;
        if (!runtime::Uuid::parse(textOf(from, idAt))) return false;
        if (timestampAt < 0) return false;
        const int dateType = sqlite3_column_type(from, timestampAt);
        if (dateType != SQLITE_FLOAT && dateType != SQLITE_INTEGER) return false;
        if (!std::isfinite(sqlite3_column_double(from, timestampAt))) return false;
        return !textOf(from, textAt).empty() || !textOf(from, audioAt).empty();
    };
    std::int64_t count = 0;
    std::int64_t leftBehind = 0;
    auto copyRow = [&](sqlite3_stmt* from) {
        if (!whole(from)) {
            ++leftBehind;
            return;
        }
        // A statement that has been stepped must be reset before it takes new bindings.
        sqlite3_reset(insert.get());
        const int width = static_cast<int>(carried.size()) + 1;
        for (int i = 0; i < width; ++i) sqlite3_bind_value(insert.get(), i + 1, sqlite3_column_value(from, i));
        // OR IGNORE turns a conflicting row into a successful step with zero changes, so the
        // change count decides whether the row was really added.
        if (sqlite3_step(insert.get()) == SQLITE_DONE && sqlite3_changes(fresh) > 0) ++count;
    };

    store::sqliteExecute(fresh, "BEGIN IMMEDIATE");
    std::int64_t last = 0;
    sqlite3_bind_int64(scan.get(), 1, last);
    int rc;
    while ((rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
        // Noted before the row is judged, so a rejected row is not probed again and counted twice.
        last = sqlite3_column_int64(scan.get(), 0);
        copyRow(scan.get());
    }
    const std::optional<std::int64_t> handedOut =
        single(source, "SELECT seq FROM sqlite_sequence WHERE name = 'ZTRANSCRIPTION'");
    if (rc != SQLITE_DONE) {
        // A damaged stretch: the rows past it are reached one key at a time, up to the largest key
        // the store ever handed out.
        std::int64_t highest = handedOut.value_or(single(source, "SELECT MAX(Z_PK) FROM ZTRANSCRIPTION").value_or(0));
        // With no larger key known, a fixed stretch is tried: if the scan broke off after key 40
        // and the highest known key is 40, keys 41 to 100040 are probed.
        if (highest <= last) highest = last + 100'000;
        highest = std::min(highest, last + kMostProbedKeys);
        for (std::int64_t key = last + 1; key <= highest; ++key) {
            sqlite3_reset(probe.get());
            sqlite3_bind_int64(probe.get(), 1, key);
            // A key that is absent or fails to read is passed over and the loop goes on, which is
            // how rows behind the damage are reached.
            if (sqlite3_step(probe.get()) == SQLITE_ROW) copyRow(probe.get());
        }
    }
    if (handedOut) {
        // Keys the damaged store handed out are not handed out again, so a lost row's key never
        // names a new one.
        Statement counter(fresh,
                          "INSERT INTO sqlite_sequence (name, seq) SELECT 'ZTRANSCRIPTION', ?1 WHERE NOT EXISTS "
                          "(SELECT 1 FROM sqlite_sequence WHERE name = 'ZTRANSCRIPTION')");
        Statement raise(fresh, "UPDATE sqlite_sequence SET seq = MAX(seq, ?1) WHERE name = 'ZTRANSCRIPTION'");
        // The order matters: the first statement adds a counter row if no carried row created one,
        // and the second raises it. With 7 as the largest carried key and 12 handed out, the
        // counter becomes 12 and the next new key is 13.
        for (const Statement* statement : {&counter, &raise}) {
            if (!statement->ok()) continue;
            sqlite3_bind_int64(statement->get(), 1, *handedOut);
            sqlite3_step(statement->get());
        }
    }
    if (leftBehind > 0) {
        repairLogger().error(std::to_string(leftBehind) +
                             " damaged row(s) without an id, a date, or text and recording left in the damaged copy");
    }
    if (auto error = store::sqliteExecute(fresh, "COMMIT")) {
        repairLogger().error("could not carry the damaged history store's rows: " + *error);
        store::sqliteExecute(fresh, "ROLLBACK");
        // After the rollback none of the copied rows is in the fresh store, so the count must say
        // so.
        count = 0;
    }
    sqlite3_close(source);
    return count;
}

}  // namespace orvel::history::repair
