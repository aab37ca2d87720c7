// Verified backups and the write gate, on real SQLite files and a real second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "app/dictionary/dictionary_page_model.h"
#include "app/dictionary/rewrite_trigger_normal_form.h"
#include "app/dictionary/tests/dictionary_test_support.h"
#include "app/runtime/clock.h"
#include "testsupport/small_disk.h"

namespace orvel::dictionary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeWriteGate;
using testing::openStore;
using testing::scratchFolder;

std::string integrityOf(const fs::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* check = nullptr;
    std::string answer = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check;", -1, &check, nullptr) == SQLITE_OK &&
        sqlite3_step(check) == SQLITE_ROW)
        answer = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
    // The column text belongs to the statement, so it has to be copied into answer before this
    // call.
    sqlite3_finalize(check);
    sqlite3_close(db);
    return answer;
}

// A second process that holds the application lock until it is killed.
struct LockHolder {
    // Stays -1 while there is no child to kill.
    pid_t pid = -1;
    // Returns only after the child has reported on the pipe, so a test can rely on the lock being
    // taken from the next line on. The child never leaves this constructor; if it did, it would
    // run the rest of the test a second time.
    explicit LockHolder(const fs::path& storeURL) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            const int fd = open(ApplicationInstanceLock::lockURL(storeURL).c_str(), O_RDWR | O_CREAT, 0600);
            const char ok = (fd >= 0 && flock(fd, LOCK_EX) == 0) ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            // The lock lasts as long as the descriptor is open, so the child sleeps here with fd
            // open until it is killed.
            for (;;) pause();
        }
        // The parent gives up its own write end first. If the child dies before it writes, the
        // read then sees the end of the pipe and fails, where otherwise it would wait forever.
        close(ready[1]);
        char ok = 0;
        EXPECT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, '1');
        close(ready[0]);
    }
    void crash() {
        // Covers a failed fork and a second call from the destructor. It matters because kill(-1,
        // ...) would signal every process this user may signal.
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        // Waiting makes sure that the child is gone, and its lock with it, before the test goes
        // on.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~LockHolder() { crash(); }
};

// Each add goes through the gate, which makes a backup before the write. Thirty-one adds therefore
// make one backup more than the 30 that are kept, and the last add has to prune exactly the first.
TEST(DictionaryStoreBackupTest, ThirtyOneWritesLeaveTheThirtyNewestVerifiedBackups) {
    const fs::path folder = scratchFolder();
    const fs::path storeURL = folder / "dictionary.store";
    auto store = openStore(storeURL);
    runtime::ManualClock clock;
    LiveDictionaryWriteGate gate(storeURL, &clock);
    DictionaryPageModel page(*store, gate, [&clock] { return clock.now(); });

    // Names that look like backups but are not automatic ones are never pruned.
    for (const char* foreign :
         {"dictionary.backup-2026121-0415300-12.store", "dictionary.backup-2026121a-041530-123.store",
          "other.backup-20200101-000000-000.store", "dictionary.backup-mine.store"})
        std::ofstream(folder / foreign) << "x";
    // Worked out before the first add, while the clock still shows the time that add will use for
    // its backup.
    const fs::path first = DictionaryStoreBackup::backupURL(storeURL, clock.now());
    for (int i = 0; i < 31; ++i) {
        // By the second round the first backup exists, and the pruning that removes it is still
        // far off in the last round.
        if (i == 1) {
            // The oldest backup's companions go with it.
            std::ofstream(first.string() + "-shm") << "x";
            std::ofstream(first.string() + "-wal") << "x";
        }
        ASSERT_EQ(page.addWord("word" + std::to_string(i), false).kind, DictionaryPageModel::AddOutcome::Kind::added);
        // Backup names are built from the time, so each write needs a time of its own.
        clock.advance(1ms);
    }
    const auto backups = DictionaryStoreBackup::automaticBackups(storeURL);
    // The vector is ordered from oldest to newest, which the use of back() below depends on.
    ASSERT_EQ(backups.size(), 30u);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(first.string() + "-shm"));
    EXPECT_FALSE(fs::exists(first.string() + "-wal"));
    EXPECT_EQ(fs::status(storeURL).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& backup : backups) {
        EXPECT_EQ(integrityOf(backup), "ok") << backup;
        EXPECT_EQ(fs::status(backup).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_FALSE(fs::exists(backup.string() + "-wal"));  // self-contained
    }
    for (const char* foreign :
         {"dictionary.backup-2026121-0415300-12.store", "dictionary.backup-2026121a-041530-123.store",
          "other.backup-20200101-000000-000.store", "dictionary.backup-mine.store"})
        EXPECT_TRUE(fs::exists(folder / foreign)) << foreign;

    // The newest backup holds the state before the last write, including what sat in the write-ahead log.
    auto newest = openStore(backups.back());
    // The last backup was made before the 31st add, so it holds word0 to word29, 30 words, and not
    // word30.
    EXPECT_EQ(newest->fetchWords().value().size(), 30u);
}

