#include "app/onboarding/permission_environment.h"

#include <gtest/gtest.h>

#include "app/dictionary/screen_context_environment.h"

namespace orvel::onboarding {
namespace {

TEST(LivePermissionEnvironmentTest, MicrophoneIsThereOnlyWithAnInputSource) {
    InMemorySettingsStore defaults;
    bool source = false;
    LivePermissionEnvironment::Hooks hooks;
    hooks.hasInputSource = [&] { return source; };
    LivePermissionEnvironment env(defaults, hooks);
    EXPECT_EQ(env.microphoneStatus(), MicrophonePermissionStatus::denied);
    env.requestMicrophone();  // nothing to grant: the status is only read again
    EXPECT_EQ(env.microphoneStatus(), MicrophonePermissionStatus::denied);
    source = true;
    EXPECT_EQ(env.microphoneStatus(), MicrophonePermissionStatus::authorized);
}

TEST(LivePermissionEnvironmentTest, SoundSettingsStartsTheFirstInstalledProgramAsAnArgumentVector) {
    InMemorySettingsStore defaults;
    std::vector<std::vector<std::string>> launched;
    LivePermissionEnvironment::Hooks hooks;
    hooks.soundSettings = {{"absent-settings"}, {"pavucontrol", "--tab=4"}, {"never-reached"}};
    hooks.launch = [&](const std::vector<std::string>& argv) {
        launched.push_back(argv);
        return argv.front() == "pavucontrol";
    };
    LivePermissionEnvironment env(defaults, hooks);
    env.openMicrophoneSettings();
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(launched.back(), (std::vector<std::string>{"pavucontrol", "--tab=4"}));
}

TEST(LivePermissionEnvironmentTest, AccessibilityRequestTurnsTheSwitchOnAndIsReadAtEveryUse) {
    InMemorySettingsStore defaults;
    bool enabled = false;
    int enables = 0;
    LivePermissionEnvironment::Hooks hooks;
    hooks.accessibilityEnabled = [&] { return enabled; };
    hooks.enableAccessibility = [&] {
        ++enables;
        enabled = true;
        return true;
    };
    LivePermissionEnvironment env(defaults, hooks);
    EXPECT_FALSE(env.accessibilityTrusted());
    env.requestAccessibility();
    EXPECT_TRUE(env.accessibilityTrusted());
    enabled = false;  // switched off elsewhere: seen at once
    EXPECT_FALSE(env.accessibilityTrusted());
    env.reminderActions().openAccessibilitySettings();
    EXPECT_EQ(enables, 2);
}

TEST(LivePermissionEnvironmentTest, ScreenReadingIsTheStoredConsentAndLaunchKeepsItsFirstValue) {
    InMemorySettingsStore defaults;
    LivePermissionEnvironment env(defaults, {});
    EXPECT_FALSE(env.screenRecordingGranted());
    EXPECT_FALSE(defaults.hasStoredValue(dictionary::kScreenContextConsentKey)) << "reading never grants";
    env.reminderActions().openScreenRecordingSettings();
    EXPECT_TRUE(defaults.boolOr(dictionary::kScreenContextConsentKey, false));
    EXPECT_TRUE(env.screenRecordingGranted());
    EXPECT_FALSE(env.screenRecordingGrantedAtLaunch());

    InMemorySettingsStore consented;
    consented.set(dictionary::kScreenContextConsentKey, true);
    LivePermissionEnvironment later(consented, {});
    consented.set(dictionary::kScreenContextConsentKey, false);
    EXPECT_TRUE(later.screenRecordingGrantedAtLaunch());
    EXPECT_FALSE(later.screenRecordingGranted());
}

}  // namespace
}  // namespace orvel::onboarding
