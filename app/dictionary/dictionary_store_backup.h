// The verified backup before every dictionary write, and the write gate every writer passes first.
// A backup is a self-contained SQLite copy made with the online-backup interface, checked with
// "PRAGMA integrity_check;" and for its tables, named after the store with a UTC stamp
// (dictionary.backup-YYYYMMDD-hhmmss-mmm.store); only the 30 newest are kept. A backup that failed is
// removed at once and an empty one at the next pruning, so neither ever pushes a good one out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/result.h"

namespace orvel::dictionary {

struct BackupError {
    enum class Kind { sourceUnreadable, destinationUnreadable, copyFailed, verificationFailed, folderUnavailable };
    Kind kind;
    std::int32_t code = 0;  // SQLite result code of the three code cases
    std::string reason;     // verificationFailed: what the check said; folderUnavailable: the system's words

    static BackupError sourceUnreadable(std::int32_t code) { return {Kind::sourceUnreadable, code, {}}; }
    static BackupError destinationUnreadable(std::int32_t code) { return {Kind::destinationUnreadable, code, {}}; }
    static BackupError copyFailed(std::int32_t code) { return {Kind::copyFailed, code, {}}; }
    static BackupError verificationFailed(std::string reason) {
        return {Kind::verificationFailed, 0, std::move(reason)};
    }
    static BackupError folderUnavailable(std::string description) {
        return {Kind::folderUnavailable, 0, std::move(description)};
    }
    // sourceUnreadable(code: 14), verificationFailed("integrity_check produced no row"); a folder
    // failure shows the system's own description.
    std::string text() const;
    bool operator==(const BackupError&) const = default;
};

using BackupResult = runtime::Result<std::filesystem::path, BackupError>;

struct DictionaryStoreBackup {
    static constexpr int kKeptBackups = 30;
    static constexpr int kBusyTimeoutMilliseconds = 2000;

    // Copies, verifies and prunes; answers the new backup's path.
    static BackupResult backup(const std::filesystem::path& storeURL, runtime::WallTime now);
    // "dictionary.backup-20261216-041530-123.store" for "dictionary.store".
    static std::filesystem::path backupURL(const std::filesystem::path& storeURL, runtime::WallTime now);
    static bool isAutomaticBackupName(const std::string& name, const std::string& stem, const std::string& ext);
    // Removes empty automatic backups, then all but the `keeping` newest (with their -shm and -wal
    // files); never fails.
    static std::vector<std::filesystem::path> pruneAutomaticBackups(const std::filesystem::path& storeURL,
                                                                    std::optional<std::filesystem::path> folder,
                                                                    int keeping);
    // Automatic backups of the store, oldest first.
    static std::vector<std::filesystem::path> automaticBackups(const std::filesystem::path& storeURL);

    static std::optional<BackupError> copyViaSQLiteBackupAPI(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);
    static std::optional<BackupError> verifyReadable(const std::filesystem::path& backup);
};

// What every dictionary writer asks before it writes: is the running application holding the store,
// and the verified backup. A writer writes only when the first is false and the second succeeds.
class DictionaryWriteGate {
public:
    virtual ~DictionaryWriteGate() = default;
    virtual bool isMainAppRunning() const = 0;
    virtual BackupResult backupBeforeWrite() = 0;
};

// The running application holds an exclusive flock on "com.orvelapp.orvel.lock" beside the store for
// its whole life; the kernel drops it when the process ends, however it ends, so a crash never blocks
// dictionary writes for good. Another process sees the lock held and does not write.
class ApplicationInstanceLock {
public:
    static constexpr const char* kFileName = "com.orvelapp.orvel.lock";
    static std::filesystem::path lockURL(const std::filesystem::path& storeURL);

    // Takes the lock for this process (kept until release or exit). False when another process holds it.
    static bool hold(const std::filesystem::path& storeURL);
    // The same, saying why it was not taken: another process holds it, or the lock file cannot be
    // opened at all (a read-only or foreign-owned folder: `failure` holds the system's words).
    struct Hold {
        enum class Kind { held, heldByAnotherProcess, cannotOpen };
        Kind kind;
        std::string failure;
    };
    static Hold tryHold(const std::filesystem::path& storeURL);
    static void release();
    // Whether a process other than this one holds the lock.
    static bool isHeldByAnotherProcess(const std::filesystem::path& storeURL);
};

class LiveDictionaryWriteGate final : public DictionaryWriteGate {
public:
    explicit LiveDictionaryWriteGate(std::filesystem::path storeURL, const runtime::Clock* clock = nullptr)
        : storeURL_(std::move(storeURL)), clock_(clock) {}
    bool isMainAppRunning() const override;
    BackupResult backupBeforeWrite() override;
    const std::filesystem::path& storeURL() const { return storeURL_; }

private:
    std::filesystem::path storeURL_;
    const runtime::Clock* clock_;
};

}  // namespace orvel::dictionary
