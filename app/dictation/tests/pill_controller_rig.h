// A real dictation controller over fakes on a manual executor, as the recording indicator's tests
// drive it: pressed into listening, or led to a problem by the launch check.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/tests/dictation_fakes.h"

namespace orvel::dictation::testing {

struct PillControllerRig {
    PillControllerRig() {
        DictationController::Collaborators c;
        c.hotkey = hotkey;
        c.recorder = recorder;
        c.engine = engine;
        c.bias = std::make_shared<FakeBias>();
        c.paster = std::make_shared<FakePaster>(main);
        c.polisher = std::make_shared<FakePolisher>(main);
        c.mediaQuiet = std::make_shared<FakeQuiet>();
        c.history = std::make_shared<FakeHistory>();
        c.clipboard = std::make_shared<FakeClipboard>();
        c.timings = std::make_shared<FakeTimings>();
        c.localCompute = std::make_shared<FakeLocalCompute>();
        DictationController::Environment environment;
        environment.defaults = &defaults;
        environment.notifications = &notifications;
        environment.microphoneStatus = [this] { return microphone; };
        environment.isAccessibilityTrusted = [] { return true; };
        environment.playSound = [](audio::DictationSound) {};
        environment.prepareForPaste = [](const std::string& text) { return text; };
        environment.readFile = [](const std::filesystem::path&) { return std::optional<std::vector<std::uint8_t>>(); };
        controller = DictationController::make(c, environment, main);
    }

    // The recording key pressed and the capture under way: the stage is listening.
    void press() {
        controller->beginRecording(RecordingDestination::cursor);
        main.runUntilIdle();
        if (recorder->onCaptureBegan) recorder->onCaptureBegan();
        main.runUntilIdle();
    }

    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter notifications;
    std::shared_ptr<FakeHotkey> hotkey = std::make_shared<FakeHotkey>();
    std::shared_ptr<FakeDeferredRecorder> recorder = std::make_shared<FakeDeferredRecorder>();
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(main);
    MicrophonePermissionStatus microphone = MicrophonePermissionStatus::authorized;
    std::shared_ptr<DictationController> controller;
};

}  // namespace orvel::dictation::testing
