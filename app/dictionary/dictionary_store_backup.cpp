// Verified SQLite backups of the dictionary store, their pruning, and the write gate.
#include "app/dictionary/dictionary_store_backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <mutex>

#include "app/runtime/logger.h"
#include "app/runtime/private_file.h"
#include "app/runtime/utc_stamp.h"
#include "app/store/sqlite_statement.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

namespace fs = std::filesystem;

namespace {

// Makes a checked SQLite copy of a store file beside it, thins out the older copies, and keeps the
// file lock by which one process tells others that it has the store. A backup runs in a fixed
// order: copy, reopen and check, delete the copy on failure, and prune only after success. Pruning
// recognises backups by name alone, so the code that builds the name and the code that parses it
// must change together. The lock is one process-wide descriptor behind a mutex, and it lasts as
// long as that descriptor stays open. The write gate joins the two halves by passing the same
// store path to both.
const runtime::Logger& logger() {
    static const runtime::Logger instance(runtime::kSharedSubsystem, "DictionaryStoreBackup");
    return instance;
}

// Gives the extension without its dot: "dictionary.store" gives "store". The empty case is
// answered first because substr(1) on an empty string throws.
std::string extensionOf(const fs::path& storeURL) {
    std::string ext = storeURL.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

// A backup with its companions, as SQLite may leave them beside it.
void removeWithCompanions(const fs::path& backup) {
    for (const char* companion : {"", "-journal", "-wal", "-shm"}) {
        // The error is dropped on purpose: a companion that is missing or cannot be removed must
        // not keep the loop from trying the others.
        std::error_code ec;
        fs::remove(backup.string() + companion, ec);
    }
}

}  // namespace

std::string BackupError::text() const {
    switch (kind) {
        case Kind::sourceUnreadable: return "sourceUnreadable(code: " + std::to_string(code) + ")";
        case Kind::destinationUnreadable: return "destinationUnreadable(code: " + std::to_string(code) + ")";
        case Kind::copyFailed: return "copyFailed(code: " + std::to_string(code) + ")";
        case Kind::verificationFailed: return "verificationFailed(\"" + reason + "\")";
        case Kind::folderUnavailable: return reason;
    }
    // Each kind returns inside the switch; this line only gives a value for a kind outside the
    // enum.
    return reason;
}

fs::path DictionaryStoreBackup::backupURL(const fs::path& storeURL, runtime::WallTime now) {
    const std::string ext = extensionOf(storeURL);
    // isAutomaticBackupName parses this same pattern, so a change to the separators or the stamp
    // must be made there too, or pruning stops recognising new backups.
    return storeURL.parent_path() /
           (storeURL.stem().string() + ".backup-" + runtime::utcFileStamp(now) + (ext.empty() ? "" : "." + ext));
}

BackupResult DictionaryStoreBackup::backup(const fs::path& storeURL, runtime::WallTime now) {
    const fs::path folder = storeURL.parent_path();
    std::error_code ec;
    // An existing folder is no error here, so ec is set only when the folder really cannot be had.
    fs::create_directories(folder, ec);
    if (ec) return BackupError::folderUnavailable(ec.message());
    const fs::path destination = backupURL(storeURL, now);
    // A copy that failed (a full disk leaves an empty or partial file) is no backup: left in place it
    // would count as one and push a good one out.
    auto error = copyViaSQLiteBackupAPI(storeURL, destination);
    // The check runs only on a finished copy, so the error returned is that of the first step that
    // failed.
    if (!error) error = verifyReadable(destination);
    if (error) {
        removeWithCompanions(destination);
        return *error;
    }
    // Pruning comes last so that a failed attempt costs no older backup. The new file already
    // counts: with 30 kept and 30 present before, there are now 31 and the oldest goes.
    pruneAutomaticBackups(storeURL, folder, kKeptBackups);
    return destination;
}

// Copies the whole database through two connections and returns no value on success. Every exit
// closes both handles: SQLite usually hands out a handle even when opening fails, and closing a
// null one does nothing.
std::optional<BackupError> DictionaryStoreBackup::copyViaSQLiteBackupAPI(const fs::path& from, const fs::path& to) {
    sqlite3* source = nullptr;
    sqlite3* destination = nullptr;
    auto closeBoth = [&] {
        sqlite3_close(destination);
        sqlite3_close(source);
    };
    // Opened without the create flag, so a missing store is reported as an error and not replaced
    // by a new empty database.
    int rc = sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK) {
        closeBoth();
        return BackupError::sourceUnreadable(rc);
    }
    // Like the store, a backup is readable by the user only.
    runtime::PrivateFile::createIfMissing(to);
    rc = sqlite3_open_v2(to.c_str(), &destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        closeBoth();
        return BackupError::destinationUnreadable(rc);
    }
    // Lets a step wait up to 2000 ms for a lock another connection holds before it gives up as
    // busy.
    sqlite3_busy_timeout(source, kBusyTimeoutMilliseconds);
    sqlite3_busy_timeout(destination, kBusyTimeoutMilliseconds);
    sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
    if (!backup) {
        // A failed init leaves its error code on the destination connection, so it must be read
        // before closeBoth.
        const int code = destination ? sqlite3_errcode(destination) : 1;
        closeBoth();
        return BackupError::copyFailed(code);
    }
    // -1 asks for all remaining pages in one call, so only SQLITE_DONE means a complete copy; a
    // busy or locked result counts as failure and is not retried here.
    const int step = sqlite3_backup_step(backup, -1);
    // Must come before closeBoth: sqlite3_close refuses a connection that still has an unfinished
    // backup.
    sqlite3_backup_finish(backup);
    if (step != SQLITE_DONE) {
        closeBoth();
        return BackupError::copyFailed(step);
    }
    // Rollback-journal mode, so the copy is one file with no companions.
    sqlite3_exec(destination, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
    closeBoth();
    return std::nullopt;
}

// Opens the copy afresh and returns no value when it passes. The integrity check comes first and
// the table count only if that found nothing wrong.
std::optional<BackupError> DictionaryStoreBackup::verifyReadable(const fs::path& backupFile) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(backupFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc != SQLITE_OK || !db) {
        sqlite3_close(db);
        return BackupError::verificationFailed("could not reopen backup for verification");
    }
    std::optional<BackupError> result;
    {
        // The enclosing block ends the statement's lifetime before sqlite3_close, which refuses a
        // connection with open statements.
        auto check = store::SqliteStatement::prepare(db, "PRAGMA integrity_check;");
        if (!check) {
            result = BackupError::verificationFailed("integrity_check did not prepare");
        } else if (check->step() != SQLITE_ROW || check->isNull(0)) {
            result = BackupError::verificationFailed("integrity_check produced no row");
        } else if (const std::string answer = check->text(0); text::toLower(answer) != "ok") {
            // A sound database answers with the single row "ok"; otherwise the rows describe
            // problems, and the first of them becomes the reason.
            result = BackupError::verificationFailed(answer);
        }
    }
    // An empty file passes the check as an empty database: a copy of the store holds its tables.
    if (!result) {
        auto tables = store::SqliteStatement::prepare(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';");
        if (!tables || tables->step() != SQLITE_ROW || tables->int64(0) == 0)
            result = BackupError::verificationFailed("the backup holds no tables");
    }
    sqlite3_close(db);
    return result;
}

// Accepts only stem, ".backup-", digit groups of 8, 6 and 3, and the extension.
// "dictionary.backup-20261216-041530-123.store" passes, while a hand-made
// "dictionary.backup-before-import.store" splits into two pieces and fails, so pruning leaves it
// alone.
bool DictionaryStoreBackup::isAutomaticBackupName(const std::string& name, const std::string& stem,
                                                  const std::string& ext) {
    const std::string prefix = stem + ".backup-";
    const std::string suffix = "." + ext;
    // Guarantees at least one character between prefix and suffix; without it the unsigned
    // subtraction below could wrap on a short name.
    if (name.size() <= prefix.size() + suffix.size()) return false;
    if (!text::startsWith(name, prefix) || !text::endsWith(name, suffix)) return false;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const auto pieces = text::split(middle, "-");
    if (pieces.size() != 3 || pieces[0].size() != 8 || pieces[1].size() != 6 || pieces[2].size() != 3) return false;
    for (const auto& piece : pieces)
        if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return true;
}

std::vector<fs::path> DictionaryStoreBackup::automaticBackups(const fs::path& storeURL) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::string stem = storeURL.stem().string(), ext = extensionOf(storeURL);
    // A folder that cannot be read ends the loop through ec instead of throwing, and the names
    // found so far are used.
    for (fs::directory_iterator it(storeURL.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (isAutomaticBackupName(name, stem, ext)) names.push_back(name);
    }
    // The stamp has a fixed width and runs from year to millisecond, so name order is age order.
    // Pruning relies on this to find the oldest at the front.
    std::sort(names.begin(), names.end());
    std::vector<fs::path> paths;
    for (const auto& name : names) paths.push_back(storeURL.parent_path() / name);
    return paths;
}

// Returns the paths it removed. The scan joins the chosen folder with the store's file name, so
// another folder can be pruned by the same stem and extension.
std::vector<fs::path> DictionaryStoreBackup::pruneAutomaticBackups(const fs::path& storeURL,
                                                                   std::optional<fs::path> folderOrNone, int keeping) {
    const fs::path folder = folderOrNone.value_or(storeURL.parent_path());
    std::vector<fs::path> backups;
    std::vector<fs::path> removed;
    // An empty file under a backup's name (a copy a full disk cut short in an earlier build) is
    // removed and never counted.
    for (auto& backup : automaticBackups(folder / storeURL.filename())) {
        std::error_code ec;
        // A file whose size cannot be read is not taken for empty; it is kept in the count like a
        // normal backup.
        if (fs::file_size(backup, ec) == 0 && !ec) {
            removeWithCompanions(backup);
            removed.push_back(std::move(backup));
        } else {
            backups.push_back(std::move(backup));
        }
    }
    // Signed on purpose: with fewer backups than the limit the result is negative and the loop
    // does not run. 32 backups with 30 kept give 2, so indices 0 and 1, the oldest, go. A negative
    // limit counts as 0.
    const long excess = static_cast<long>(backups.size()) - std::max(keeping, 0);
    for (long i = 0; i < excess; ++i) {
        const std::string name = backups[static_cast<std::size_t>(i)].filename().string();
        for (const std::string& candidate : {name, name + "-shm", name + "-wal"}) {
            const fs::path file = folder / candidate;
            std::error_code ec;
            if (!fs::exists(file, ec)) continue;
            if (fs::remove(file, ec) && !ec)
                removed.push_back(file);
            else
                logger().error("could not prune " + candidate + ": " + ec.message());
        }
    }
    return removed;
}

// --- The instance lock ------------------------------------------------------------------------------

namespace {
// The lock this process holds. The mutex guards both other fields; fd is -1 and path is empty when
// nothing is held.
struct HeldLock {
    std::mutex mutex;
    int fd = -1;
    fs::path path;
};
HeldLock& heldLock() {
    static HeldLock lock;
    return lock;
}
}  // namespace

fs::path ApplicationInstanceLock::lockURL(const fs::path& storeURL) { return storeURL.parent_path() / kFileName; }

bool ApplicationInstanceLock::hold(const fs::path& storeURL) { return tryHold(storeURL).kind == Hold::Kind::held; }

ApplicationInstanceLock::Hold ApplicationInstanceLock::tryHold(const fs::path& storeURL) {
    HeldLock& held = heldLock();
    std::lock_guard<std::mutex> guard(held.mutex);
    const fs::path path = lockURL(storeURL);
    // A repeated call must stop here: a second open of the same file has its own flock, which
    // would conflict with ours and look like another process.
    if (held.fd >= 0 && held.path == path) return {Hold::Kind::held, {}};
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // O_CLOEXEC keeps a started program from inheriting the descriptor, which would hold the lock
    // beyond this process's end. If the folder could not be created above, the failure shows up
    // here.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {Hold::Kind::cannotOpen, std::strerror(errno)};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return {Hold::Kind::heldByAnotherProcess, {}};
        return {Hold::Kind::cannotOpen, std::strerror(error)};
    }
    // The former lock is given up only once the new one is held, so a failed move to another store
    // keeps the old lock.
    if (held.fd >= 0) ::close(held.fd);
    held.fd = fd;
    held.path = path;
    return {Hold::Kind::held, {}};
}

