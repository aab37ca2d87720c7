// A scriptable permission environment for the setup guide's tests.
#pragma once

#include <functional>

#include "app/onboarding/permission_environment.h"

namespace orvel::onboarding {

// A scriptable environment for tests: counts every request and changes state only as told.
class FakePermissionEnvironment final : public PermissionEnvironment {
public:
    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::notDetermined;
    bool accessibility = false;
    bool screenRecording = false;
    bool grantedAtLaunch = false;
    // What a request does to the state (nothing by default).
    std::function<void()> onRequestMicrophone, onRequestAccessibility, onRequestScreenRecording;
    int microphoneRequests = 0, accessibilityRequests = 0, screenRecordingRequests = 0;
    int microphoneSettingsOpened = 0, accessibilitySettingsOpened = 0, screenRecordingSettingsOpened = 0;

    MicrophonePermissionStatus microphoneStatus() override { return microphone; }
    void requestMicrophone() override {
        ++microphoneRequests;
        if (onRequestMicrophone) onRequestMicrophone();
    }
    void openMicrophoneSettings() override { ++microphoneSettingsOpened; }
    bool accessibilityTrusted() override { return accessibility; }
    void requestAccessibility() override {
        ++accessibilityRequests;
        if (onRequestAccessibility) onRequestAccessibility();
    }
    void openAccessibilitySettings() override { ++accessibilitySettingsOpened; }
    bool screenRecordingGranted() override { return screenRecording; }
    void requestScreenRecording() override {
        ++screenRecordingRequests;
        if (onRequestScreenRecording) onRequestScreenRecording();
    }
    void openScreenRecordingSettings() override { ++screenRecordingSettingsOpened; }
    bool screenRecordingGrantedAtLaunch() override { return grantedAtLaunch; }
};

}  // namespace orvel::onboarding
