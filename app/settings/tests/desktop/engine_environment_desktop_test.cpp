// The application on a test desktop, started over stored language and streaming preferences: the
// engine it spawns carries them in its environment, read here from /proc/<pid>/environ.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/process_environment.h"
#include "orvel_build_paths.h"

extern char** environ;

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::environmentOf;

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

class EngineEnvironmentDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("ORVEL_TEST_DESKTOP")) GTEST_SKIP() << "needs scripts/test-desktop";
        scratch_ = fs::temp_directory_path() / ("orvel-settings-e2e-" + std::to_string(std::random_device{}()));
        fs::create_directories(scratch_);
    }
    void TearDown() override {
        stop();
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // The application as a user starts it: a home of its own with the given stored preferences.
    void launch(const std::string& name, const nlohmann::json& preferences) {
        home_ = scratch_ / name;
        fs::create_directories(home_ / ".config/orvel");
        // A user past the setup guide and the update question: these tests are about the engine.
        nlohmann::json stored = preferences;
        if (!stored.contains("shell.hasCompletedOnboarding")) {
            stored["shell.hasCompletedOnboarding"] = true;
            stored["shell.onboarding.hasAnsweredUpdateConsent"] = true;
            stored["shell.updateConsentRevision"] = 2;
        }
        std::ofstream(home_ / ".config/orvel/com.orvelapp.orvel.shell.json") << stored.dump();
        pid_ = ::fork();
        if (pid_ != 0) return;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool drop = false;
            for (const char* variable : {"XCTestConfigurationFilePath=", "XCODE_RUNNING_FOR_PREVIEWS=", "HOME=", "XDG_DATA_HOME=",
                                         "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "XDG_CACHE_HOME=", "ORVEL_HOME_OVERRIDE="})
                drop = drop || entry.rfind(variable, 0) == 0;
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
    nlohmann::json storedPreferences() const {
        return nlohmann::json::parse(readFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json"), nullptr, false);
    }

    // The environment of the engine the application spawned, once it is healthy.
    std::optional<std::map<std::string, std::string>> engineEnvironment() {
        const std::string marker = "lifecycle: spawn healthy pid=";
        if (!waitFor(90s, [&] { return deliveryLog().find(marker) != std::string::npos; })) return std::nullopt;
        const std::string log = deliveryLog();
        enginePID_ = std::atoi(log.c_str() + log.find(marker) + marker.size());
        return environmentOf(enginePID_);
    }

    // Ends the application as the system would; its engine goes with it.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            if (!waitFor(20s, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; })) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (enginePID_ > 0 && ::kill(enginePID_, 0) == 0) ::kill(enginePID_, SIGKILL);
        enginePID_ = -1;
    }

    fs::path scratch_, home_;
    pid_t pid_ = -1;
    pid_t enginePID_ = -1;
};

TEST_F(EngineEnvironmentDesktopTest, TheEngineStartsWithTheStoredLanguagesAndTunables) {
    struct Case {
        const char* name;
        nlohmann::json preferences;
        std::map<std::string, std::optional<std::string>> expected;  // nullopt: absent
    };
    const Case cases[] = {
        {"interface-de", {{"AppLanguagePreference", "de"}},
         {{"ORVEL_FIRST_SPOKEN_LANGUAGE", "de"}, {"ORVEL_ZHDE_ADAPTER", std::nullopt}, {"ORVEL_STREAM_AGREEMENT_N", "2"}}},
        {"zh-de-agreement-1", {{"SpokenLanguages", "zh,de"}, {"StreamingAgreementN", 1}},
         {{"ORVEL_FIRST_SPOKEN_LANGUAGE", "zh"}, {"ORVEL_ZHDE_ADAPTER", "1"}, {"ORVEL_STREAM_AGREEMENT_N", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch(c.name, c.preferences);
        const auto env = engineEnvironment();
        ASSERT_TRUE(env) << readFile(home_ / "shell.log") << deliveryLog();
        for (const auto& [variable, value] : c.expected) {
            const auto it = env->find(variable);
            EXPECT_EQ(it == env->end() ? std::nullopt : std::optional<std::string>(it->second), value) << variable;
        }
        // The launch applied the interface choice: stored again, with the override beside it.
        const auto stored = storedPreferences();
        if (c.preferences.contains("AppLanguagePreference")) {
            EXPECT_EQ(stored.value("AppLanguagePreference", ""), "de") << stored.dump();
            EXPECT_EQ(stored.value("AppleLanguages", nlohmann::json()), nlohmann::json::array({"de"})) << stored.dump();
        } else {
            EXPECT_EQ(stored.value("AppLanguagePreference", ""), "system") << stored.dump();
            EXPECT_FALSE(stored.contains("AppleLanguages")) << stored.dump();
        }
        stop();
    }
}

}  // namespace
}  // namespace orvel::settings
