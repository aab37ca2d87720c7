// A damaged history store: how it is recognised, set aside whole under a dated name, and how the
// rows it can still give are carried into a fresh store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace orvel::history::repair {

// Whether an SQLite result code means the file is damaged (not merely busy, full or unwritable).
bool isDamage(int code);

// None when the store is sound; else what the check found (its first finding, or SQLite's error).
// `failure` receives SQLite's message when the check itself could not run for another reason.
std::optional<std::string> integrityFinding(sqlite3* db, std::optional<std::string>& failure);

// Renames the store and its "-wal" and "-shm" files to "<name>.damaged-<stamp>" (the side files
// keep their suffix, so the copy still opens with its log); the new path of the store, or the error.
struct SetAside {
    std::optional<std::filesystem::path> copy;
    std::string error;
};
SetAside setAside(const std::filesystem::path& store, const std::string& stamp);

// Copies every whole row the damaged copy still yields (a key, an id, a date, and text or a
// recording), with its key, into `fresh`'s ZTRANSCRIPTION; `columns` are the current attribute
// columns. Answers how many rows were carried.
std::int64_t carryReadableRows(const std::filesystem::path& damagedCopy, sqlite3* fresh,
                               const std::vector<std::string>& columns);

}  // namespace orvel::history::repair
