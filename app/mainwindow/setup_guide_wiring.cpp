#include "app/mainwindow/setup_guide_wiring.h"

namespace orvel::mainwindow {

SetupGuideModelStatus SetupGuideWiring::modelStatus(const std::filesystem::path& folder) {
    std::error_code ec;
    SetupGuideModelStatus status;
    if (!std::filesystem::is_directory(folder, ec) || std::filesystem::is_empty(folder, ec))
        status.missing.push_back(kSpeechModel);
    return status;
}

SetupGuideStep SetupGuideWiring::initialStep(SettingsStore& defaults, const Inputs& inputs) {
    const bool promptedMicrophone = defaults.boolOr("shell.onboarding.hasPromptedMicrophone", false);
    if (promptedMicrophone && inputs.microphone == MicrophonePermissionStatus::notDetermined)
        defaults.remove("shell.onboarding.hasPromptedMicrophone");
    if (defaults.boolOr("shell.hasCompletedOnboarding", false)) return SetupGuideStep::finished;
    // The stored flag as it was before the reset above.
    if (!promptedMicrophone && !defaults.boolOr("shell.hasPromptedForAccessibility", false) &&
        !defaults.boolOr("shell.onboarding.hasPromptedScreenRecording", false) &&
        !defaults.boolOr("shell.onboarding.hasLeftWelcome", false))
        return SetupGuideStep::welcome;
    if (inputs.microphone != MicrophonePermissionStatus::authorized) return SetupGuideStep::microphone;
    if (!inputs.accessibilityGranted) return SetupGuideStep::accessibility;
    if (!inputs.screenCaptureGranted && !defaults.boolOr("shell.onboarding.hasDecidedScreenRecording", false))
        return SetupGuideStep::screenRecording;
    if (!inputs.models.missing.empty()) return SetupGuideStep::models;
    if (defaults.boolOr("shell.onboarding.hasFinishedSpeechTest", false)) return SetupGuideStep::updateConsent;
    return SetupGuideStep::firstUtterance;
}

std::string SetupGuideWiring::currentUtteranceText(std::int64_t serial, const std::string& lastText) {
    if (lastText.empty()) return {};
    return std::to_string(serial) + "\x1F" + lastText;
}

}  // namespace orvel::mainwindow