// The page writes to a store in memory while the gate is given the path of a file that was never
// created. The backup has no source to read, so the add must report the failure and leave the
// store empty.
TEST(DictionaryStoreBackupTest, ABackupThatCannotBeMadeOrCheckedRefusesTheWrite) {
    const fs::path folder = scratchFolder();
    const fs::path storeURL = folder / "dictionary.store";
    auto memory = DictionaryStore::openInMemory();
    ASSERT_TRUE(memory.ok());
    LiveDictionaryWriteGate gate(storeURL);
    DictionaryPageModel page(*memory.value(), gate, [] { return runtime::WallTime{}; });
    const auto outcome = page.addWord("Helm", false);
    EXPECT_EQ(outcome, DictionaryPageModel::AddOutcome(DictionaryPageModel::AddOutcome::Kind::backupFailed, false, 0,
                                                       "sourceUnreadable(code: 14)"));
    EXPECT_TRUE(memory.value()->fetchWords().value().empty());

    // 4096 bytes without an SQLite header: the file can be opened, but the check on it cannot be
    // prepared.
    std::ofstream(folder / "garbage.store") << std::string(4096, 'g');
    EXPECT_EQ(DictionaryStoreBackup::verifyReadable(folder / "garbage.store"),
              BackupError::verificationFailed("integrity_check did not prepare"));
    EXPECT_EQ(BackupError::verificationFailed("integrity_check produced no row").text(),
              "verificationFailed(\"integrity_check produced no row\")");
}

