// Reading a store without writing beside it. A shared read of a write-ahead-logged file needs its
// "-shm", which a full disk or a read-only folder refuses; the file as it stands on disk needs none.
#pragma once

#include <sqlite3.h>

#include <filesystem>

namespace orvel::store {

// Opens `file` read-only in SQLite's immutable form: no "-shm", no locks, and what only the log
// holds is not seen. For a short read, or a copy taken at once: a writer may change the file later.
// SQLite's code; `*db` is set either way and is the caller's to close.
int openAsOnDisk(const std::filesystem::path& file, sqlite3** db);

}  // namespace orvel::store
