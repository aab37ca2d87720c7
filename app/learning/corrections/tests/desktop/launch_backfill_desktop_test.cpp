// The application on a test desktop, started over a learning-gates log in which the user corrected
// 在 to 再 three times (再 a vocabulary word): at launch it writes the taught spelling into
// "taught-spellings.json" of its data folder, where the polish preparation reads it.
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

extern char** environ;

namespace orvel::learning {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
        pid_ = ::fork();
        if (pid_ != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const char* name : {"XCTestConfigurationFilePath=", "XCODE_RUNNING_FOR_PREVIEWS=", "HOME=", "XDG_DATA_HOME=",
                                     "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "ORVEL_HOME_OVERRIDE="})
                drop = drop || entry.rfind(name, 0) == 0;
            if (!drop) env.push_back(entry);
        }
        env.push_back("HOME=" + home_.string());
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

    std::string deliveryLog() const { return readFile(home_ / ".local/state/orvel/logs/orvel-delivery.log"); }

    // Ends the application as the system would, once its engine is up, so no engine is left behind.
    void quit() {
        const std::string marker = "lifecycle: spawn healthy pid=";
        waitFor(60s, [&] { return deliveryLog().find(marker) != std::string::npos; });
        const std::string log = deliveryLog();
        if (const auto at = log.find(marker); at != std::string::npos) enginePID_ = std::atoi(log.c_str() + at + marker.size());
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

}  // namespace
}  // namespace orvel::learning
