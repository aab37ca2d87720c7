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
#include "app/learning/corrections/learner_diagnostics_log.h"
#include "app/learning/corrections/taught_spellings.h"

// Last, and its macros that clash with the names above taken back.
#include "app/shell/tests/desktop/desktop_dictation.h"
#include "orvel_build_paths.h"
#undef None
#undef Bool
#undef Status

extern char** environ;

namespace orvel::learning {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktoptest::FieldWindow;
using desktoptest::run;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

template <typename Done>
bool waitFor(std::chrono::seconds limit, Done done) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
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
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (enginePID_ > 0 && ::kill(enginePID_, 0) == 0) ::kill(enginePID_, SIGKILL);
        std::error_code ignored;
        fs::remove_all(home_, ignored);
    }

    // The application as a user starts it: a home of its own, no test-process marker.
    void launch() {
        // The key is held for the whole dictation: hold mode, so the press starts at key-down.
        fs::create_directories(home_ / ".config/orvel");
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << R"({"primaryRecordingShortcutMode": "hold", "shell.hasCompletedOnboarding": true, "shell.onboarding.hasAnsweredUpdateConsent": true, "shell.updateConsentRevision": 2})";
        pid_ = ::fork();
        if (pid_ != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const char* name : {"XCTestConfigurationFilePath=", "XCODE_RUNNING_FOR_PREVIEWS=", "HOME=", "XDG_DATA_HOME=",
                                     "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "ORVEL_HOME_OVERRIDE=",
                                     "ORVEL_SPEECH_BACKEND="})
                drop = drop || entry.rfind(name, 0) == 0;
            if (!drop) env.push_back(entry);
        }
        env.push_back("HOME=" + home_.string());
        // The deterministic recogniser: the transcript is exactly the words spoken as tones.
        env.push_back("ORVEL_SPEECH_BACKEND=test-tones");
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        const std::string out = (home_ / "shell.log").string();
        std::freopen(out.c_str(), "w", stdout);
        std::freopen(out.c_str(), "a", stderr);
        char* argv[] = {const_cast<char*>(ORVEL_SHELL_PROGRAM), nullptr};
        ::execve(ORVEL_SHELL_PROGRAM, argv, envp.data());
        ::_exit(127);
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
            LearnerDiagnosticsLog::appendLine(entry.toJson(), data_ / "learning-gates.jsonl", LearnerDiagnosticsLog::kMaxBytes);
        }
    }

    std::string deliveryLog() const { return readFile(home_ / ".local/state/orvel/logs/orvel-delivery.log"); }

    bool waitForEngine() {
        const std::string marker = "lifecycle: spawn healthy pid=";
        waitFor(60s, [&] { return deliveryLog().find(marker) != std::string::npos; });
        const std::string log = deliveryLog();
        const auto at = log.find(marker);
        if (at != std::string::npos) enginePID_ = std::atoi(log.c_str() + at + marker.size());
        return at != std::string::npos;
    }

    // Ends the application as the system would, once its engine is up, so no engine is left behind.
    void quit() {
        waitForEngine();
        ::kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = waitFor(20s, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        EXPECT_TRUE(ended) << readFile(home_ / "shell.log");
        if (ended) pid_ = -1;
    }

    fs::path home_, data_;
    pid_t pid_ = -1;
    pid_t enginePID_ = -1;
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
        LearnerDiagnosticsLog::appendLine(entry.toJson(), data_ / "learning-gates.jsonl", LearnerDiagnosticsLog::kMaxBytes);
    }

    launch();
    const fs::path taught = data_ / "taught-spellings.json";
    ASSERT_TRUE(waitFor(60s, [&] { return fs::exists(taught); })) << readFile(home_ / "shell.log") << deliveryLog();
    EXPECT_EQ(nlohmann::json::parse(readFile(taught), nullptr, false), nlohmann::json::parse(R"({"再":["在"]})"));
    EXPECT_EQ((fs::status(taught).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
    // What the polish preparation reads for the homophone pass.
    const auto pairs = TaughtSpellings::pairs(taught, {"再"});
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].spelling, "在");
    EXPECT_EQ(pairs[0].term, "再");
    EXPECT_TRUE(waitFor(10s, [&] { return deliveryLog().find("learning: taught spellings backfilled count=1") != std::string::npos; }))
        << deliveryLog();
    quit();
}

TEST_F(LaunchBackfillDesktopTest, ADictationOfATaughtSpellingIsDeliveredAsTheTerm) {
    // 今天 and 金田 read "jin tian" alike but differ in tone, so only the taught spelling rewrites it.
    seed("金田", "今天", 3);
    const fs::path wav = home_ / "speech.wav", speech = home_ / "speech.raw";
    ASSERT_EQ(run(std::string("'") + ORVEL_ENGINE_TONES + "' '" + wav.string() + "' 今天"), 0);
    ASSERT_EQ(run("sox '" + wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + speech.string() +
                 "' pad 0.6 0.8"), 0);

    launch();
    ASSERT_TRUE(waitForEngine()) << readFile(home_ / "shell.log");
    EXPECT_EQ(nlohmann::json::parse(readFile(data_ / "taught-spellings.json"), nullptr, false),
              nlohmann::json::parse(R"({"金田":["今天"]})"));
    FieldWindow field;
    ASSERT_EQ(field.line(), "ready");

    ASSERT_TRUE(desktoptest::speakHoldingTheKey(speech)) << "no pipe microphone";

    std::string typed;
    EXPECT_TRUE(waitFor(90s, [&] { return !(typed = field.field()).empty(); })) << deliveryLog();
    EXPECT_EQ(typed, "金田") << deliveryLog();
    EXPECT_NE(deliveryLog().find("prepolish: homophone"), std::string::npos) << deliveryLog();
    // Quit right after the text lands, as the paste chord may still be finishing: its Control key
    // must not stay down for the rest of the desktop.
    quit();
    EXPECT_FALSE(desktoptest::keyIsDown(XK_Control_L));
    EXPECT_FALSE(desktoptest::keyIsDown(XK_Control_R));
}

}  // namespace
}  // namespace orvel::learning
