// The launch as the real composition root runs it, watched through recording stand-ins for what it
// reaches outside the process (the settings store, the keyboard, the engine process): the update
// consent reads the settings only after the defaults are registered, and while its question waits
// for an answer the rest of the launch goes on (the recording key listens, the engine is started).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/taileditor/replacement_bridge.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/runtime/settings_store.h"
#include "app/shell/shell_app_delegate.h"
#include "app/updates/linux_updater.h"
#include "app/updates/update_check_policy.h"
#include "testsupport/free_port.h"

namespace orvel::shell {
namespace {

using updates::UpdateCheckPolicy;

// What happened, in order, from any thread.
class Timeline {
public:
    void add(const std::string& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool has(const std::string& event) const {
        const auto all = events();
        return std::find(all.begin(), all.end(), event) != all.end();
    }
    // Position of the first `event`; the end when it never happened.
    std::size_t first(const std::string& event) const {
        const auto all = events();
        return static_cast<std::size_t>(std::find(all.begin(), all.end(), event) - all.begin());
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// The application's settings, noting when the defaults arrive and when the update consent is read.
class RecordingSettings final : public runtime::SettingsStore {
public:
    explicit RecordingSettings(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    std::string domain() const override { return inner_.domain(); }
    std::optional<runtime::SettingsValue> object(const std::string& key) const override {
        if (key == UpdateCheckPolicy::kChecksAllowedKey || key == UpdateCheckPolicy::kAnsweredKey)
            timeline_->add("consent read");
        return inner_.object(key);
    }
    runtime::SettingsWrite set(const std::string& key, const runtime::SettingsValue& value) override {
        return inner_.set(key, value);
    }
    runtime::SettingsWrite remove(const std::string& key) override { return inner_.remove(key); }
    void registerDefaults(const runtime::SettingsDictionary& defaults) override {
        timeline_->add("defaults registered");
        inner_.registerDefaults(defaults);
    }
    bool hasStoredValue(const std::string& key) const override { return inner_.hasStoredValue(key); }
    runtime::SettingsDictionary storedValues() const override { return inner_.storedValues(); }
    std::uint64_t addObserver(Observer observer) override { return inner_.addObserver(std::move(observer)); }
    void removeObserver(std::uint64_t token) override { inner_.removeObserver(token); }

private:
    // Shared: what the launch leaves queued may still reach the store after the test.
    std::shared_ptr<Timeline> timeline_;
    runtime::InMemorySettingsStore inner_;
};

class RecordingKeyboard final : public dictation::KeyboardEventSource {
public:
    explicit RecordingKeyboard(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    std::uint64_t addWatcher(dictation::KeyboardWatcher) override {
        timeline_->add("key monitor");
        return ++tokens_;
    }
    void removeWatcher(std::uint64_t) override {}
    bool isTrusted() const override { return true; }
    bool isKeyDown(std::uint16_t) const override { return false; }

private:
    std::shared_ptr<Timeline> timeline_;
    std::uint64_t tokens_ = 0;
};

// Notes each engine start and refuses it, so no process is made.
class RecordingSpawner final : public engineclient::EngineProcessSpawning {
public:
    explicit RecordingSpawner(std::shared_ptr<Timeline> timeline) : timeline_(std::move(timeline)) {}
    engineclient::EngineSpawnResult spawn(const std::map<std::string, std::string>&,
                                          engineclient::EngineExitCallback) override {
        timeline_->add("engine start");
        return {nullptr, {engineclient::EngineSpawnError::Kind::launchFailed, "a test spawns no engine"}};
    }

private:
    std::shared_ptr<Timeline> timeline_;
};

// Runs the main loop's work until `done` holds or `limit` has passed.
template <class Done>
bool pumpUntil(runtime::MainLoop& main, Done done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        main.runDueTasks();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the launch changes of the whole process, put back when the test ends so the tests after it
// in the same process meet what they would alone: the runtime folder and the signal mask (the
// launch's trap blocks SIGTERM and SIGINT in the calling thread).
class ProcessStateRestorer {
public:
    ProcessStateRestorer() {
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) runtime_ = runtime;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask_);
    }
    ~ProcessStateRestorer() {
        if (runtime_)
            ::setenv("XDG_RUNTIME_DIR", runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    ProcessStateRestorer(const ProcessStateRestorer&) = delete;
    ProcessStateRestorer& operator=(const ProcessStateRestorer&) = delete;

private:
    std::optional<std::string> runtime_;
    sigset_t mask_{};
};

TEST(LaunchOverTheRoot, TheConsentReadsRegisteredDefaultsAndItsQuestionDoesNotHoldTheLaunch) {
    const ProcessStateRestorer restorer;  // first made, last undone: after the launch has gone
    const auto timelineOwner = std::make_shared<Timeline>();
    Timeline& timeline = *timelineOwner;
    auto settings = std::make_shared<RecordingSettings>(timelineOwner);
    // A new user: the setup guide is done, the update question not yet answered.
    settings->set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, true);
    // The replacement bridge the launch opens: a port and a hand-over folder of this test's own.
    settings->set(taileditor::ReplacementBridge::kPortSetting, testsupport::freePort());
    const auto runtime = runtime::AppSupportLocation::containerURL() / "runtime";
    std::filesystem::create_directories(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

    auto main = std::make_shared<runtime::MainLoop>();
    ShellPlatform platform;
    // The question is modal: while it waits, the application's loop keeps running, as a dialog's
    // own event loop does. It waits here until the engine has been started (or gives up).
    bool engineStartedWhileAsked = false;
    platform.updates.askConsentAtLaunch = [&](bool) {
        timeline.add("consent question");
        engineStartedWhileAsked = pumpUntil(
            *main, [&] { return timeline.has("engine start"); }, std::chrono::seconds(20));
        return false;
    };
    ShellSystems systems;
    systems.defaults = settings;
    systems.sharedSuite = std::make_shared<runtime::InMemorySettingsStore>("com.orvelapp.orvel");
    systems.openKeyboard = [timelineOwner](runtime::Executor&) {
        return std::make_shared<RecordingKeyboard>(timelineOwner);
    };
    systems.engineSpawner = std::make_shared<RecordingSpawner>(timelineOwner);
    systems.enginePorts = {testsupport::freePort()};
    // Beside the user's session: no key posted, no instance lock, no recovery.
    systems.actsOnDesktop = false;
    systems.ownsSession = false;
    auto delegate = ShellAppDelegate::make(main, platform, systems);

    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(timeline.has("key monitor")) << "the launch did not start the recording key";
    EXPECT_FALSE(timeline.has("consent question")) << "the launch waited for the consent's answer";
    // A build without a signing key offers no automatic checks: it asks nothing, once the engine
    // started as ever.
    if (updates::UpdateBuildSettings::publicKeyHex().empty()) {
        ASSERT_TRUE(pumpUntil(
            *main, [&] { return timeline.has("engine start"); }, std::chrono::seconds(20)));
        EXPECT_FALSE(timeline.has("consent question"));
        EXPECT_LT(timeline.first("defaults registered"), timeline.first("consent read"));
        EXPECT_TRUE(delegate->applicationWillTerminate());
        return;
    }
    ASSERT_TRUE(pumpUntil(
        *main, [&] { return timeline.has("consent question"); }, std::chrono::seconds(20)));

    EXPECT_TRUE(engineStartedWhileAsked) << "the engine was not started while the question waited";
    EXPECT_LT(timeline.first("defaults registered"), timeline.first("consent read"))
        << "the consent read the settings before the defaults were registered";
    EXPECT_LT(timeline.first("key monitor"), timeline.first("consent question"));
    EXPECT_EQ(UpdateCheckPolicy::consentStanding(*settings), UpdateCheckPolicy::ConsentStanding::settled);
    EXPECT_TRUE(delegate->applicationWillTerminate());
}

}  // namespace
}  // namespace orvel::shell
