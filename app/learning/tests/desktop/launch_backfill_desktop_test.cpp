// The application on a test desktop, started over a learning-gates log in which the user corrected a
// sound-alike spelling into a vocabulary word three times: at launch it writes the taught spelling
// into "taught-spellings.json" of its data folder, and the next dictation of that spelling is
// delivered as the word.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dictionary/dictionary_store.h"
#include "app/learning/learner_diagnostics_log.h"
#include "app/learning/taught_spellings.h"
#include "testsupport/field_window.h"
#include "testsupport/shell_program.h"

// Last, and its macros that clash with the names above taken back.
#include "orvel_build_paths.h"
#include "testsupport/desktop_dictation.h"
#undef None
#undef Bool
#undef Status

namespace orvel::learning {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using FieldWindow = testsupport::QtFieldWindow;
using testsupport::readWholeFile;

template <typename Done>
bool waitFor(std::chrono::seconds limit, Done done) {
    return testsupport::eventually(done, limit);
}

class LaunchBackfillDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        home_ = fs::temp_directory_path() / ("orvel-learner-e2e-" + std::to_string(std::random_device{}()));
        data_ = home_ / ".local/share/com.orvelapp.orvel";
        fs::create_directories(data_);
    }
    void TearDown() override {
        shell_.reset();
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // The application as a user starts it, on the deterministic recogniser (the transcript is
    // exactly the words spoken as tones); the key is held for the whole dictation (hold mode, so the
    // press starts at key-down).
    void launch() {
        shell_ = std::make_unique<testsupport::ShellProgram>(
            home_, testsupport::ShellProgram::pastTheSetupGuide(R"({"primaryRecordingShortcutMode": "hold"})"),
            std::vector<std::string>{"ORVEL_SPEECH_BACKEND=test-tones"});
    }

    void seed(const std::string& term, const std::string& spelling, int refusals) {
        auto store = dictionary::DictionaryStore::open(data_ / "dictionary.store");
        ASSERT_TRUE(store.ok());
        dictionary::VocabularyWord word(term, std::chrono::system_clock::now());
        ASSERT_TRUE(store.value()->insert(word).ok());
        for (int k = 0; k < refusals; ++k) {
            LearnerDiagnosticsLog::Entry entry;
            entry.at = "2026-12-16T09:00:0" + std::to_string(k) + "Z";
            entry.app = "gedit";
            entry.pastedChars = 4;
            entry.editedChars = 4;
            entry.candidates = {{"chinese-trigger-too-common", spelling, term, true, 1.0, "dictations=3"}};
            LearnerDiagnosticsLog::appendLine(entry.toJson(), data_ / "learning-gates.jsonl",
                                              LearnerDiagnosticsLog::kMaxBytes);
        }
    }

    std::string deliveryLog() const { return shell_->deliveryLogText(); }
    std::string output() const { return shell_->output(); }

    // Ends the application as the system would, once its engine is up, so no engine is left behind.
    void quit() {
        shell_->waitForEngine();
        ::kill(shell_->pid(), SIGTERM);
        EXPECT_TRUE(shell_->waitForExit(20s)) << output();
    }

    fs::path home_, data_;
    std::unique_ptr<testsupport::ShellProgram> shell_;
};

TEST_F(LaunchBackfillDesktopTest, ThreeLoggedRefusalsBecomeATaughtSpellingAtLaunch) {
    {
        auto store = dictionary::DictionaryStore::open(data_ / "dictionary.store");
        ASSERT_TRUE(store.ok());
        dictionary::VocabularyWord word("再", std::chrono::system_clock::now());
        ASSERT_TRUE(store.value()->insert(word).ok());
    }
    for (int k = 0; k < 3; ++k) {
        LearnerDiagnosticsLog::Entry entry;
        entry.at = "2026-12-16T09:00:0" + std::to_string(k) + "Z";
        entry.app = "gedit";
        entry.pastedChars = 4;
        entry.editedChars = 4;
        entry.candidates = {{"corrected-too-short", "在", "再", true, 1.0, "chars=1"}};
        LearnerDiagnosticsLog::appendLine(entry.toJson(), data_ / "learning-gates.jsonl",
                                          LearnerDiagnosticsLog::kMaxBytes);
    }

    launch();
    const fs::path taught = data_ / "taught-spellings.json";
    ASSERT_TRUE(waitFor(60s, [&] { return fs::exists(taught); })) << output() << deliveryLog();
    EXPECT_EQ(nlohmann::json::parse(readWholeFile(taught), nullptr, false), nlohmann::json::parse(R"({"再":["在"]})"));
    EXPECT_EQ((fs::status(taught).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    // What the polish preparation reads for the homophone pass.
    const auto pairs = TaughtSpellings::pairs(taught, {"再"});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].spelling, "在");
    EXPECT_EQ(pairs[0].term, "再");
    EXPECT_TRUE(waitFor(10s, [&] {
        return deliveryLog().find("learning: taught spellings backfilled count=1") != std::string::npos;
    })) << deliveryLog();
    quit();
}

TEST_F(LaunchBackfillDesktopTest, ADictationOfATaughtSpellingIsDeliveredAsTheTerm) {
    // 今天 and 金田 read "jin tian" alike but differ in tone, so only the taught spelling rewrites it.
    seed("金田", "今天", 3);
    const fs::path speech = testsupport::tonesFor(home_, "今天");
    ASSERT_GT(fs::file_size(speech), 32000u);

    launch();
    ASSERT_TRUE(shell_->waitForEngine()) << output();
    EXPECT_EQ(nlohmann::json::parse(readWholeFile(data_ / "taught-spellings.json"), nullptr, false),
              nlohmann::json::parse(R"({"金田":["今天"]})"));
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    ASSERT_TRUE(testsupport::speakHoldingTheKey(speech)) << "no pipe microphone";

    std::string typed;
    EXPECT_TRUE(waitFor(90s, [&] { return !(typed = field.field()).empty(); })) << deliveryLog();
    EXPECT_EQ(typed, "金田") << deliveryLog();
    EXPECT_NE(deliveryLog().find("prepolish: homophone"), std::string::npos) << deliveryLog();
    // Quit right after the text lands, as the paste chord may still be finishing: its Control key
    // must not stay down for the rest of the desktop.
    quit();
    EXPECT_FALSE(testsupport::keyIsDown(XK_Control_L));
    EXPECT_FALSE(testsupport::keyIsDown(XK_Control_R));
}

}  // namespace
}  // namespace orvel::learning
