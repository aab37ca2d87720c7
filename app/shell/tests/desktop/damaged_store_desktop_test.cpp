// The application running over a History store that is damaged on disk under it (another program,
// a failing disk): the next dictation is still typed, the store is set aside and replaced, the user
// is told, and this dictation and the next are filed in the same run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/history/history_store_container.h"
#include "app/runtime/xdg_paths.h"
#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"
#include "testsupport/desktop_driver.h"
#include "testsupport/field_window.h"
#include "testsupport/flite_speech.h"
#include "testsupport/shell_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvel::testsupport::eventually;
using orvel::testsupport::readWholeFile;

// Seeds a History store, starts the real program on it, overwrites parts of the file while the
// program runs, then speaks two dictations and checks the typed text, the filed rows, the log and
// the program's output. The store is inspected from outside through a separate read-only SQLite
// connection, while the field window shows what was typed. The order matters: the seeding
// connection goes out of scope before the program starts, and the damage comes only once the
// program is ready and the seeded rows have been counted.
constexpr const char* kSpokenWords = "we need twenty five percent more";

// The first column of the first row; empty when the store cannot give it.
std::string query(const fs::path& store, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // The program may be writing at this moment, so a locked store is waited for up to five
        // seconds instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        // The statement goes before the connection, because sqlite3_close refuses while one is
        // outstanding. Finalizing a null statement, left by a failed prepare, does nothing.
        sqlite3_finalize(statement);
    }
    // Outside the branch because a failed open usually still hands back a handle that must be
    // released.
    sqlite3_close(db);
    return answer;
}

// Counts each set-aside store once: a name such as default.store.damaged-1 is kept, while
// default.store.damaged-1-wal and -shm are its companions and are skipped.
std::vector<fs::path> damagedCopies(const fs::path& folder) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("default.store.damaged-", 0) == 0 && name.find("-wal") == std::string::npos &&
            name.find("-shm") == std::string::npos)
            copies.push_back(entry.path());
    }
    return copies;
}

TEST(DamagedStoreDesktopTest, AStoreDamagedUnderTheRunningApplicationIsReplacedAndFilingGoesOn) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-damaged-store-" + std::to_string(std::random_device{}()));
    const fs::path home = scratch / "home";
    const fs::path dataFolder = home / ".local/share/com.orvelapp.orvel";
    ASSERT_TRUE(orvel::runtime::Paths::ensurePrivateFolder(dataFolder));
    const fs::path speech = orvel::testsupport::tonesFor(scratch, kSpokenWords);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);
    {
        // An earlier run's history, written out into the file.
        auto opened = orvel::history::HistoryStoreContainer::open(dataFolder / "default.store");
        ASSERT_TRUE(opened.ok());
        auto context = opened.value()->makeContext();
        // 200 rows of over 220 characters make more than 44,000 bytes of text, so the table
        // spreads over many 4096-byte pages and leaves plenty beyond the first to damage. The
        // shared opening words let the later count tell these rows from new ones.
        for (int i = 0; i < 200; ++i) {
            orvel::history::Transcription::Init init;
            init.text = "an earlier dictation " + std::to_string(i) + " " + std::string(200, 'w');
            init.transcriptionStatus = orvel::history::kStatusCompleted;
            context->insert(orvel::history::Transcription::make(std::move(init), std::chrono::system_clock::now()));
        }
        ASSERT_TRUE(context->save().ok());
    }
    {
        orvel::testsupport::ShellProgram shell(
            home,
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones"});
        ASSERT_TRUE(shell.waitForEngine()) << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");
        // Shows that the program's store is the seeded one and readable before the damage, so a
        // later failure can't come from a wrong path.
        ASSERT_EQ(query(shell.historyStore(), "SELECT COUNT(*) FROM ZTRANSCRIPTION"), "200");

        // Bytes flipped in every page after the first, as a failing disk would leave them.
        const fs::path store = shell.historyStore();
        {
            const auto size = static_cast<std::streamoff>(fs::file_size(store));
            // Opening for both reading and writing keeps the existing contents; writing alone
            // would truncate the file.
            std::fstream io(store, std::ios::binary | std::ios::in | std::ios::out);
            // Page one holds the database header and schema and stays whole, so the file is still
            // recognised as SQLite. In a 12288-byte file the writes land at 4098 and 8194. In a
            // b-tree page those six bytes cover the cell count, which becomes 65535, more than
            // such a page can hold.
            for (std::streamoff page = 4096; page < size; page += 4096) {
                io.seekp(page + 2);
                io.write("\xff\xff\xff\xff\xff\xff", 6);
            }
        }

        for (int dictation = 1; dictation <= 2; ++dictation) {
            SCOPED_TRACE(dictation);
            // The field still holds the first dictation on the second pass, so growth is measured
            // from here, not from empty.
            const std::size_t before = field.field().size();
            ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech));
            ASSERT_TRUE(eventually([&] { return field.field().size() > before; }, 90s))
                << shell.output() << readWholeFile(shell.deliveryLog());
            // An unreadable store gives an empty answer, which never equals "1" or "2", so polling
            // simply goes on while the store is being replaced. The second pass needs both new
            // rows, which proves the first one was kept.
            ASSERT_TRUE(eventually(
                [&] {
                    return query(store, "SELECT COUNT(*) FROM ZTRANSCRIPTION WHERE ZTEXT NOT LIKE 'an earlier %'") ==
                           std::to_string(dictation);
                },
                60s))
                << readWholeFile(shell.deliveryLog());
            ASSERT_TRUE(eventually(
                [&] {
                    const std::string log = shell.deliveryLogText();
                    std::size_t finals = 0;
                    for (auto at = log.find("final delivery:"); at != std::string::npos;
                         at = log.find("final delivery:", at + 1))
                        ++finals;
                    return finals >= static_cast<std::size_t>(dictation) &&
                           log.rfind("pill stage: idle") > log.rfind("final delivery:");
                },
                30s))
                << readWholeFile(shell.deliveryLog());
        }
        EXPECT_TRUE(shell.deliveryLogHas("— setting it aside and filing into a fresh store"))
            << readWholeFile(shell.deliveryLog());
        EXPECT_EQ(shell.deliveryLogText().find("kept an unfiled dictation"), std::string::npos);
        // One copy after two dictations means the second was filed without another replacement.
        EXPECT_EQ(damagedCopies(dataFolder).size(), 1u);
        EXPECT_EQ(query(store, "PRAGMA integrity_check"), "ok");
        EXPECT_TRUE(eventually(
            [&] {
                return shell.output().find("Orvel found the History store damaged and set it aside as ") !=
                       std::string::npos;
            },
            30s))
            << shell.output();
    }
    // Reached after the program's scope has ended. A failed ASSERT returns earlier and leaves the
    // folder behind, and the error code keeps a failed removal from throwing.
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
