// A second connection to an SQLite file, as another program on the machine would open it: a test
// changes or checks a store's file this way while the store keeps its own connection.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace orvel::testsupport {

// Runs `sql` on the file and closes it again; SQLite's result code.
inline int execOnFile(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return code;
}

// The first column of the first row `sql` gives, or the SQLite error message.
inline std::string firstValueOnFile(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string value;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        } else {
            value = sqlite3_errmsg(db);
        }
        sqlite3_finalize(statement);
    } else {
        value = sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return value;
}

// The number of dictations a History store file holds, read as another program would; -1 when the
// file cannot be read.
inline int historyRowCount(const std::filesystem::path& store) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM ZTRANSCRIPTION", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return count;
}

}  // namespace orvel::testsupport