// Adds on a full disk: each backup fails and refuses its write, leaves no file behind and is never
// counted, so the good backups made before are all kept when room returns.
TEST(DictionaryStoreBackupTest, BackupsThatFailOnAFullDiskNeverEvictAGoodOne) {
    testsupport::SmallDisk disk(scratchFolder() / "disk", "4m");
    if (!disk.mounted()) GTEST_SKIP() << testsupport::SmallDisk::kNeedsRoot;
    const fs::path storeURL = disk.folder() / "dictionary.store";
    auto store = openStore(storeURL);
    runtime::ManualClock clock;
    LiveDictionaryWriteGate gate(storeURL, &clock);
    DictionaryPageModel page(*store, gate, [&clock] { return clock.now(); });
    using K = DictionaryPageModel::AddOutcome::Kind;
    // Four adds leave four good backups, well below the limit of 30, so nothing is pruned yet.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(page.addWord("kept" + std::to_string(i), false).kind, K::added);
        clock.advance(1ms);
    }
    const auto good = DictionaryStoreBackup::automaticBackups(storeURL);
    ASSERT_EQ(good.size(), 4u);

    disk.fill();
    // 31 failures are one more than the number of backups kept. If failed ones counted, they would
    // push out all four good ones.
    for (int i = 0; i < 31; ++i) {
        EXPECT_EQ(page.addWord("lost" + std::to_string(i), false).kind, K::backupFailed);
        clock.advance(1ms);
    }
    EXPECT_EQ(DictionaryStoreBackup::automaticBackups(storeURL), good);
    // An empty file is a valid, empty database: it passes the integrity check, yet holds no dictionary.
    std::ofstream(disk.folder() / "empty.store").close();
    EXPECT_EQ(DictionaryStoreBackup::verifyReadable(disk.folder() / "empty.store"),
              BackupError::verificationFailed("the backup holds no tables"));

    // What an earlier build left under a backup's name is removed at the next pruning, not counted.
    const fs::path leftover = DictionaryStoreBackup::backupURL(storeURL, clock.now() - 1s);
    std::ofstream(leftover).close();
    disk.free();
    ASSERT_EQ(page.addWord("after", false).kind, K::added);
    EXPECT_FALSE(fs::exists(leftover));
    const auto backups = DictionaryStoreBackup::automaticBackups(storeURL);
    // Four good backups and the one made for "after"; the empty leftover is gone and takes no
    // place among them.
    ASSERT_EQ(backups.size(), 5u);
    for (const auto& backup : backups) {
        EXPECT_EQ(integrityOf(backup), "ok") << backup;
        EXPECT_GT(fs::file_size(backup), 0u) << backup;
    }
    EXPECT_EQ(std::vector<fs::path>(backups.begin(), backups.begin() + 4), good);
}

// A data folder on a read-only file system cannot take the lock file: that is said as it is, never as
// another Orvel holding the lock.
TEST(DictionaryWriteGateTest, AReadOnlyFolderIsNotTakenForAnotherOrvel) {
    const fs::path folder = scratchFolder() / "read-only";
    fs::create_directories(folder);
    if (::geteuid() != 0 || ::mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0)
        GTEST_SKIP() << "mounting a read-only file system needs root";
    // The attempt runs while the read-only mount is in place. Its result is kept in hold, so the
    // folder can be unmounted before anything is checked.
    const auto hold = ApplicationInstanceLock::tryHold(folder / "dictionary.store");
    ::umount2(folder.c_str(), MNT_DETACH);
    EXPECT_EQ(hold.kind, ApplicationInstanceLock::Hold::Kind::cannotOpen);
    // The failure carries the system's own wording for a read-only file system, not a general
    // message.
    EXPECT_EQ(hold.failure, std::strerror(EROFS));
}

// Guards against a probe that gets in the way of a real take: if asking took the lock even for a
// moment, some of the 500 takes below would meet it and fail.
TEST(DictionaryWriteGateTest, AnotherProcessProbingTheLockNeverMakesTheApplicationsTakeFail) {
    const fs::path storeURL = scratchFolder() / "dictionary.store";
    ASSERT_TRUE(ApplicationInstanceLock::hold(storeURL));  // the lock file exists
    ApplicationInstanceLock::release();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t prober = fork();
    if (prober == 0) {
        close(ready[0]);
        (void)!write(ready[1], "1", 1);
        // The child asks in an endless loop and so never returns into the test; only the signal
        // below ends it.
        for (;;) ApplicationInstanceLock::isHeldByAnotherProcess(storeURL);  // a writer asking, over and over
    }
    close(ready[1]);
    char ok = 0;
    // The byte shows that the child is running, so the takes below compete with its probes and do
    // not finish before it starts.
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    // Failures are counted and checked after the child has been killed and reaped, so a failed
    // take does not end the loop early.
    int failed = 0;
    for (int i = 0; i < 500; ++i) {
        if (!ApplicationInstanceLock::hold(storeURL)) ++failed;
        ApplicationInstanceLock::release();
    }
    kill(prober, SIGKILL);
    waitpid(prober, nullptr, 0);
    EXPECT_EQ(failed, 0);
}

