// The history store file "default.store": an SQLite database whose table ZTRANSCRIPTION holds one
// record per Transcription in the "Z"-column layout the raw reader queries. A container is one
// read-write connection; an editing context collects inserts and changes and saves them in one
// transaction. Several containers (one per writer) may work on the same file at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/history/transcription.h"
#include "app/runtime/result.h"

struct sqlite3;

namespace orvel::history {

struct StoreError {
    std::string description;
    bool newerSchema = false;  // a store a newer build wrote: left untouched
    bool damaged = false;      // SQLite found the file damaged (SQLITE_CORRUPT, SQLITE_NOTADB)
};

// A damaged store found at open or by a save, set aside whole and replaced by a fresh store holding
// the rows it could still give.
struct StoreRepair {
    std::filesystem::path damagedCopy;
    std::int64_t rowsCarried = 0;
    std::string finding;  // SQLite's account of the damage, for the log
};

class HistoryEditingContext;
using TranscriptionRef = std::shared_ptr<Transcription>;
using TranscriptionList = std::vector<TranscriptionRef>;

class HistoryStoreContainer : public std::enable_shared_from_this<HistoryStoreContainer> {
public:
    // Opens (creating when missing, readable by the user only) and brings the table up to the
    // current layout: older column names are taken over, missing columns added. A store whose
    // integrity check fails is set aside whole and a fresh one takes its readable rows; a store a
    // newer build wrote (user_version above ours) is refused and never written.
    static runtime::Result<std::shared_ptr<HistoryStoreContainer>, StoreError> open(const std::filesystem::path& file);
    ~HistoryStoreContainer();
    HistoryStoreContainer(const HistoryStoreContainer&) = delete;
    HistoryStoreContainer& operator=(const HistoryStoreContainer&) = delete;

    std::shared_ptr<HistoryEditingContext> makeContext();
    const std::filesystem::path& file() const { return file_; }
    // Whether the store's path still names the file this connection opened (its device and inode):
    // a data folder removed or replaced under the running application leaves the connection
    // writing into a file no one will read again.
    bool stillNamesItsFile() const;
    // The latest repair: set when this open, or a save since, found the store damaged and replaced it.
    const std::optional<StoreRepair>& repair() const { return repair_; }
    // How many repairs this container made; a writer tells each one once.
    std::uint64_t repairCount() const { return repairCount_; }
    // A save met damage while the application runs: the connection is closed without writing the
    // damaged file again, the store is set aside with its log and replaced by a fresh store holding
    // its readable rows, as an open would. Every context of this container goes on in the fresh
    // store. When the path no longer names this connection's file (another process already set it
    // aside), the store at the path is opened instead.
    runtime::Result<runtime::Done, StoreError> replaceDamaged(const std::string& finding);

private:
    friend class HistoryEditingContext;
    // The store file's size and change time as this connection last left it.
    struct FileMark {
        std::int64_t size = -1;
        std::int64_t changedNanoseconds = 0;
        bool operator==(const FileMark&) const = default;
    };
    FileMark markNow() const;
    // What a quick check finds when the file changed since this connection last wrote it (another
    // program, a failing disk); none when it is unchanged or sound. Only a changed file is checked,
    // so a save pays for the check only when someone else touched the file.
    std::optional<std::string> damageSinceLastSave();
    void noteSaved() { mark_ = markNow(); }
    HistoryStoreContainer(std::filesystem::path file, sqlite3* db, std::uint64_t device, std::uint64_t inode)
        : file_(std::move(file)), db_(db), device_(device), inode_(inode) {}
    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::optional<StoreRepair> repair_;
    std::uint64_t repairCount_ = 0;
    FileMark mark_;
};

class HistoryEditingContext {
public:
    explicit HistoryEditingContext(std::shared_ptr<HistoryStoreContainer> container);

    // The row is filed by the next successful save; the returned object is the context's own.
    TranscriptionRef insert(Transcription row);
    // Rows whose audioFileURL is present, timestamp ascending (row key breaks ties).
    runtime::Result<TranscriptionList, StoreError> fetchRowsWithAudioOldestFirst();
    runtime::Result<TranscriptionList, StoreError> fetchRows(const runtime::Uuid& id);
    runtime::Result<std::int64_t, StoreError> countRows();
    // Writes every insert and every changed attribute of fetched rows in one transaction. On failure
    // nothing is written and the changes stay pending in the context.
    runtime::Result<runtime::Done, StoreError> save();
    bool hasChanges() const;

private:
    using Value = std::variant<std::monostate, double, std::string>;
    struct Managed {
        TranscriptionRef row;
        std::optional<std::int64_t> key;  // Z_PK once stored
        std::vector<Value> saved;         // attribute values as last stored
    };
    static std::vector<Value> values(const Transcription& row);
    runtime::Result<TranscriptionList, StoreError> fetch(const std::string& where,
                                                         const std::optional<std::string>& parameter);

    std::shared_ptr<HistoryStoreContainer> container_;
    std::vector<Managed> managed_;
    std::map<std::int64_t, std::size_t> byKey_;
};

}  // namespace orvel::history
