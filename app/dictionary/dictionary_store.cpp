// The dictionary store over SQLite.
#include "app/dictionary/dictionary_store.h"

#include <sqlite3.h>

#include <chrono>
#include <functional>

#include "app/runtime/private_file.h"
#include "app/store/on_disk_reading.h"
#include "app/store/sqlite_statement.h"

namespace orvel::dictionary {

namespace {

using store::SqliteStatement;

// How long SQLite keeps retrying on a lock held by another connection before a call gives up with
// SQLITE_BUSY.
constexpr int kBusyTimeoutMilliseconds = 2000;

// Write-ahead logging lets a reader (the bias source, the command's list) read while the page saves;
// the backup copies a consistent snapshot including what still sits in the log.
constexpr const char* kCreateSchema =
    "BEGIN;"
    "CREATE TABLE vocabulary_word ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " word TEXT NOT NULL DEFAULT '',"
    " date_added REAL NOT NULL,"
    " is_always_injected INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE word_replacement ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " original_text TEXT NOT NULL DEFAULT '',"
    " replacement_text TEXT NOT NULL DEFAULT '',"
    " date_added REAL NOT NULL,"
    " is_enabled INTEGER NOT NULL DEFAULT 1);"
    "PRAGMA user_version = 1;"
    "COMMIT;";

// The message belongs to the connection and is replaced by its next call, so build the error
// before closing or rolling back. Without a connection, the general text for the code is used.
StoreError errorOf(sqlite3* db, int code) { return StoreError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)}; }

// Time stamps are stored as Unix seconds.
double unixSeconds(runtime::WallTime time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }
// Reverse of unixSeconds. Fractions survive down to the clock's own tick, so 1.5 becomes one and a
// half seconds after the epoch; anything finer is cut off.
runtime::WallTime wallTimeFromUnixSeconds(double seconds) {
    return runtime::WallTime{} +
           std::chrono::duration_cast<runtime::WallTime::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

std::filesystem::path DictionaryStoreLocation::storeURL(const std::filesystem::path& dataFolder) {
    return dataFolder / kFileName;
}

StoreError DictionaryStore::lastError(int code) const { return errorOf(db_, code); }

// Opens the file for reading and writing, creating it when missing, and leaves the schema to
// prepare, which both fills a new file and checks an existing one.
StoreResult<std::unique_ptr<DictionaryStore>> DictionaryStore::open(const std::filesystem::path& file) {
    // The dictionary is the user's own vocabulary: a new file is readable by the user only.
    // Never through a descriptor of the store's own path: closing it would drop the locks of this
    // process's open connections to it.
    runtime::PrivateFile::createIfMissing(file);
    sqlite3* db = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out the lock around the connection, so two threads must not use
    // the same store at the same time. Separate stores on one file are fine.
    const int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still hands back a connection that holds the message, so it is
        // read first and closed after. Closing a null one does nothing.
        StoreError error = errorOf(db, rc);
        sqlite3_close(db);
        return error;
    }
    // From here the connection belongs to prepare; this method must not close it, whatever the
    // result.
    return prepare(db, file);
}

