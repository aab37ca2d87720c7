// The dictionary store: one SQLite file ("dictionary.store" in the data folder) holding the vocabulary
// words and rewrite rules. Every opener (page model, bias source, command) makes its own connection;
// what another connection saved is seen at the next fetch. Writes are single statements or one
// transaction, so a failed write leaves the file as it was.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dictionary/dictionary_records.h"
#include "app/runtime/result.h"

struct sqlite3;

namespace orvel::dictionary {

using runtime::Done;

struct StoreError {
    int code = 0;         // SQLite result code (0 when the failure is not SQLite's)
    std::string message;  // SQLite's own words
    std::string description() const { return message; }
    bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreResult = runtime::Result<T, StoreError>;

struct DictionaryStoreLocation {
    static constexpr const char* kFileName = "dictionary.store";
    static constexpr const char* kConfigurationName = "dictionary";
    // Schema 1.0.0, recorded in the file's user_version.
    static constexpr int kSchemaVersion = 1;
    // "dictionary.store" in the data folder the caller hands in.
    static std::filesystem::path storeURL(const std::filesystem::path& dataFolder);
};

class DictionaryStore {
public:
    // Opens the file, creating it with the schema when missing or empty. A file that is not an SQLite
    // database or whose tables do not fit the schema fails to open.
    static StoreResult<std::unique_ptr<DictionaryStore>> open(const std::filesystem::path& file);
    // The file for reading only, never creating or changing anything beside it: as a reader of the
    // shared file when its "-shm" can be had, else (a full disk, a read-only folder) a copy in memory of
    // the file as it stands. Every write on the store fails (SQLITE_READONLY). A file without tables
    // reads as an empty dictionary.
    static StoreResult<std::unique_ptr<DictionaryStore>> openForReading(const std::filesystem::path& file);
    // A store kept in memory only (the page's fallback when the file cannot be opened).
    static StoreResult<std::unique_ptr<DictionaryStore>> openInMemory();
    ~DictionaryStore();
    DictionaryStore(const DictionaryStore&) = delete;
    DictionaryStore& operator=(const DictionaryStore&) = delete;

    const std::optional<std::filesystem::path>& file() const { return file_; }
    // True for a store from openForReading.
    bool isReadOnly() const { return readOnly_; }

    // Every record in stored order (row key ascending).
    StoreResult<std::vector<VocabularyWord>> fetchWords() const;
    StoreResult<std::vector<WordReplacement>> fetchRules() const;

    // Inserts and sets the record's id.
    StoreResult<Done> insert(VocabularyWord& word);
    StoreResult<Done> insert(WordReplacement& rule);
    // Writes every attribute of a stored record.
    StoreResult<Done> update(const VocabularyWord& word);
    StoreResult<Done> update(const WordReplacement& rule);
    StoreResult<Done> remove(const VocabularyWord& word);
    StoreResult<Done> remove(const WordReplacement& rule);
    // Every word and rule replaced by the given ones in one transaction: all of them are stored and
    // the previous rows gone, or nothing changes. Sets the new records' ids.
    StoreResult<Done> replaceAll(std::vector<VocabularyWord>& words, std::vector<WordReplacement>& rules);
    // All of the rules' triggers in one transaction: every one is written, or none.
    StoreResult<Done> updateTriggers(const std::vector<std::pair<std::int64_t, std::string>>& triggers);

private:
    DictionaryStore(sqlite3* db, std::optional<std::filesystem::path> file) : db_(db), file_(std::move(file)) {}
    static StoreResult<std::unique_ptr<DictionaryStore>> prepare(sqlite3* db, std::optional<std::filesystem::path> file,
                                                                 bool createSchema = true);
    static StoreResult<std::unique_ptr<DictionaryStore>> readOnly(StoreResult<std::unique_ptr<DictionaryStore>> opened);
    StoreError lastError(int code) const;

    sqlite3* db_ = nullptr;
    std::optional<std::filesystem::path> file_;
    bool readOnly_ = false;
};

}  // namespace orvel::dictionary
