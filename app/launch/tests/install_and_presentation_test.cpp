// The presentation decisions with their log lines, and the install check over a real bundle folder.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/preferences/settings_keys.h"
#include "app/launch/app_presentation_policy.h"
#include "app/launch/install_location_check.h"

namespace orvel::launch {
namespace {

namespace fs = std::filesystem;

// Stands in for the desktop application: the policy code reads and changes it through the
// interface, while a test sets the public fields beforehand and reads them afterwards. It starts
// as regular with no windows, so a test that needs another starting state must set it before the
// call.
class FakeApplication final : public PresentationApplication {
public:
    ActivationPolicy activationPolicy() const override { return policy; }
    // The new policy is stored whatever the answer; accepts only decides what the caller is told.
    bool setActivationPolicy(ActivationPolicy p) override {
        policy = p;
        return accepts;
    }
    void activate() override { ++activations; }
    void deactivate() override { ++deactivations; }
    std::vector<PresentationWindowFacts> windowFacts() const override { return windows; }

    ActivationPolicy policy = ActivationPolicy::regular;
    bool accepts = true;
    int activations = 0, deactivations = 0;
    std::vector<PresentationWindowFacts> windows;
};

TEST(PresentationPolicyTest, WindowCloseDecisions) {
    // The other two windows each differ from titled in a single value, and either difference is
    // enough to keep a window out of the ordinaryWindows count.
    const PresentationWindowFacts titled{true, 0, 1};
    const PresentationWindowFacts floatingPanel{true, 3, 1};
    const PresentationWindowFacts untitled{true, 0, 0};
    struct Case {
        bool menuBarOnly;
        std::vector<PresentationWindowFacts> windows;
        std::string line;
    };
    // The preference and the ordinary windows decide together: with menuBarOnly=1 and a count of 0
    // the policy drops to accessory, with a count of 1 it stays regular, and with menuBarOnly=0 no
    // change is requested even though no window is left.
    const Case cases[] = {
        {true,
         {floatingPanel, untitled},
         "outcome=restoredAccessory reason=userFacingWindowWillClose policyBefore=regular policyAfter=accessory "
         "policyChange=accepted menuBarOnly=1 ordinaryWindows=0"},
        {true,
         {titled},
         "outcome=skippedWindowStillVisible reason=userFacingWindowWillClose policyBefore=regular "
         "policyAfter=regular policyChange=none requested menuBarOnly=1 ordinaryWindows=1"},
        {false,
         {},
         "outcome=skippedPreferenceOff reason=userFacingWindowWillClose policyBefore=regular policyAfter=regular "
         "policyChange=none requested menuBarOnly=0 ordinaryWindows=0"},
    };
    for (const auto& c : cases) {
        FakeApplication app;
        app.windows = c.windows;
        runtime::InMemorySettingsStore defaults;
        defaults.set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, c.menuBarOnly);
        std::vector<std::function<void()>> later;
        std::vector<std::string> lines;
        // The scheduler passed here only stores the function, so the test itself chooses when the
        // decision runs and can look at the state before it.
        AppPresentationPolicy::restoreAccessoryIfNeededAfterUserFacingWindowClosed(
            "userFacingWindowWillClose", app, defaults, [&](std::function<void()> f) { later.push_back(f); },
            [&](const PresentationReport& report) { lines.push_back(report.line()); });
        EXPECT_TRUE(lines.empty()) << "the decision never runs inline";
        // Must stop the test on failure, since later[0] below would read past the end of an empty
        // vector.
        ASSERT_EQ(later.size(), 1u);
        later[0]();
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
    }
}

TEST(PresentationPolicyTest, OpeningAWindowMakesTheApplicationRegularAndActive) {
    FakeApplication app;
    // Starts from accessory because the fake's default is already regular, which would hide
    // whether the policy was changed.
    app.policy = ActivationPolicy::accessory;
    runtime::InMemorySettingsStore defaults;
    defaults.set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, true);
    const auto report = AppPresentationPolicy::activateForUserFacingWindow("MenuOpenMainWindow", app, defaults);
    EXPECT_EQ(report.line(),
              "outcome=activated reason=MenuOpenMainWindow policyBefore=accessory policyAfter=regular "
              "policyChange=accepted menuBarOnly=1 ordinaryWindows=0");
    EXPECT_EQ(app.activations, 1);
    // With nothing stored, the preference counts as off.
    EXPECT_FALSE(DockIconSettings::isMenuBarOnly(runtime::InMemorySettingsStore()));
}