// Tries twice: first a live read-only connection, then a copy in memory of the file as it lies on
// disk. The copy is a snapshot, so changes saved later do not appear in it.
StoreResult<std::unique_ptr<DictionaryStore>> DictionaryStore::openForReading(const std::filesystem::path& file) {
    {
        // Shared with the writers, so a change saved meanwhile is seen at the next fetch. Its first read
        // needs the "-shm" beside a write-ahead-logged file, which a full disk or a read-only folder refuses.
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc == SQLITE_OK) {
            // Passing false keeps prepare from creating tables. After a failure the connection is
            // not closed here, because prepare has taken it over.
            auto shared = prepare(db, file, false);
            // No tables and a wrong schema are findings about the content, which a copy would not
            // improve, so they end the search. Other errors, such as a missing "-shm", go on to
            // the copy below.
            if (shared || shared.error().code == SQLITE_EMPTY || shared.error().code == SQLITE_MISMATCH)
                return readOnly(std::move(shared));
        } else {
            sqlite3_close(db);
        }
    }
    // The file as it stands on disk (immutable: no "-shm", no locks), copied into memory at once so no
    // long-lived connection trusts a file that a writer may change later.
    sqlite3* source = nullptr;
    int rc = store::openAsOnDisk(file, &source);
    if (rc != SQLITE_OK) {
        StoreError error = errorOf(source, rc);
        sqlite3_close(source);
        return error;
    }
    sqlite3* copy = nullptr;
    rc = sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc == SQLITE_OK) {
        // Backup takes the destination first. When it cannot start, the result is null and the
        // reason sits on the destination connection, hence the error code is read from the copy.
        sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
        if (!backup) {
            rc = sqlite3_errcode(copy);
        } else {
            // A count of -1 asks for all remaining pages in one call. The finish call releases the
            // backup and must come before either connection is closed.
            sqlite3_backup_step(backup, -1);
            rc = sqlite3_backup_finish(backup);
        }
    }
    if (rc != SQLITE_OK) {
        // Backup errors are recorded on the destination, so the copy is asked first; the source
        // stands in when no copy connection was made. Both must still be open at this point.
        StoreError error = errorOf(copy ? copy : source, rc);
        sqlite3_close(copy);
        sqlite3_close(source);
        return error;
    }
    sqlite3_close(source);
    // The copy no longer needs the source. It passes the same version and column checks as a file
    // opened directly.
    return readOnly(prepare(copy, file, false));
}

StoreResult<std::unique_ptr<DictionaryStore>> DictionaryStore::readOnly(
    StoreResult<std::unique_ptr<DictionaryStore>> opened) {
    // A file without tables is a dictionary nobody has written yet.
    if (!opened && opened.error().code == SQLITE_EMPTY) opened = openInMemory();
    if (!opened) return opened;
    // Makes SQLite itself refuse changes, which matters for the stores in memory: their
    // connections were opened for writing. The flag below records the same fact on the object.
    sqlite3_exec(opened.value()->db_, "PRAGMA query_only = ON;", nullptr, nullptr, nullptr);
    opened.value()->readOnly_ = true;
    return opened;
}

// Each call makes a new, separate database that disappears when its connection closes.
StoreResult<std::unique_ptr<DictionaryStore>> DictionaryStore::openInMemory() {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        StoreError error = errorOf(db, rc);
        sqlite3_close(db);
        return error;
    }
    // Without a file, prepare leaves the journal mode alone; the empty database then gets its
    // tables there.
    return prepare(db, std::nullopt);
}