TEST(DictionaryWriteGateTest, AnotherProcessHoldingTheLockBlocksWritesUntilItDies) {
    const fs::path storeURL = scratchFolder() / "dictionary.store";
    auto store = openStore(storeURL);
    LiveDictionaryWriteGate gate(storeURL);
    EXPECT_FALSE(gate.isMainAppRunning());  // no application has run here

    ASSERT_TRUE(ApplicationInstanceLock::hold(storeURL));
    EXPECT_FALSE(gate.isMainAppRunning());  // this process's own lock does not block it
    // Has to come before the LockHolder. Its child waits in a blocking flock, so with the lock
    // still held here the child would never write its byte and this process would wait on the pipe
    // without end.
    ApplicationInstanceLock::release();

    LockHolder holder(storeURL);
    EXPECT_TRUE(gate.isMainAppRunning());
    EXPECT_FALSE(ApplicationInstanceLock::hold(storeURL));
    DictionaryPageModel page(*store, gate, [] { return std::chrono::system_clock::now(); });
    EXPECT_EQ(page.addWord("Helm", false).kind, DictionaryPageModel::AddOutcome::Kind::blockedMainAppRunning);
    // The refusal comes before any backup is made, so a blocked add leaves no file behind.
    EXPECT_TRUE(DictionaryStoreBackup::automaticBackups(storeURL).empty());

    holder.crash();  // the kernel drops the lock with the process
    EXPECT_FALSE(gate.isMainAppRunning());
    EXPECT_EQ(page.addWord("Helm", false).kind, DictionaryPageModel::AddOutcome::Kind::added);
}

// Two of the four triggers, "用Excel" and "用   Word", lack the single blank between scripts. The
// other two hold one script each and are already in normal form, so the pending count is 2.
TEST(RewriteTriggerNormalFormTest, RewritesPendingTriggersOnceBehindTheGate) {
    auto store = openStore(scratchFolder() / "dictionary.store");
    for (const char* trigger : {"用Excel", "plain latin", "汉字", "用   Word"}) {
        WordReplacement rule(trigger, "x", runtime::WallTime{}, false);
        // Inserting straight into the store keeps the trigger as written, which gives the test
        // something to rewrite.
        ASSERT_TRUE(store->insert(rule).ok());
    }
    EXPECT_EQ(RewriteTriggerNormalForm::pendingCount(*store), 2);
    FakeWriteGate gate;
    std::vector<std::string> lines;
    auto log = [&lines](const std::string& line) { lines.push_back(line); };

    // First a running application and then a failed backup refuse the work. Both runs return 0 and
    // leave the two rules pending for a later launch.
    gate.running = true;
    EXPECT_EQ(RewriteTriggerNormalForm::runAtLaunch(*store, gate, log), 0);
    gate.running = false;
    gate.failure = BackupError::copyFailed(5);
    EXPECT_EQ(RewriteTriggerNormalForm::runAtLaunch(*store, gate, log), 0);
    EXPECT_EQ(RewriteTriggerNormalForm::pendingCount(*store), 2);
    gate.failure.reset();

    EXPECT_EQ(RewriteTriggerNormalForm::runAtLaunch(*store, gate, log), 2);
    // A single line in all: the two refused runs logged nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"dictionary: rewrite-trigger normalisation rewrote 2 rule(s)"}));
    const auto rules = store->fetchRules();
    // Rules 0 and 3 are the first and the last trigger inserted, the two that needed a change.
    EXPECT_EQ(rules.value()[0].originalText, "用 Excel");
    EXPECT_EQ(rules.value()[3].originalText, "用 Word");
    EXPECT_FALSE(rules.value()[0].isEnabled);  // nothing but the trigger changes
    // Nothing is left to rewrite, so a repeated run changes no rule.
    EXPECT_EQ(RewriteTriggerNormalForm::run(*store), 0);
    // One backup covers the whole batch of two rules, and the refused runs added none.
    EXPECT_EQ(gate.backups, 1);
}

}  // namespace
}  // namespace orvel::dictionary
