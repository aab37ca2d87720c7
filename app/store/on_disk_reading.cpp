#include "app/store/on_disk_reading.h"

#include <string>

#include "app/store/file_url.h"

namespace orvel::store {

int openAsOnDisk(const std::filesystem::path& file, sqlite3** db) {
    // As a URI, its path percent-encoded, so a folder name holding "?", "#" or "%" stays a name.
    const std::string uri = FileURL::absoluteString(std::filesystem::absolute(file)) + "?immutable=1";
    return sqlite3_open_v2(uri.c_str(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
}

}  // namespace orvel::store