// Turns a raw connection into a store and takes it over, so callers must not touch db afterwards.
// The order matters: count the tables, create the schema when there are none, then check version
// and columns, so a newly made schema passes the same checks as an old one.
StoreResult<std::unique_ptr<DictionaryStore>> DictionaryStore::prepare(sqlite3* db,
                                                                       std::optional<std::filesystem::path> file,
                                                                       bool createSchema) {
    // Copies the message out before the close, since it lives in the connection.
    auto fail = [db](int code) -> StoreResult<std::unique_ptr<DictionaryStore>> {
        StoreError error = errorOf(db, code);
        sqlite3_close(db);
        return error;
    };
    // Set before the first query, because even counting the tables can meet another connection's
    // lock.
    sqlite3_busy_timeout(db, kBusyTimeoutMilliseconds);
    int tables = 0;
    {
        int prepared = SQLITE_OK;
        // SQLite reads the file lazily, so opening succeeds on any readable file and a wrong
        // format first shows here.
        auto count =
            SqliteStatement::prepare(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';", &prepared);
        if (!count) return fail(prepared);  // not a database
        const int rc = count->step();
        if (rc != SQLITE_ROW) return fail(rc);
        // Just zero or not zero matters. A file with this schema counts 3, since AUTOINCREMENT
        // adds SQLite's own sqlite_sequence table. An empty file is a valid database and counts 0.
        tables = static_cast<int>(count->int64(0));
    }
    // The error is written by hand because SQLite reports none for an empty database. readOnly
    // looks for this code and puts an empty store in its place.
    if (tables == 0 && !createSchema) {
        sqlite3_close(db);
        return StoreError{SQLITE_EMPTY, "the dictionary store holds no tables yet"};
    }
    if (tables == 0) {
        // The journal mode cannot change inside a transaction, so this comes before the BEGIN in
        // the schema. The mode is kept in the file, so it is set once, at creation. The result is
        // ignored: the tables can be created under another mode too.
        if (file) sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
        char* message = nullptr;
        // Tables and version number are committed together, so no other connection sees one
        // without the other. The script stops at its first failing statement, which can leave the
        // transaction open; the ROLLBACK ends it.
        const int rc = sqlite3_exec(db, kCreateSchema, nullptr, nullptr, &message);
        if (rc != SQLITE_OK) {
            sqlite3_free(message);
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            return fail(rc);
        }
    }
    // The file must hold this schema: the version and every column the store reads.
    auto version = SqliteStatement::prepare(db, "PRAGMA user_version;");
    // A database that never set user_version reports 0, while the schema above sets 1, so an
    // unrelated SQLite file with tables is turned down here.
    if (!version || version->step() != SQLITE_ROW || version->int64(0) != DictionaryStoreLocation::kSchemaVersion) {
        sqlite3_close(db);
        return StoreError{SQLITE_MISMATCH, "the dictionary store does not have schema version 1.0.0"};
    }
    // Compiling a query already fails when a table or column is missing. The probes are not
    // stepped, so no rows are read. A column added to the fetch queries belongs here as well.
    for (const char* probe :
         {"SELECT id, word, date_added, is_always_injected FROM vocabulary_word LIMIT 0;",
          "SELECT id, original_text, replacement_text, date_added, is_enabled FROM word_replacement "
          "LIMIT 0;"}) {
        int prepared = SQLITE_OK;
        if (!SqliteStatement::prepare(db, probe, &prepared)) return fail(prepared);
    }
    return std::unique_ptr<DictionaryStore>(new DictionaryStore(db, std::move(file)));
}

DictionaryStore::~DictionaryStore() { sqlite3_close(db_); }

// Ids grow with each insert and are not reused, so ordering by id lists the words in the order
// they were stored.
StoreResult<std::vector<VocabularyWord>> DictionaryStore::fetchWords() const {
    int rc = SQLITE_OK;
    auto statement = SqliteStatement::prepare(
        db_, "SELECT id, word, date_added, is_always_injected FROM vocabulary_word ORDER BY id;", &rc);
    if (!statement) return lastError(rc);
    std::vector<VocabularyWord> words;
    while ((rc = statement->step()) == SQLITE_ROW) {
        // Result columns count from 0 in the order of the SELECT. The constructor takes no id, so
        // the row key is set separately.
        VocabularyWord word(statement->text(1), wallTimeFromUnixSeconds(statement->real(2)), statement->int64(3) != 0);
        word.id = statement->int64(0);
        words.push_back(std::move(word));
    }
    // The loop ends on the last row or on an error; after an error the rows read so far are
    // dropped, so a partial list is not taken for the whole dictionary.
    if (rc != SQLITE_DONE) return lastError(rc);
    return words;
}

// Works like fetchWords, with the trigger returned as stored, commas included.
StoreResult<std::vector<WordReplacement>> DictionaryStore::fetchRules() const {
    int rc = SQLITE_OK;
    auto statement = SqliteStatement::prepare(
        db_, "SELECT id, original_text, replacement_text, date_added, is_enabled FROM word_replacement ORDER BY id;",
        &rc);
    if (!statement) return lastError(rc);
    std::vector<WordReplacement> rules;
    while ((rc = statement->step()) == SQLITE_ROW) {
        WordReplacement rule(statement->text(1), statement->text(2), wallTimeFromUnixSeconds(statement->real(3)),
                             statement->int64(4) != 0);
        rule.id = statement->int64(0);
        rules.push_back(std::move(rule));
    }
    if (rc != SQLITE_DONE) return lastError(rc);
    return rules;
}

// Stores the word as a new row whatever id it carries, and writes the new row key back into the
// caller's record. On failure the id stays as it was.
StoreResult<Done> DictionaryStore::insert(VocabularyWord& word) {
    int rc = SQLITE_OK;
    auto statement = SqliteStatement::prepare(
        db_, "INSERT INTO vocabulary_word (word, date_added, is_always_injected) VALUES (?, ?, ?);", &rc);
    if (!statement) return lastError(rc);
    // Parameters count from 1, unlike result columns, and follow the order of the question marks.
    statement->bindText(1, word.word);
    statement->bindDouble(2, unixSeconds(word.dateAdded));
    statement->bindInt64(3, word.isAlwaysInjected ? 1 : 0);
    rc = statement->step();
    if (rc != SQLITE_DONE) return lastError(rc);
    // The last row id is kept per connection, so an insert made through another store cannot slip
    // in between.
    word.id = sqlite3_last_insert_rowid(db_);
    return Done{};
}

// Same contract as for a word: the caller's rule receives its key on success.
StoreResult<Done> DictionaryStore::insert(WordReplacement& rule) {
    int rc = SQLITE_OK;
    auto statement = SqliteStatement::prepare(
        db_,
        "INSERT INTO word_replacement (original_text, replacement_text, date_added, is_enabled) VALUES (?, ?, ?, ?);",
        &rc);
    if (!statement) return lastError(rc);
    statement->bindText(1, rule.originalText);
    statement->bindText(2, rule.replacementText);
    statement->bindDouble(3, unixSeconds(rule.dateAdded));
    statement->bindInt64(4, rule.isEnabled ? 1 : 0);
    rc = statement->step();
    if (rc != SQLITE_DONE) return lastError(rc);
    rule.id = sqlite3_last_insert_rowid(db_);
    return Done{};
}

namespace {
// Prepares, binds and runs one change of a single record; the record gone counts as a failure.
StoreResult<Done> runChange(sqlite3* db, const char* sql, const std::function<void(SqliteStatement&)>& bind) {
    // Shared by both update and both remove methods, which differ just in their SQL and bound
    // values.
    int prepared = SQLITE_OK;
    auto statement = SqliteStatement::prepare(db, sql, &prepared);
    if (!statement) return errorOf(db, prepared);
    bind(*statement);
    const int rc = statement->step();
    if (rc != SQLITE_DONE) return errorOf(db, rc);
    // An UPDATE or DELETE that matches nothing still ends in SQLITE_DONE, so the row count has to
    // tell. SQLite counts matched rows even when the values are the same: saving an unedited
    // record gives 1, and 0 means the id is gone.
    if (sqlite3_changes(db) == 0) return StoreError{SQLITE_NOTFOUND, "the record is no longer in the dictionary store"};
    return Done{};
}
}  // namespace

// The id picks the row and all other columns are overwritten. A record not yet stored has id 0,
// which matches nothing because keys start at 1, so it ends in SQLITE_NOTFOUND.
StoreResult<Done> DictionaryStore::update(const VocabularyWord& word) {
    return runChange(db_, "UPDATE vocabulary_word SET word = ?, date_added = ?, is_always_injected = ? WHERE id = ?;",
                     [&](SqliteStatement& statement) {
                         statement.bindText(1, word.word);
                         statement.bindDouble(2, unixSeconds(word.dateAdded));
                         statement.bindInt64(3, word.isAlwaysInjected ? 1 : 0);
                         statement.bindInt64(4, word.id);
                     });
}

StoreResult<Done> DictionaryStore::update(const WordReplacement& rule) {
    return runChange(db_,
                     "UPDATE word_replacement SET original_text = ?, replacement_text = ?, date_added = ?, "
                     "is_enabled = ? WHERE id = ?;",
                     [&](SqliteStatement& statement) {
                         statement.bindText(1, rule.originalText);
                         statement.bindText(2, rule.replacementText);
                         statement.bindDouble(3, unixSeconds(rule.dateAdded));
                         statement.bindInt64(4, rule.isEnabled ? 1 : 0);
                         // The id comes last because its question mark stands in the WHERE clause,
                         // after the four SET values.
                         statement.bindInt64(5, rule.id);
                     });
}

// Just the id counts, so a record whose texts are out of date still removes its row.
StoreResult<Done> DictionaryStore::remove(const VocabularyWord& word) {
    return runChange(db_, "DELETE FROM vocabulary_word WHERE id = ?;",
                     [&](SqliteStatement& statement) { statement.bindInt64(1, word.id); });
}

StoreResult<Done> DictionaryStore::remove(const WordReplacement& rule) {
    return runChange(db_, "DELETE FROM word_replacement WHERE id = ?;",
                     [&](SqliteStatement& statement) { statement.bindInt64(1, rule.id); });
}

// Swaps the whole content in one transaction: a failure on the way leaves the stored lists as they
// were. The records get new ids as they are inserted, so rely on the ids in the passed lists after
// success alone. BEGIN IMMEDIATE takes the write lock at once, so waiting for another writer
// happens before anything is deleted.
StoreResult<Done> DictionaryStore::replaceAll(std::vector<VocabularyWord>& words, std::vector<WordReplacement>& rules) {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return lastError(rc);
    // The error is taken before the ROLLBACK, which would overwrite the connection's message.
    const auto fail = [this](int code) -> StoreResult<Done> {
        StoreError error = lastError(code);
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return error;
    };
    // Deleting all rows does not restart the numbering: if the highest id was 7, the first new
    // word gets 8. A record fetched earlier therefore cannot match a new row by accident.
    for (const char* clear : {"DELETE FROM vocabulary_word;", "DELETE FROM word_replacement;"}) {
        rc = sqlite3_exec(db_, clear, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(rc);
    }
    {
        // One prepared statement serves all the words, and the block ends the life of both insert
        // statements before the COMMIT.
        auto insertWord = SqliteStatement::prepare(
            db_, "INSERT INTO vocabulary_word (word, date_added, is_always_injected) VALUES (?, ?, ?);", &rc);
        if (!insertWord) return fail(rc);
        for (auto& word : words) {
            insertWord->bindText(1, word.word);
            insertWord->bindDouble(2, unixSeconds(word.dateAdded));
            insertWord->bindInt64(3, word.isAlwaysInjected ? 1 : 0);
            rc = insertWord->step();
            if (rc != SQLITE_DONE) return fail(rc);
            word.id = sqlite3_last_insert_rowid(db_);
            // SQLite refuses new values on a statement that has run until it is reset. Clearing
            // the bindings keeps one row's values from carrying over to the next.
            insertWord->reset();
            insertWord->clearBindings();
        }
        auto insertRule = SqliteStatement::prepare(db_,
                                                   "INSERT INTO word_replacement (original_text, replacement_text, "
                                                   "date_added, is_enabled) VALUES (?, ?, ?, ?);",
                                                   &rc);
        if (!insertRule) return fail(rc);
        for (auto& rule : rules) {
            insertRule->bindText(1, rule.originalText);
            insertRule->bindText(2, rule.replacementText);
            insertRule->bindDouble(3, unixSeconds(rule.dateAdded));
            insertRule->bindInt64(4, rule.isEnabled ? 1 : 0);
            rc = insertRule->step();
            if (rc != SQLITE_DONE) return fail(rc);
            rule.id = sqlite3_last_insert_rowid(db_);
            insertRule->reset();
            insertRule->clearBindings();
        }
    }
    // A failed commit can leave the transaction open, and the next BEGIN on this connection would
    // then fail, so it is rolled back too.
    rc = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc);
    return Done{};
}

// Rewrites the trigger text of several rules, all or none; their other columns stay. An id that is
// gone is no error here, unlike in update: given ids 3 and 9 with row 9 removed, row 3 changes and
// the call succeeds.
StoreResult<Done> DictionaryStore::updateTriggers(const std::vector<std::pair<std::int64_t, std::string>>& triggers) {
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return lastError(rc);
    for (const auto& [id, text] : triggers) {
        // Prepared anew for each pair, so no reset is needed between rows.
        auto statement =
            SqliteStatement::prepare(db_, "UPDATE word_replacement SET original_text = ? WHERE id = ?;", &rc);
        if (statement) {
            statement->bindText(1, text);
            statement->bindInt64(2, id);
            rc = statement->step();
        }
        // Covers both failures: when preparing fails, rc holds that code, otherwise the result of
        // the step.
        if (rc != SQLITE_DONE) {
            StoreError error = lastError(rc);
            sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
            return error;
        }
    }
    rc = sqlite3_exec(db_, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        StoreError error = lastError(rc);
        sqlite3_exec(db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        return error;
    }
    return Done{};
}

}  // namespace orvel::dictionary
