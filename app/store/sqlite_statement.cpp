/*
 * Wraps one sqlite3_stmt from preparation to finalising. A statement comes from prepare, takes its
 * parameters by index from 1, is stepped row by row, and its columns are read by index from 0
 * while the row stands; reset makes it ready to step again and leaves the bindings in place.
 * Moving hands the handle on, so one object finalises it.
 */
#include "app/store/sqlite_statement.h"

namespace orvel::store {

std::optional<SqliteStatement> SqliteStatement::prepare(sqlite3* db, std::string_view sql, int* result) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (result != nullptr) *result = rc;
    // Empty SQL or a lone comment gives SQLITE_OK with no statement, so `result` can report
    // success while the return value is none. Finalising null does nothing.
    if (rc != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    return SqliteStatement(statement);
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
    if (this != &other) {
        // The statement held so far is finalised first or it would leak; the self-assignment test
        // keeps it from being finalised and then used.
        sqlite3_finalize(statement_);
        statement_ = other.statement_;
        other.statement_ = nullptr;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bindText(int index, std::string_view text) {
    sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void SqliteStatement::bindDouble(int index, double value) { sqlite3_bind_double(statement_, index, value); }
void SqliteStatement::bindInt64(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
void SqliteStatement::bindNull(int index) { sqlite3_bind_null(statement_, index); }

int SqliteStatement::step() { return sqlite3_step(statement_); }
int SqliteStatement::reset() { return sqlite3_reset(statement_); }
void SqliteStatement::clearBindings() { sqlite3_clear_bindings(statement_); }

bool SqliteStatement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
std::int64_t SqliteStatement::int64(int column) const { return sqlite3_column_int64(statement_, column); }
double SqliteStatement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::string SqliteStatement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    if (bytes == nullptr) return {};
    // The length is asked after the text, so it counts the bytes of the converted text and keeps
    // any embedded NUL.
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::optional<std::string> SqliteStatement::optionalText(int column) const {
    if (isNull(column)) return std::nullopt;
    return text(column);
}

std::optional<double> SqliteStatement::optionalReal(int column) const {
    if (isNull(column)) return std::nullopt;
    return real(column);
}

std::optional<std::string> sqliteExecute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    std::string text = message != nullptr ? message : sqliteErrorMessage(db);
    // Freed only after the copy into `text`; null is allowed here.
    sqlite3_free(message);
    return text;
}

std::string sqliteErrorMessage(sqlite3* db) {
    const char* message = db != nullptr ? sqlite3_errmsg(db) : nullptr;
    return message != nullptr ? message : "unknown SQLite error";
}

}  // namespace orvel::store
