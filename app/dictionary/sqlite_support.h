// A prepared SQLite statement that finalises itself, and time stamps stored as Unix seconds.
// Private to the dictionary store and its backup.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/runtime/clock.h"

namespace orvel::dictionary {

class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql) {
        result_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    }
    ~SqliteStatement() { sqlite3_finalize(statement_); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool prepared() const { return result_ == SQLITE_OK && statement_ != nullptr; }
    int prepareResult() const { return result_; }
    // Values always go in as bound parameters, never as SQL text.
    void bind(int index, std::string_view text) {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bind(int index, double value) { sqlite3_bind_double(statement_, index, value); }
    int step() { return sqlite3_step(statement_); }
    // Ready for the next row of a batch: the same statement, its parameters cleared.
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    std::int64_t int64(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    std::string text(int column) const {
        const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                     : std::string();
    }

private:
    sqlite3_stmt* statement_ = nullptr;
    int result_ = SQLITE_ERROR;
};

inline double unixSeconds(WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}
inline WallTime wallTimeFromUnixSeconds(double seconds) {
    return WallTime{} + std::chrono::duration_cast<WallTime::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace orvel::dictionary