void ApplicationInstanceLock::release() {
    HeldLock& held = heldLock();
    std::lock_guard<std::mutex> guard(held.mutex);
    if (held.fd >= 0) ::close(held.fd);  // closing the descriptor drops the lock
    held.fd = -1;
    held.path.clear();
}

namespace {

// Whether the kernel's lock table lists an exclusive flock on the file by another process. Reading
// the table takes no lock, so a probe never makes the application's own take of the lock fail.
// None when the table cannot be read.
std::optional<bool> lockTableShowsAnotherHolder(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;  // no lock file: no application has run here
    std::ifstream table("/proc/locks");
    if (!table) return std::nullopt;
    char device[32];
    // Builds the table's file key: hexadecimal major and minor device numbers of at least two
    // digits, then the decimal inode. Major 254, minor 0 and inode 10953887 give "fe:00:10953887".
    std::snprintf(device, sizeof device, "%02x:%02x:", ::major(info.st_dev), ::minor(info.st_dev));
    const std::string file = device + std::to_string(info.st_ino);
    const std::string self = std::to_string(::getpid());
    std::string line;
    while (std::getline(table, line)) {
        // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:10953887 0 EOF"; waiters are listed as "1: -> FLOCK ...".
        std::istringstream fields(line);
        std::string number, kind, advisory, mode, pid, where;
        // On a waiter's line "->" lands in kind, so the comparison below passes it over.
        if (!(fields >> number >> kind >> advisory >> mode >> pid >> where)) continue;
        if (kind == "FLOCK" && mode == "WRITE" && where == file && pid != self) return true;
    }
    return false;
}

}  // namespace

bool ApplicationInstanceLock::isHeldByAnotherProcess(const fs::path& storeURL) {
    const fs::path path = lockURL(storeURL);
    {
        HeldLock& held = heldLock();
        std::lock_guard<std::mutex> guard(held.mutex);
        // Answered before any probe, since a shared lock on a new descriptor would conflict with
        // our own exclusive one.
        if (held.fd >= 0 && held.path == path) return false;  // ours
    }
    if (const auto listed = lockTableShowsAnotherHolder(path)) return *listed;
    // Without the lock table, probe by taking a shared lock for a moment.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // no lock file: no application has run here
    // A shared request conflicts only with an exclusive holder, so several probes do not report
    // each other.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool LiveDictionaryWriteGate::isMainAppRunning() const {
    return ApplicationInstanceLock::isHeldByAnotherProcess(storeURL_);
}

BackupResult LiveDictionaryWriteGate::backupBeforeWrite() {
    // Without a clock the system time stamps the file name; a given clock makes the name
    // predictable.
    return DictionaryStoreBackup::backup(storeURL_, clock_ ? clock_->now() : std::chrono::system_clock::now());
}

}  // namespace orvel::dictionary
