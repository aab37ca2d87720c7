// A prepared SQLite statement that finalises itself, with typed binds and column reads. The history
// store, its raw reader and the dictionary store use it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvel::store {

// How long a connection to the store waits for a lock another holds (a writer's short transaction,
// the last reader's checkpoint as it closes) before a call fails.
inline constexpr int kStoreBusyTimeoutMilliseconds = 5000;

class SqliteStatement {
public:
    // None when preparation fails; the connection's error message then says why, and `result` (when
    // given) receives SQLite's code for the preparation.
    static std::optional<SqliteStatement> prepare(sqlite3* db, std::string_view sql, int* result = nullptr);

    SqliteStatement(SqliteStatement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    // Texts are bound as transient copies; every value goes in as a bound parameter, never as SQL.
    void bindText(int index, std::string_view text);
    void bindDouble(int index, double value);
    void bindInt64(int index, std::int64_t value);
    void bindNull(int index);

    int step();
    int reset();
    // Every parameter back to NULL, for a batch that reuses the statement.
    void clearBindings();

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;       // NULL reads as 0
    std::string text(int column) const;  // NULL reads as ""
    std::optional<std::string> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;

private:
    explicit SqliteStatement(sqlite3_stmt* statement) : statement_(statement) {}
    sqlite3_stmt* statement_ = nullptr;
};

// Runs SQL without results; the error message on failure.
std::optional<std::string> sqliteExecute(sqlite3* db, const char* sql);
std::string sqliteErrorMessage(sqlite3* db);

}  // namespace orvel::store