// The main window stays reachable: from the taskbar unless the user chose the tray and a tray shows.
TEST(PresentationPolicyTest, TheMainWindowIsReachableFromTheTaskbarOrTheTray) {
    using Launch = MainWindowReach::AtLaunch;
    struct Case {
        std::optional<bool> menuBarOnly;
        bool setUp, tray;
        MainWindowCloseAction close;
        Launch launch;
    };
    // The tray matters only once menuBarOnly is true. If it is chosen but no tray shows, closing
    // minimises and launch opens minimised, so the taskbar still holds the window. In the last row
    // setup is not completed: launch opens the window, although closing it still hides it to the
    // tray.
    const Case cases[] = {
        {std::nullopt, true, true, MainWindowCloseAction::minimiseToTaskbar, Launch::open},
        {false, true, true, MainWindowCloseAction::minimiseToTaskbar, Launch::open},
        {false, true, false, MainWindowCloseAction::minimiseToTaskbar, Launch::open},
        {true, true, true, MainWindowCloseAction::hideToTray, Launch::stayClosed},
        {true, true, false, MainWindowCloseAction::minimiseToTaskbar, Launch::openMinimised},
        {true, false, true, MainWindowCloseAction::hideToTray, Launch::open},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore defaults;
        // An empty optional leaves the key unset, which tests the default apart from a stored
        // false.
        if (c.menuBarOnly) defaults.set(preferences::SettingsKeys::kShellIsMenuBarOnly.name, *c.menuBarOnly);
        defaults.set("shell.hasCompletedOnboarding", c.setUp);
        const std::string label =
            "tray-only " + std::to_string(c.menuBarOnly.value_or(false)) + ", tray " + std::to_string(c.tray);
        EXPECT_EQ(MainWindowReach::onClose(defaults, c.tray), c.close) << label;
        EXPECT_EQ(MainWindowReach::atLaunch(defaults, c.tray), c.launch) << label;
    }
}

}  // namespace
}  // namespace orvel::launch

namespace orvel::launch {
namespace {

TEST(InstallLocationCheckTest, ABundleWithoutItsEngineIsReportedOnce) {
    // The random parent folder keeps runs apart and is what gets removed at the end.
    const fs::path bundle =
        fs::temp_directory_path() / ("orvel-bundle-" + std::to_string(std::random_device{}())) / "Orvel.app";
    fs::create_directories(bundle / "Contents/Resources");
    runtime::InMemorySettingsStore defaults;
    std::vector<std::string> alerts;
    auto alert = [&](const std::string& message) { alerts.push_back(message); };

    // Both calls share one settings store and the same incomplete bundle, yet a single alert is
    // expected.
    InstallLocationCheck::runIfDue(defaults, bundle, alert);
    InstallLocationCheck::runIfDue(defaults, bundle, alert);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Contents/Resources"), std::string::npos) << alerts[0];

    // A complete layout is silent and stores nothing.
    const fs::path resources = bundle / "Contents/Resources";
    fs::create_directories(resources / "engine-runtime/bin");
    fs::create_directories(resources / "engine");
    std::ofstream(resources / "engine-runtime/bin/OrvelEngine") << "#!/bin/sh\n";
    // A newly written file has no execute permission, so it is granted here to make the engine a
    // runnable program.
    fs::permissions(resources / "engine-runtime/bin/OrvelEngine", fs::perms::owner_all);
    std::ofstream(resources / "engine/orvel_engine.py") << "";
    // Asks problem() directly: after the earlier alert, silence from runIfDue with this store
    // would prove nothing about the layout.
    EXPECT_EQ(InstallLocationCheck::problem(bundle), std::nullopt);
    fs::remove_all(bundle.parent_path());
}

}  // namespace
}  // namespace orvel::launch
