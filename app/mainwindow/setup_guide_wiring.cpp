/*
 * Works out the step on which the setup guide opens, whether the speech model is there, and a text
 * that identifies the latest utterance. initialStep() tests the steps in order and returns the
 * first one still unsettled, so moving a test changes which step wins.
 */
#include "app/mainwindow/internal/setup_guide_wiring.h"

#include "app/preferences/settings_keys.h"

namespace orvel::mainwindow {

SetupGuideModelStatus SetupGuideWiring::modelStatus(const std::filesystem::path& folder) {
    std::error_code ec;
    SetupGuideModelStatus status;
    // A missing folder and an empty one both count as a missing model; the error_code overloads
    // keep file system errors from throwing.
    if (!std::filesystem::is_directory(folder, ec) || std::filesystem::is_empty(folder, ec))
        status.missing.push_back(kSpeechModel);
    return status;
}

SetupGuideStep SetupGuideWiring::initialStep(runtime::SettingsStore& defaults, const Inputs& inputs) {
    const bool promptedMicrophone = preferences::SettingsKeys::kHasPromptedMicrophone.read(defaults);
    // A prompt on record while the system reports no decision is out of date, so it is forgotten,
    // even when onboarding is complete. An unfinished guide then skips the welcome and opens on
    // the microphone step.
    if (promptedMicrophone && inputs.microphone == MicrophonePermissionStatus::notDetermined)
        defaults.remove(preferences::SettingsKeys::kHasPromptedMicrophone.name);
    if (preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults)) return SetupGuideStep::finished;
    // The stored flag as it was before the reset above.
    if (!promptedMicrophone && !preferences::SettingsKeys::kHasPromptedAccessibility.read(defaults) &&
        !preferences::SettingsKeys::kHasPromptedScreenRecording.read(defaults) &&
        !preferences::SettingsKeys::kHasLeftWelcome.read(defaults))
        return SetupGuideStep::welcome;
    if (inputs.microphone != MicrophonePermissionStatus::authorized) return SetupGuideStep::microphone;
    if (!inputs.accessibilityGranted) return SetupGuideStep::accessibility;
    // Unlike the two permissions above, this one may stay ungranted once the user has decided.
    if (!inputs.screenCaptureGranted && !preferences::SettingsKeys::kHasDecidedScreenRecording.read(defaults))
        return SetupGuideStep::screenRecording;
    if (!inputs.models.missing.empty()) return SetupGuideStep::models;
    if (preferences::SettingsKeys::kHasFinishedSpeechTest.read(defaults)) return SetupGuideStep::updateConsent;
    return SetupGuideStep::firstUtterance;
}

std::string SetupGuideWiring::currentUtteranceText(std::int64_t serial, const std::string& lastText) {
    if (lastText.empty()) return {};
    // Serial 7 with "ok" gives "7", the separator, then "ok", so the same words under a new serial
    // still differ.
    return std::to_string(serial) + "\x1F" + lastText;
}

}  // namespace orvel::mainwindow
