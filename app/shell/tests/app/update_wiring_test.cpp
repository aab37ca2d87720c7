// Updates as the composition root wires them, over the real prompt centre, checker and updater: the
// one checking flag rises with a check from the tray or the main window's link and falls with every
// end of it (a failed check included), and the link hears each change; the launch's consent
// question comes on a later turn, so the launch goes on while it waits for an answer (a build without
// a signing key asks none).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/preferences/settings_keys.h"
#include "app/runtime/settings_store.h"
#include "app/shell/wiring/wire_updates.h"
#include "app/updates/linux_updater.h"
#include "app/updates/update_check_policy.h"

namespace orvel::shell {
namespace {

using updates::UpdateCheckPolicy;

// A feed address this machine cannot use: every check ends at once in the updater's error. Each test
// hands in settings of its own, starting without an answer and without a check.
UpdatesWiring failingUpdates(runtime::ManualExecutor& main, std::vector<std::string>& alerts,
                             runtime::SettingsStore& defaults) {
    defaults.set(updates::LinuxUpdaterConfig::kFeedURLKey, std::string("http://127.0.0.1:9/feed.json"));
    UpdatesPlatform platform;
    platform.showAlert = [&alerts](const std::string& title, const std::string&) { alerts.push_back(title); };
    platform.confirmCheck = [] { return true; };
    return UpdatesWiring::make(
        main, platform, [] {}, [](std::function<void()> work) { work(); }, defaults);
}

TEST(UpdateWiring, EveryEndOfACheckLowersTheOneFlagAndTheLinkHearsIt) {
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    std::vector<std::string> alerts;
    auto wiring = failingUpdates(main, alerts, defaults);
    UpdateCheckPolicy::recordAnswer(false, defaults);
    auto link = wiring.makeCheckLink(main);
    std::vector<std::string> drawn;
    link->onChange([&] { drawn.push_back(link->title() + (link->isEnabled() ? "" : " (disabled)")); });

    link->runCheck();
    main.runUntilIdle();
    // The check's end as this build gives it: without a signing key it says updates are unavailable.
    const std::string ending =
        updates::UpdateBuildSettings::publicKeyHex().empty() ? "Updates Unavailable" : "Update Check Failed";
    EXPECT_EQ(alerts, std::vector<std::string>{ending});
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), "Checking… (disabled)");
    EXPECT_EQ(drawn.back(), "Check for Updates") << "the link was left showing the check that ended";
    EXPECT_FALSE(wiring.center->isChecking());

    // The tray's command raises the same flag, and its failed check lowers it again.
    UpdateCheckPolicy::recordAnswer(true, defaults);
    drawn.clear();
    wiring.checkForUpdatesFromMenu();
    main.runUntilIdle();
    EXPECT_EQ(alerts.size(), 2u);
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.front(), "Checking… (disabled)");
    EXPECT_EQ(drawn.back(), "Check for Updates");
    EXPECT_FALSE(wiring.center->isChecking());
}

TEST(UpdateWiring, TheLaunchConsentQuestionDoesNotHoldTheLaunch) {
    runtime::InMemorySettingsStore defaults;
    runtime::ManualExecutor main;
    std::vector<std::string> alerts;
    auto wiring = failingUpdates(main, alerts, defaults);
    defaults.set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, true);
    std::vector<bool> asked;
    wiring.platform.askConsentAtLaunch = [&](bool isReask) {
        asked.push_back(isReask);
        return false;
    };
    wiring.runAtLaunch(main);
    EXPECT_TRUE(asked.empty()) << "the launch waited for the answer";
    EXPECT_EQ(UpdateCheckPolicy::consentStanding(defaults), UpdateCheckPolicy::ConsentStanding::unanswered);
    main.runUntilIdle();
    // A build without a signing key offers no automatic checks: it asks nothing at all.
    if (updates::UpdateBuildSettings::publicKeyHex().empty()) {
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(UpdateCheckPolicy::consentStanding(defaults), UpdateCheckPolicy::ConsentStanding::unanswered);
        return;
    }
    EXPECT_EQ(asked, std::vector<bool>{false});
    EXPECT_EQ(UpdateCheckPolicy::consentStanding(defaults), UpdateCheckPolicy::ConsentStanding::settled);
    EXPECT_FALSE(wiring.checker->automaticallyChecks());
}

}  // namespace
}  // namespace orvel::shell
