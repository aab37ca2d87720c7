// The tries of kept corrections on a virtual clock: every few seconds while another copy holds the
// dictionary (here a real second process holding its lock), at the slow pace otherwise, until they
// are written; nothing kept, nothing tried.
#include "app/learning/kept_corrections_retry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/dictionary/dictionary_store_backup.h"
#include "app/learning/tests/temp_dir.h"

namespace orvel::learning {
namespace {

using std::chrono::seconds;

// Kept corrections that write once `writable` says so; the lock is the test's to script.
struct Rig {
    runtime::ManualExecutor main;
    bool kept = true, writable = true, heldElsewhere = false;
    int tries = 0;
    std::vector<std::string> lines;
    KeptCorrectionsRetry::Hooks hooks() {
        KeptCorrectionsRetry::Hooks h;
        h.isKept = [this] { return kept; };
        h.writeKept = [this] {
            ++tries;
            if (writable) kept = false;
        };
        h.isHeldElsewhere = [this] { return heldElsewhere; };
        h.holdLock = [this] { return !heldElsewhere; };
        h.log = [this](const std::string& line) { lines.push_back(line); };
        return h;
    }
};

TEST(KeptCorrectionsRetry, WithNoOtherHolderTheKeptAreTriedAtTheSlowPaceUntilWritten) {
    Rig rig;
    rig.writable = false;  // the backup before the write fails at first
    auto retry = KeptCorrectionsRetry::make(rig.main, rig.hooks());
    retry->startWhileKept();
    rig.main.advance(KeptCorrectionsRetry::kKeptRetryPeriod - seconds(1));
    EXPECT_EQ(rig.tries, 0);
    rig.main.advance(seconds(1));
    EXPECT_EQ(rig.tries, 1);
    rig.writable = true;
    rig.main.advance(KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_EQ(rig.tries, 2);
    EXPECT_FALSE(rig.kept);
    rig.main.advance(10 * KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_EQ(rig.tries, 2) << "tried again once nothing was kept";
    EXPECT_EQ(rig.lines, (std::vector<std::string>(2, "learning: writing the kept corrections again")));
    EXPECT_EQ(rig.main.pendingDelayedCount(), 0u);
}

TEST(KeptCorrectionsRetry, NothingKeptIsNeverTriedAndOneLineOfTriesRunsAtATime) {
    Rig rig;
    rig.kept = false;
    auto retry = KeptCorrectionsRetry::make(rig.main, rig.hooks());
    retry->startWhileKept();
    EXPECT_EQ(rig.main.pendingDelayedCount(), 0u);

    // Kept, started twice (a launch's leftovers and a harvest): one try.
    rig.kept = true;
    retry->startWhileKept();
    retry->startWhileKept();
    rig.main.advance(KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_EQ(rig.tries, 1);

    // Written meanwhile by a later harvest: the tries end without one, and the next keep starts anew.
    rig.kept = true;
    retry->startWhileKept();
    rig.kept = false;
    rig.main.advance(KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_EQ(rig.tries, 1);
    rig.kept = true;
    retry->startWhileKept();
    rig.main.advance(KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_EQ(rig.tries, 2);

    // The retry gone before its turn: nothing runs.
    rig.kept = true;
    retry->startWhileKept();
    retry.reset();
    rig.main.advance(KeptCorrectionsRetry::kKeptRetryPeriod);
    EXPECT_EQ(rig.tries, 2);
}

// Another process holds the dictionary's lock: the lock is tried every few seconds, and once that
// process is gone the kept corrections are written at the next try, the line saying why.
TEST(KeptCorrectionsRetry, AnotherCopyHoldingTheDictionaryIsWaitedOutAtTheLocksPace) {
    TempDir folder;
    const auto store = folder.path() / "dictionary.store";
    const auto lockFile = dictionary::ApplicationInstanceLock::lockURL(store);
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The other copy: holds the lock until told to end.
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0600);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char byte = held ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(go[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    Rig rig;
    auto hooks = rig.hooks();
    const auto system = KeptCorrectionsRetry::Hooks::system(nullptr, store, {});
    hooks.isHeldElsewhere = system.isHeldElsewhere;
    hooks.holdLock = system.holdLock;
    auto retry = KeptCorrectionsRetry::make(rig.main, hooks);
    retry->startWhileKept();
    rig.main.advance(3 * KeptCorrectionsRetry::kInstanceLockPollPeriod);
    EXPECT_EQ(rig.tries, 0) << "written while another copy held the dictionary";

    // The other copy quits; the next poll, a few seconds on, takes the lock and writes.
    (void)!::write(go[1], &byte, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    rig.main.advance(KeptCorrectionsRetry::kInstanceLockPollPeriod);
    EXPECT_EQ(rig.tries, 1);
    EXPECT_EQ(
        rig.lines,
        (std::vector<std::string>{"learning: the dictionary's other holder is gone, writing the kept corrections"}));
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    dictionary::ApplicationInstanceLock::release();
}

}  // namespace
}  // namespace orvel::learning
