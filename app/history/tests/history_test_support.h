// Fixtures shared by the history tests: a scratch data folder per test, WAV bytes, backdated files
// and a writer wired to a manual executor, a captured delivery log and a local notification centre.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/history/dictation_history_writer.h"
#include "app/history/history_data_folder.h"
#include "app/runtime/executor.h"
#include "app/runtime/notification_center.h"

namespace orvel::history::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kDay{86400};

// A 16 kHz mono 16-bit WAV of the given number of samples (content is never read by the archive).
inline std::vector<std::uint8_t> wavBytes(std::size_t samples = 1600, std::uint8_t fill = 7) {
    std::vector<std::uint8_t> bytes(44 + samples * 2, fill);
    const char* riff = "RIFF";
    std::copy(riff, riff + 4, bytes.begin());
    return bytes;
}

inline void writeFile(const fs::path& path, const std::string& content = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sets the time the archive reads as a recording's creation date.
inline void setFileTime(const fs::path& path, runtime::WallTime when) {
    const auto since = when.time_since_epoch();
    struct timespec times[2];
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secs.count());
    times[0].tv_nsec = times[1].tv_nsec =
        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Grows a file to a size without using the disk, so byte-backstop cases cost nothing.
inline void setSparseSize(const fs::path& path, std::int64_t bytes) { ASSERT_EQ(::truncate(path.c_str(), bytes), 0); }

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "orvel-history-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Runs plain SQL on a store file (fixtures and failure injection).
inline void runSql(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message << "\n" << sql;
}

inline std::string queryText(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // Another process may be closing the store and checkpointing as this opens it: wait, as the
    // application's own connections do.
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    std::string result = "<error>";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        result = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr
                     ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                     : "<null>";
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// A data folder with its store, archive and a writer whose outside effects are all captured.
class HistoryFixture : public ::testing::Test {
protected:
    HistoryFixture()
        : executor_(std::make_shared<runtime::ManualExecutor>()),
          storeFile_(scratch_.path() / HistoryDataFolder::kStoreFileName),
          audio_(scratch_.path() / "Recordings") {
        notifications_.addObserver(runtime::notifications::kHistoryDidAppendRow,
                                   [this](const std::string&, const runtime::UserInfo&) { ++appendedRows_; });
    }

    std::unique_ptr<DictationHistoryWriter> makeWriter(std::optional<runtime::Seconds> sweepDelay = std::nullopt) {
        DictationHistoryWriter::Options options;
        const fs::path file = storeFile_;
        options.makeContainer = [file] { return DictationHistoryWriter::openStore(file); };
        options.audio = audio_;
        options.retention = [this] { return retention_; };
        options.log = [this](const std::string& line) { logLines_.push_back(line); };
        options.budgetSweepDelay = sweepDelay;
        options.executor = executor_.get();
        options.notifications = &notifications_;
        options.polishLog = polishLog_;
        return std::make_unique<DictationHistoryWriter>(std::move(options));
    }

    runtime::WallTime now() const { return executor_->clock().now(); }
    std::string sql(const std::string& query) const { return queryText(storeFile_, query); }
    std::size_t keptCount() const { return audio_.allRecordingsOldestFirst().size(); }

    ScratchFolder scratch_;
    std::shared_ptr<runtime::ManualExecutor> executor_;
    fs::path storeFile_;
    AudioRecordingStore audio_;
    AudioRetentionPreference retention_ = AudioRetentionPreference::sevenDays;
    std::vector<std::string> logLines_;
    runtime::NotificationCenter notifications_;
    std::shared_ptr<PolishRequestLog> polishLog_ = std::make_shared<PolishRequestLog>();
    int appendedRows_ = 0;
};

}  // namespace orvel::history::testing
