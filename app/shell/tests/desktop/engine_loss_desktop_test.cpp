// The engine killed while it transcribes a whole-file dictation: the application starts it again,
// sends the recording once more, and the dictation is typed and filed in the same run.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>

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

// Whether the engine that the delivery log says is healthy is decoding a job now (its health reply
// names the busy worker): the dictation's request has reached it.
bool engineIsDecoding(const std::string& deliveryLog) {
    std::smatch found;
    if (!std::regex_search(deliveryLog, found, std::regex(R"(spawn healthy pid=\d+ port=(\d+))"))) return false;
    httplib::Client client("127.0.0.1", std::stoi(found[1]));
    client.set_connection_timeout(1);
    const auto reply = client.Get("/healthz");
    return reply && reply->status == 200 && reply->body.find("\"worker_busy\":null") == std::string::npos;
}

std::string newestRowText(const fs::path& store) {
    sqlite3* db = nullptr;
    std::string text;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT ZTEXT FROM ZTRANSCRIPTION ORDER BY Z_PK DESC LIMIT 1", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr)
            text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return text;
}

TEST(EngineLossDesktopTest, ADictationWhoseEngineWasKilledIsTypedAndFiledOnceTheEngineIsBack) {
    if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
    const fs::path scratch =
        fs::temp_directory_path() / ("orvel-engine-loss-" + std::to_string(std::random_device{}()));
    fs::create_directories(scratch);
    const std::string words = "we need twenty five percent more";
    const fs::path speech = orvel::testsupport::tonesFor(scratch, words);
    ASSERT_TRUE(fs::exists(speech) && fs::file_size(speech) > 16000);
    {
        // Each transcription takes three seconds, so the kill lands while the engine works on it.
        orvel::testsupport::ShellProgram shell(
            scratch / "home",
            orvel::testsupport::ShellProgram::pastTheSetupGuide(
                R"({"primaryRecordingShortcutMode": "hold", "InputMode": "wholeDictation"})"),
            {"ORVEL_SPEECH_BACKEND=test-tones", "ORVEL_TONES_MODEL_DELAY_S=3"});
        const auto engine = shell.waitForEngine();
        ASSERT_TRUE(engine) << shell.output();
        orvel::testsupport::QtFieldWindow field;
        ASSERT_EQ(field.line(), "ready");

        ASSERT_TRUE(orvel::testsupport::speakHoldingTheKey(speech, 300ms));
        ASSERT_TRUE(eventually([&] { return shell.deliveryLogHas("pill stage: transcribing"); }, 10s))
            << readWholeFile(shell.deliveryLog());
        ASSERT_TRUE(eventually([&] { return engineIsDecoding(readWholeFile(shell.deliveryLog())); }, 10s))
            << readWholeFile(shell.deliveryLog());
        ASSERT_EQ(::kill(*engine, SIGKILL), 0);

        EXPECT_TRUE(eventually([&] { return !field.field().empty(); }, 60s))
            << shell.output() << readWholeFile(shell.deliveryLog());
        EXPECT_TRUE(eventually([&] { return newestRowText(shell.historyStore()) == words; }, 20s))
            << readWholeFile(shell.deliveryLog());
        // The user never reads libcurl's words.
        EXPECT_EQ(shell.output().find("problem shown: The engine request failed"), std::string::npos) << shell.output();
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace
