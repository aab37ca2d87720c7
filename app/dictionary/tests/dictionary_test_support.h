// Shared pieces of the dictionary tests: a scratch folder per test, a store file in it, a gate whose
// answers the test sets, and a manual background runner.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/dictionary/dictionary_store.h"
#include "app/dictionary/dictionary_store_backup.h"
#include "app/screenreading/tests/manual_runner.h"
#include "testsupport/sqlite_file.h"

namespace orvel::dictionary::testing {

inline std::filesystem::path scratchFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvel-dictionary-" + std::to_string(getpid())) / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::unique_ptr<DictionaryStore> openStore(const std::filesystem::path& file) {
    auto opened = DictionaryStore::open(file);
    EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().description());
    return opened.ok() ? std::move(opened.value()) : nullptr;
}

// Makes every later insert of this exact word (or rule trigger) fail inside SQLite, the way a full
// disk or a constraint would. The triggers go in over a connection of their own.
inline void failInsertsOf(DictionaryStore& store, const std::string& text) {
    const std::string sql = "CREATE TRIGGER fail_word BEFORE INSERT ON vocabulary_word WHEN NEW.word = '" + text +
                            "' BEGIN SELECT RAISE(ABORT, 'simulated write failure'); END;"
                            "CREATE TRIGGER fail_rule BEFORE INSERT ON word_replacement WHEN NEW.original_text = '" +
                            text +
                            "' BEGIN SELECT RAISE(ABORT, 'simulated write failure'); END;"
                            "CREATE TRIGGER fail_update BEFORE UPDATE ON vocabulary_word WHEN NEW.word = '" +
                            text + "' BEGIN SELECT RAISE(ABORT, 'simulated write failure'); END;";
    ASSERT_TRUE(store.file().has_value());
    ASSERT_EQ(testsupport::execOnFile(*store.file(), sql), SQLITE_OK);
}

class FakeWriteGate final : public DictionaryWriteGate {
public:
    bool running = false;
    std::optional<BackupError> failure;
    int backups = 0;
    bool isMainAppRunning() const override { return running; }
    BackupResult backupBeforeWrite() override {
        if (failure) return *failure;
        ++backups;
        return std::filesystem::path("backup");
    }
};

}  // namespace orvel::dictionary::testing
