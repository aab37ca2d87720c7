// A writer process killed in the middle of filing must leave a readable store holding every row it
// had reported filed, and a store the next writer can keep filing into.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/history/sqlite_history_store.h"
#include "app/history/tests/history_test_support.h"
#include "testsupport/store_reader_process.h"

namespace orvel::history {
namespace {

using namespace testing;

// Child: files rows "row <n>" with a recording, reporting each n on the pipe once filed, until killed.
[[noreturn]] void fileRowsUntilKilled(const fs::path& storeFile, const fs::path& recordings, int first, int reportFd) {
    DictationHistoryWriter::Options options;
    options.makeContainer = [storeFile] { return DictationHistoryWriter::openStore(storeFile); };
    options.audio = AudioRecordingStore(recordings);
    options.retention = [] { return AudioRetentionPreference::forever; };
    options.log = [](const std::string&) {};
    runtime::NotificationCenter center;
    options.notifications = &center;
    DictationHistoryWriter writer(std::move(options));
    const auto audio = wavBytes(4000);
    for (int n = first;; ++n) {
        if (!writer.record("row " + std::to_string(n), std::nullopt, 0.25, {}, {}, {},
                           std::span<const std::uint8_t>(audio))) {
            ::_exit(3);
        }
        if (::write(reportFd, &n, sizeof n) != sizeof n) ::_exit(4);
    }
}

TEST(HistoryCrashSafety, WriterKilledMidWriteLosesNoFiledRow) {
    ScratchFolder scratch;
    const fs::path storeFile = scratch.path() / "default.store";
    const fs::path recordings = scratch.path() / "Recordings";
    constexpr int kRounds = 4;
    constexpr int kRowsPerRound = 25;
    std::set<int> reported;
    int next = 0;

    for (int round = 0; round < kRounds; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            fileRowsUntilKilled(storeFile, recordings, next, fds[1]);
        }
        ::close(fds[1]);
        int n = 0;
        int seen = 0;
        while (seen < kRowsPerRound && ::read(fds[0], &n, sizeof n) == sizeof n) {
            reported.insert(n);
            ++seen;
        }
        // The child is already filing the next row: this lands in the middle of a write.
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(fds[0]);
        ASSERT_EQ(seen, kRowsPerRound) << "the writer stopped early, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status));
        next = *reported.rbegin() + 1000;  // the killed row may or may not be filed; keep numbers apart

        EXPECT_EQ(queryText(storeFile, "PRAGMA integrity_check"), "ok");
        const auto page = SQLiteHistoryStore(storeFile).page("", 0, 100000);
        ASSERT_TRUE(page.ok()) << page.error().description();
        std::set<std::string> texts;
        for (const auto& entry : page.value()) texts.insert(entry.text);
        for (const int r : reported) EXPECT_TRUE(texts.count("row " + std::to_string(r))) << "lost row " << r;
    }

    // Every row key grows with filing order, across the kills.
    EXPECT_EQ(queryText(storeFile,
                        "SELECT COUNT(*) FROM ZTRANSCRIPTION a JOIN ZTRANSCRIPTION b "
                        "ON a.Z_PK < b.Z_PK AND a.ZTIMESTAMP > b.ZTIMESTAMP"),
              "0");
    // No half-written recording stands under a recording's name.
    const auto full = static_cast<std::int64_t>(wavBytes(4000).size());
    for (const auto& entry : AudioRecordingStore(recordings).allRecordingsOldestFirst()) EXPECT_EQ(entry.bytes, full);
}

// Other processes open and close the store while the application files: a row reported filed must
// still be there afterwards, even with a second container of the same store opened and closed in
// this process (the application opens the store more than once).
TEST(HistoryCrashSafety, RowsFiledWhileOtherProcessesReadTheStoreAreAllKept) {
    ScratchFolder scratch;
    const fs::path storeFile = scratch.path() / "default.store";
    const std::string count = "select count(*) from ZTRANSCRIPTION";
    constexpr int kRows = 12;
    std::vector<std::string> lines;
    {
        DictationHistoryWriter::Options options;
        options.makeContainer = [storeFile] { return DictationHistoryWriter::openStore(storeFile); };
        options.audio = AudioRecordingStore(scratch.path() / "Recordings");
        options.retention = [] { return AudioRetentionPreference::forever; };
        options.log = [&lines](const std::string& line) { lines.push_back(line); };
        runtime::NotificationCenter center;
        options.notifications = &center;
        DictationHistoryWriter writer(std::move(options));
        ASSERT_TRUE(writer.hasStore());

        testsupport::StoreReaderLoop loop(storeFile, count);
        ASSERT_TRUE(loop.running());
        for (int n = 0; n < kRows; ++n) {
            if (n % 3 == 0) {
                ASSERT_TRUE(DictationHistoryWriter::openStore(storeFile));  // opened and closed again
            }
            writer.record("row " + std::to_string(n), std::nullopt, 1, {}, {}, {},
                          std::span<const std::uint8_t>(wavBytes()));
            ASSERT_TRUE(writer.lastRecordedRowID());
            // A read that runs to its end after each filing, besides the loop's.
            ASSERT_EQ(testsupport::readStoreOnce(storeFile, count), 0);
        }
    }
    EXPECT_EQ(lines.back(), "history: row filed chars=6 storeRows=" + std::to_string(kRows));

    // What the next opener finds once the writer has gone: every filed row, in a sound file.
    EXPECT_EQ(queryText(storeFile, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(queryText(storeFile, "SELECT COUNT(*) FROM ZTRANSCRIPTION"), std::to_string(kRows));
}

// The loop's end waits for its group by reading every process's /proc entry; processes of other
// programs end while it reads, and one gone between open and read must count as gone, not throw.
TEST(HistoryCrashSafety, TheReadersGroupCheckSurvivesProcessesEndingWhileItLooks) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int i = 0; i < 4; ++i)
        churn.emplace_back([&stop] {
            while (!stop) {
                const pid_t pid = testsupport::detail::spawn({"true"}, false);
                if (pid > 0) ::waitpid(pid, nullptr, 0);
            }
        });
    std::string thrown;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    try {
        while (std::chrono::steady_clock::now() < end)
            EXPECT_FALSE(testsupport::detail::groupHasRunningMember(0x7ffffff0));
    } catch (const std::exception& e) {
        thrown = e.what();
    }
    stop = true;
    for (auto& thread : churn) thread.join();
    EXPECT_EQ(thrown, "");
}

}  // namespace
}  // namespace orvel::history
