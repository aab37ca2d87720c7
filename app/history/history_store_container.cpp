#include "app/history/history_store_container.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>

#include "app/history/internal/history_store_repair.h"
#include "app/runtime/logger.h"
#include "app/runtime/private_file.h"
#include "app/runtime/utc_stamp.h"
#include "app/store/sqlite_statement.h"

namespace orvel::history {

namespace {

struct Column {
    const char* name;
    bool real;
};

// Attribute columns in schema order; "Z" + the attribute name in capitals.
constexpr std::array<Column, 18> kColumns{{
    {"ZID", false},
    {"ZTEXT", false},
    {"ZENHANCEDTEXT", false},
    {"ZTIMESTAMP", true},
    {"ZDURATION", true},
    {"ZAUDIOFILEURL", false},
    {"ZTRANSCRIPTIONMODELNAME", false},
    {"ZAIENHANCEMENTMODELNAME", false},
    {"ZPROMPTNAME", false},
    {"ZTRANSCRIPTIONDURATION", true},
    {"ZENHANCEMENTDURATION", true},
    {"ZAIREQUESTSYSTEMMESSAGE", false},
    {"ZAIREQUESTUSERMESSAGE", false},
    {"ZDYNAMICCONTEXTCOMPOSED", false},
    {"ZFINALDELIVEREDTEXT", false},
    {"ZMODENAME", false},
    {"ZMODEEMOJI", false},
    {"ZTRANSCRIPTIONSTATUS", false},
}};

// Earlier column names whose values are taken over under the current names.
constexpr std::array<std::pair<const char*, const char*>, 2> kRenamedColumns{{
    {"ZPOWERMODENAME", "ZMODENAME"},
    {"ZPOWERMODEEMOJI", "ZMODEEMOJI"},
}};

constexpr std::array<const char*, 3> kIndexes{{
    "CREATE INDEX IF NOT EXISTS ZTRANSCRIPTION_ZTIMESTAMP_INDEX ON ZTRANSCRIPTION (ZTIMESTAMP)",
    "CREATE INDEX IF NOT EXISTS ZTRANSCRIPTION_ZAUDIOFILEURL_INDEX ON ZTRANSCRIPTION (ZTIMESTAMP) "
    "WHERE ZAUDIOFILEURL IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS ZTRANSCRIPTION_ZID_INDEX ON ZTRANSCRIPTION (ZID)",
}};

constexpr int kSchemaVersion = 1;

std::string columnList() {
    std::string list;
    for (const Column& column : kColumns) {
        if (!list.empty()) list += ", ";
        list += column.name;
    }
    return list;
}

std::string createTableSql() {
    // Z_PK comes from a counter that only grows (AUTOINCREMENT never hands a key out twice), so
    // the newest row always has the largest key, whichever writer filed it.
    std::string sql = "CREATE TABLE IF NOT EXISTS ZTRANSCRIPTION (Z_PK INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const Column& column : kColumns) {
        sql += std::string(", ") + column.name + (column.real ? " REAL" : " TEXT");
    }
    return sql + ")";
}

runtime::Result<std::set<std::string>, StoreError> tableColumns(sqlite3* db) {
    auto statement = store::SqliteStatement::prepare(db, "PRAGMA table_info(ZTRANSCRIPTION)");
    if (!statement) return StoreError{store::sqliteErrorMessage(db)};
    std::set<std::string> names;
    int rc;
    while ((rc = statement->step()) == SQLITE_ROW) names.insert(statement->text(1));
    if (rc != SQLITE_DONE) return StoreError{store::sqliteErrorMessage(db)};
    return names;
}

std::optional<std::string> migrate(sqlite3* db) {
    auto existing = tableColumns(db);
    if (!existing) return existing.error().description;
    std::set<std::string> names = existing.value();
    for (const auto& [earlier, current] : kRenamedColumns) {
        if (!names.count(earlier)) continue;
        std::string sql;
        if (!names.count(current)) {
            sql = std::string("ALTER TABLE ZTRANSCRIPTION RENAME COLUMN ") + earlier + " TO " + current;
            names.insert(current);
        } else {
            sql = std::string("UPDATE ZTRANSCRIPTION SET ") + current + " = " + earlier + " WHERE " + current +
                  " IS NULL AND " + earlier + " IS NOT NULL";
        }
        if (auto error = store::sqliteExecute(db, sql.c_str())) return error;
    }
    for (const Column& column : kColumns) {
        if (names.count(column.name)) continue;
        const std::string sql =
            std::string("ALTER TABLE ZTRANSCRIPTION ADD COLUMN ") + column.name + (column.real ? " REAL" : " TEXT");
        if (auto error = store::sqliteExecute(db, sql.c_str())) return error;
    }
    return std::nullopt;
}

std::optional<std::string> prepareSchema(sqlite3* db) {
    // WAL lets the raw reader read while a writer saves; FULL makes every save durable at commit.
    if (auto error = store::sqliteExecute(db, "PRAGMA journal_mode=WAL")) return error;
    if (auto error = store::sqliteExecute(db, "PRAGMA synchronous=FULL")) return error;
    if (auto error = store::sqliteExecute(db, "BEGIN IMMEDIATE")) return error;
    std::optional<std::string> error = store::sqliteExecute(db, createTableSql().c_str());
    if (!error) error = migrate(db);
    // Indexes for the reads that run on every page and filing: the History list's newest-first
    // page, the sweep's rows with a recording, and finding a row by its id after delivery.
    for (const char* index : kIndexes) {
        if (!error) error = store::sqliteExecute(db, index);
    }
    if (!error) {
        error = store::sqliteExecute(db, ("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }
    if (!error) error = store::sqliteExecute(db, "COMMIT");
    if (error) store::sqliteExecute(db, "ROLLBACK");
    return error;
}

}  // namespace

namespace {

const runtime::Logger& containerLogger() {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "history");
    return logger;
}

struct Opened {
    sqlite3* db = nullptr;
    std::optional<std::string> damage;  // the store is damaged: set it aside
};

runtime::Result<Opened, StoreError> openChecked(const std::filesystem::path& file) {
    // Create the file ourselves so it holds dictated text readable by the user only; SQLite gives
    // its -wal and -shm files the same mode. The store's own path is never opened outside SQLite:
    // closing such a descriptor would drop the locks of this process's open connections, and the
    // next reader elsewhere would take itself for the last one and delete the write-ahead log.
    if (std::optional<std::string> failure = runtime::PrivateFile::createIfMissing(file)) return StoreError{*failure};

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db != nullptr ? store::sqliteErrorMessage(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return StoreError{message};
    }
    sqlite3_busy_timeout(db, store::kStoreBusyTimeoutMilliseconds);
    auto fail = [db](std::string message, bool newer = false) -> runtime::Result<Opened, StoreError> {
        sqlite3_close(db);
        return StoreError{std::move(message), newer};
    };

    // Read before anything is written: a newer build's store is left exactly as it is.
    int prepared = SQLITE_OK;
    auto version = store::SqliteStatement::prepare(db, "PRAGMA user_version", &prepared);
    int stepped = version ? version->step() : prepared;
    if (!version || stepped != SQLITE_ROW) {
        const int code = version ? sqlite3_extended_errcode(db) : prepared;
        if (repair::isDamage(code) || repair::isDamage(stepped)) return Opened{db, store::sqliteErrorMessage(db)};
        return fail(store::sqliteErrorMessage(db));
    }
    const std::int64_t storedVersion = version->int64(0);
    version.reset();
    if (storedVersion > kSchemaVersion) {
        return fail("the history store has schema version " + std::to_string(storedVersion) +
                        ", newer than this build's " + std::to_string(kSchemaVersion) + "; it is left untouched",
                    true);
    }
    std::optional<std::string> checkFailure;
    if (std::optional<std::string> finding = repair::integrityFinding(db, checkFailure)) return Opened{db, finding};
    if (checkFailure) return fail(*checkFailure);
    if (std::optional<std::string> error = prepareSchema(db)) return fail(*error);
    return Opened{db, std::nullopt};
}

std::vector<std::string> columnNames() {
    std::vector<std::string> names;
    for (const Column& column : kColumns) names.emplace_back(column.name);
    return names;
}

}  // namespace

namespace {

struct OpenedStore {
    sqlite3* db = nullptr;
    std::optional<StoreRepair> repair;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Opens the store at `file`; a store found damaged (by the open's check, or already known to be:
// `knownDamage`) is set aside whole and a fresh store at its path takes every row it can still give.
runtime::Result<OpenedStore, StoreError> openRepairing(const std::filesystem::path& file,
                                                       std::optional<std::string> knownDamage) {
    Opened opened;
    if (!knownDamage) {
        auto checked = openChecked(file);
        if (!checked) return checked.error();
        opened = checked.value();
        if (opened.damage) {
            sqlite3_close(opened.db);
            opened.db = nullptr;
            knownDamage = opened.damage;
        }
    }
    std::optional<StoreRepair> repaired;
    if (knownDamage) {
        const std::string finding = *knownDamage;
        // The damaged store is never written again: it is moved aside whole, and a fresh store at
        // its path takes every row it can still give.
        const repair::SetAside aside =
            repair::setAside(file, runtime::utcFileStamp(runtime::SystemClock::shared()->now()));
        if (!aside.copy)
            return StoreError{"the history store is damaged (" + finding +
                              ") and could not be set aside: " + aside.error};
        auto fresh = openChecked(file);
        if (!fresh) return fresh.error();
        if (fresh->damage) {
            sqlite3_close(fresh->db);
            return StoreError{"a fresh history store could not be made: " + *fresh->damage};
        }
        const std::int64_t carried = repair::carryReadableRows(*aside.copy, fresh->db, columnNames());
        containerLogger().error("the history store was damaged (" + finding + "); set aside as " +
                                aside.copy->filename().string() + ", " + std::to_string(carried) +
                                " readable row(s) carried into a fresh store");
        repaired = StoreRepair{*aside.copy, carried, finding};
        opened = fresh.value();
    }
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        sqlite3_close(opened.db);
        return StoreError{std::string("the store vanished as it was opened: ") + std::strerror(errno)};
    }
    return OpenedStore{opened.db, std::move(repaired), static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace

runtime::Result<std::shared_ptr<HistoryStoreContainer>, StoreError> HistoryStoreContainer::open(
    const std::filesystem::path& file) {
    auto opened = openRepairing(file, std::nullopt);
    if (!opened) return opened.error();
    std::shared_ptr<HistoryStoreContainer> container(
        new HistoryStoreContainer(file, opened->db, opened->device, opened->inode));
    container->mark_ = container->markNow();
    if (opened->repair) {
        container->repair_ = std::move(opened->repair);
        container->repairCount_ = 1;
    }
    return container;
}

runtime::Result<runtime::Done, StoreError> HistoryStoreContainer::replaceDamaged(const std::string& finding) {
    const bool stillOurs = stillNamesItsFile();
    if (db_ != nullptr) {
        // Closing the last connection would checkpoint the log into the damaged file: the copy set
        // aside keeps the file as it was found, with its log beside it, from which the carry reads.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }
    auto opened = openRepairing(file_, stillOurs ? std::optional<std::string>(finding) : std::nullopt);
    if (!opened) return opened.error();
    db_ = opened->db;
    device_ = opened->device;
    inode_ = opened->inode;
    mark_ = markNow();
    if (opened->repair) {
        repair_ = std::move(opened->repair);
        ++repairCount_;
    }
    return runtime::Done{};
}

HistoryStoreContainer::~HistoryStoreContainer() { sqlite3_close(db_); }

HistoryStoreContainer::FileMark HistoryStoreContainer::markNow() const {
    struct stat info {};
    if (::stat(file_.c_str(), &info) != 0) return {};
    return {static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<std::string> HistoryStoreContainer::damageSinceLastSave() {
    const FileMark now = markNow();
    if (now == mark_) return std::nullopt;
    // Read from the file, not from this connection's cache of it.
    sqlite3_db_release_memory(db_);
    auto check = store::SqliteStatement::prepare(db_, "PRAGMA quick_check(1)");
    const int rc = check ? check->step() : sqlite3_extended_errcode(db_);
    if (rc == SQLITE_ROW && check->text(0) != "ok") return check->text(0);
    if (rc != SQLITE_ROW && repair::isDamage(rc | sqlite3_extended_errcode(db_))) return store::sqliteErrorMessage(db_);
    // Sound (or the check could not run for another reason, which the save itself then meets).
    if (rc == SQLITE_ROW) mark_ = now;
    return std::nullopt;
}

bool HistoryStoreContainer::stillNamesItsFile() const {
    struct stat now {};
    if (::stat(file_.c_str(), &now) != 0) return false;
    return static_cast<std::uint64_t>(now.st_dev) == device_ && static_cast<std::uint64_t>(now.st_ino) == inode_;
}

std::shared_ptr<HistoryEditingContext> HistoryStoreContainer::makeContext() {
    return std::make_shared<HistoryEditingContext>(shared_from_this());
}

HistoryEditingContext::HistoryEditingContext(std::shared_ptr<HistoryStoreContainer> container)
    : container_(std::move(container)) {}

std::vector<HistoryEditingContext::Value> HistoryEditingContext::values(const Transcription& row) {
    auto text = [](const std::optional<std::string>& v) -> Value { return v ? Value(*v) : Value(); };
    auto real = [](const std::optional<double>& v) -> Value { return v ? Value(*v) : Value(); };
    return {
        row.id ? Value(row.id->string()) : Value(),
        Value(row.text),
        text(row.enhancedText),
        Value(StoreTime::referenceSeconds(row.timestamp)),
        Value(row.duration),
        text(row.audioFileURL),
        text(row.transcriptionModelName),
        text(row.aiEnhancementModelName),
        text(row.promptName),
        real(row.transcriptionDuration),
        real(row.enhancementDuration),
        text(row.aiRequestSystemMessage),
        text(row.aiRequestUserMessage),
        text(row.dynamicContextComposed),
        text(row.finalDeliveredText),
        text(row.modeName),
        text(row.modeEmoji),
        text(row.transcriptionStatus),
    };
}

namespace {

// SQLite's account of the last failure on `db`, marked when it means the file is damaged.
StoreError errorOf(sqlite3* db) {
    StoreError error{store::sqliteErrorMessage(db)};
    error.damaged = repair::isDamage(sqlite3_extended_errcode(db));
    return error;
}

StoreError closedAfterDamage() {
    return StoreError{"the damaged history store was closed and no fresh store could be opened", false, true};
}

void bindValue(store::SqliteStatement& statement, int index,
               const std::variant<std::monostate, double, std::string>& value) {
    if (const auto* number = std::get_if<double>(&value))
        statement.bindDouble(index, *number);
    else if (const auto* text = std::get_if<std::string>(&value))
        statement.bindText(index, *text);
    else
        statement.bindNull(index);
}

Transcription rowFrom(const store::SqliteStatement& s) {
    // Column 0 is Z_PK; attributes follow in schema order.
    Transcription row;
    if (auto id = s.optionalText(1)) row.id = runtime::Uuid::parse(*id);
    row.text = s.text(2);
    row.enhancedText = s.optionalText(3);
    row.timestamp = StoreTime::fromReferenceSeconds(s.real(4));
    row.duration = s.real(5);
    row.audioFileURL = s.optionalText(6);
    row.transcriptionModelName = s.optionalText(7);
    row.aiEnhancementModelName = s.optionalText(8);
    row.promptName = s.optionalText(9);
    row.transcriptionDuration = s.optionalReal(10);
    row.enhancementDuration = s.optionalReal(11);
    row.aiRequestSystemMessage = s.optionalText(12);
    row.aiRequestUserMessage = s.optionalText(13);
    row.dynamicContextComposed = s.optionalText(14);
    row.finalDeliveredText = s.optionalText(15);
    row.modeName = s.optionalText(16);
    row.modeEmoji = s.optionalText(17);
    row.transcriptionStatus = s.optionalText(18);
    return row;
}

}  // namespace

TranscriptionRef HistoryEditingContext::insert(Transcription row) {
    auto object = std::make_shared<Transcription>(std::move(row));
    managed_.push_back({object, std::nullopt, {}});
    return object;
}

runtime::Result<TranscriptionList, StoreError> HistoryEditingContext::fetch(
    const std::string& where, const std::optional<std::string>& parameter) {
    sqlite3* db = container_->db_;
    if (db == nullptr) return closedAfterDamage();
    const std::string sql = "SELECT Z_PK, " + columnList() + " FROM ZTRANSCRIPTION " + where;
    auto statement = store::SqliteStatement::prepare(db, sql);
    if (!statement) return errorOf(db);
    if (parameter) statement->bindText(1, *parameter);
    TranscriptionList rows;
    int rc;
    while ((rc = statement->step()) == SQLITE_ROW) {
        const std::int64_t key = statement->int64(0);
        if (auto known = byKey_.find(key); known != byKey_.end()) {
            // The context's own object, with whatever it has not saved yet.
            rows.push_back(managed_[known->second].row);
            continue;
        }
        auto object = std::make_shared<Transcription>(rowFrom(*statement));
        byKey_[key] = managed_.size();
        managed_.push_back({object, key, values(*object)});
        rows.push_back(object);
    }
    if (rc != SQLITE_DONE) return errorOf(db);
    return rows;
}

runtime::Result<TranscriptionList, StoreError> HistoryEditingContext::fetchRowsWithAudioOldestFirst() {
    return fetch("WHERE ZAUDIOFILEURL IS NOT NULL ORDER BY ZTIMESTAMP ASC, Z_PK ASC", std::nullopt);
}

runtime::Result<TranscriptionList, StoreError> HistoryEditingContext::fetchRows(const runtime::Uuid& id) {
    return fetch("WHERE ZID = ?", id.string());
}

runtime::Result<std::int64_t, StoreError> HistoryEditingContext::countRows() {
    sqlite3* db = container_->db_;
    if (db == nullptr) return closedAfterDamage();
    auto statement = store::SqliteStatement::prepare(db, "SELECT COUNT(*) FROM ZTRANSCRIPTION");
    if (!statement) return errorOf(db);
    if (statement->step() != SQLITE_ROW) return errorOf(db);
    return statement->int64(0);
}

bool HistoryEditingContext::hasChanges() const {
    for (const Managed& managed : managed_) {
        if (!managed.key || values(*managed.row) != managed.saved) return true;
    }
    return false;
}

runtime::Result<runtime::Done, StoreError> HistoryEditingContext::save() {
    if (!hasChanges()) return runtime::Done{};
    sqlite3* db = container_->db_;
    if (db == nullptr) return closedAfterDamage();
    // A store damaged on disk while the application runs fails this save as damaged instead of
    // taking rows that no later read can give back.
    if (std::optional<std::string> damage = container_->damageSinceLastSave()) return StoreError{*damage, false, true};
    if (store::sqliteExecute(db, "BEGIN IMMEDIATE")) return errorOf(db);
    auto fail = [db]() -> runtime::Result<runtime::Done, StoreError> {
        StoreError error = errorOf(db);
        store::sqliteExecute(db, "ROLLBACK");
        return error;
    };

    std::string placeholders;
    for (std::size_t i = 0; i < kColumns.size(); ++i) placeholders += i == 0 ? "?" : ", ?";
    const std::string insertSql = "INSERT INTO ZTRANSCRIPTION (" + columnList() + ") VALUES (" + placeholders + ")";

    std::vector<std::pair<std::size_t, std::int64_t>> newKeys;
    std::vector<std::vector<Value>> current(managed_.size());
    for (std::size_t m = 0; m < managed_.size(); ++m) {
        Managed& managed = managed_[m];
        current[m] = values(*managed.row);
        if (!managed.key) {
            auto statement = store::SqliteStatement::prepare(db, insertSql);
            if (!statement) return fail();
            for (std::size_t i = 0; i < kColumns.size(); ++i)
                bindValue(*statement, static_cast<int>(i + 1), current[m][i]);
            if (statement->step() != SQLITE_DONE) return fail();
            newKeys.emplace_back(m, sqlite3_last_insert_rowid(db));
            continue;
        }
        // Only the attributes this context changed are written, so two writers that each changed a
        // different attribute of the same row do not undo each other.
        std::string assignments;
        std::vector<std::size_t> changed;
        for (std::size_t i = 0; i < kColumns.size(); ++i) {
            if (current[m][i] == managed.saved[i]) continue;
            assignments += std::string(changed.empty() ? "" : ", ") + kColumns[i].name + " = ?";
            changed.push_back(i);
        }
        if (changed.empty()) continue;
        auto statement =
            store::SqliteStatement::prepare(db, "UPDATE ZTRANSCRIPTION SET " + assignments + " WHERE Z_PK = ?");
        if (!statement) return fail();
        int index = 1;
        for (const std::size_t i : changed) bindValue(*statement, index++, current[m][i]);
        statement->bindInt64(index, *managed.key);
        if (statement->step() != SQLITE_DONE) return fail();
    }
    if (store::sqliteExecute(db, "COMMIT")) return fail();
    // The commit may have checkpointed the log into the file: this connection's own change.
    container_->noteSaved();

    for (const auto& [m, key] : newKeys) {
        managed_[m].key = key;
        byKey_[key] = m;
    }
    for (std::size_t m = 0; m < managed_.size(); ++m) managed_[m].saved = std::move(current[m]);
    return runtime::Done{};
}

}  // namespace orvel::history
