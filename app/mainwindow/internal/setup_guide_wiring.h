// What the main window gives the setup guide when it creates it: where a new guide starts, the
// stored flags it reads (a stale microphone-prompt flag is dropped), the speech model it needs,
// and the dictation closures' texts. The guide's own steps and sheet belong to onboarding.
// On this system the speech model is PocketSphinx's English model, installed from its package (the
// guide says so when it is missing; nothing is fetched); polishing is optional and never counts as missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/home_reminder.h"
#include "app/runtime/settings_store.h"

namespace orvel::mainwindow {

enum class SetupGuideStep {
    welcome,
    microphone,
    accessibility,
    screenRecording,
    models,
    firstUtterance,
    updateConsent,
    finished
};

struct SetupGuideModelStatus {
    std::vector<std::string> missing;
    bool operator==(const SetupGuideModelStatus&) const = default;
};

struct SetupGuideWiring {
    static constexpr const char* kSpeechModel = "pocketsphinx-en-us";

    struct Inputs {
        MicrophonePermissionStatus microphone = MicrophonePermissionStatus::notDetermined;
        bool accessibilityGranted = false;
        bool screenCaptureGranted = false;
        SetupGuideModelStatus models;
    };

    // The speech model is present when its folder holds the acoustic model.
    static SetupGuideModelStatus modelStatus(const std::filesystem::path& speechModelFolder);
    // The first step whose rule applies; removes "shell.onboarding.hasPromptedMicrophone" when the
    // microphone is undetermined again (access was reset since the prompt).
    static SetupGuideStep initialStep(runtime::SettingsStore& defaults, const Inputs& inputs);
    // The empty text before the first dictation, else the serial, U+001F and the text, so two
    // dictations of the same words differ.
    static std::string currentUtteranceText(std::int64_t dictationSerial, const std::string& lastText);
    // Whether the guide's sheet is up: only while setup is incomplete and nothing is quitting.
    static bool sheetPresented(bool isComplete, bool isDismissedForQuit, bool isQuitting) {
        return !isComplete && !isDismissedForQuit && !isQuitting;
    }
    // A first-run sheet goes away only by the guide's own progress; a replay may be dismissed.
    static bool sheetDismissible(bool isReplay) { return isReplay; }
};

}  // namespace orvel::mainwindow
