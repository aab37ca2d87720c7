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
#include "testsupport/shell_program.h"

namespace orvel::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::environmentOf;
using testsupport::readWholeFile;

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
        // A user past the setup guide and the update question: these tests are about the engine.
        nlohmann::json stored = preferences;
        if (!stored.contains("shell.hasCompletedOnboarding")) {
            stored["shell.hasCompletedOnboarding"] = true;
            stored["shell.onboarding.hasAnsweredUpdateConsent"] = true;
            stored["shell.updateConsentRevision"] = 2;
        }
        shell_ = std::make_unique<testsupport::ShellProgram>(home_, stored.dump());
    }

    std::string deliveryLog() const { return shell_->deliveryLogText(); }
    nlohmann::json storedPreferences() const {
        return nlohmann::json::parse(readWholeFile(home_ / ".config/orvel/com.orvelapp.orvel.shell.json"), nullptr,
                                     false);
    }

    // The environment of the engine the application spawned, once it is healthy.
    std::optional<std::map<std::string, std::string>> engineEnvironment() {
        const auto engine = shell_->waitForEngine(90s);
        if (!engine) return std::nullopt;
        return environmentOf(*engine);
    }

    // Ends the application as the system would; its engine goes with it.
    void stop() { shell_.reset(); }

    fs::path scratch_, home_;
    std::unique_ptr<testsupport::ShellProgram> shell_;
};

TEST_F(EngineEnvironmentDesktopTest, TheEngineStartsWithTheStoredLanguagesAndTunables) {
    struct Case {
        const char* name;
        nlohmann::json preferences;
        std::map<std::string, std::optional<std::string>> expected;  // nullopt: absent
    };
    const Case cases[] = {
        {"interface-de",
         {{"AppLanguagePreference", "de"}},
         {{"ORVEL_FIRST_SPOKEN_LANGUAGE", "de"},
          {"ORVEL_ZHDE_ADAPTER", std::nullopt},
          {"ORVEL_STREAM_AGREEMENT_N", "2"}}},
        {"zh-de-agreement-1",
         {{"SpokenLanguages", "zh,de"}, {"StreamingAgreementN", 1}},
         {{"ORVEL_FIRST_SPOKEN_LANGUAGE", "zh"}, {"ORVEL_ZHDE_ADAPTER", "1"}, {"ORVEL_STREAM_AGREEMENT_N", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch(c.name, c.preferences);
        const auto env = engineEnvironment();
        ASSERT_TRUE(env) << shell_->output() << deliveryLog();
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
