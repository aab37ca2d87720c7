#include "app/text/interface_text.h"
#include "app/shell/wiring/wire_onboarding.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/audio/linux/system_audio.h"
#include "app/delivery/linux/atspi_accessibility.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/engineclient/model_cache.h"
#include "app/text/unicode_text.h"

extern char** environ;

namespace orvel::shell {

using namespace orvel::onboarding;
using engineclient::ModelInventory;

namespace {

std::map<std::string, std::string> processEnvironment() {
    std::map<std::string, std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

std::optional<std::string> variable(const std::map<std::string, std::string>& env, const char* name) {
    const auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// What the configured recogniser reads: the server's address for the server backend, else
// PocketSphinx's English model folder (`folder`, else where the package installs it).
bool recogniserPresent(const std::optional<std::filesystem::path>& folder) {
    return engineclient::LocalModelSubstitutes::speechRecogniserPresent(
        processEnvironment(), folder ? *folder : engineclient::LocalModelSubstitutes::defaultRecogniserFolder());
}

// Polishing is optional here, so the guide needs the speech model alone, and only as the
// recogniser finds it: nothing a model hub holds counts.
ModelInventory::Status guideModelStatus(const std::optional<std::filesystem::path>& recogniserFolder) {
    const bool present = recogniserPresent(recogniserFolder);
    return ModelInventory::status({ModelInventory::speechModel()}, [present](const ModelInventory::Model& model) {
        return present ? model.expectedBytes : 0;
    });
}

std::string guideModelInstallHint() {
    const auto env = processEnvironment();
    const auto backend = variable(env, "ORVEL_SPEECH_BACKEND");
    if (backend && text::toLower(text::trim(*backend)) == "server")
        return text::tx(
            "Orvel is set to use your transcription server, but no address names it. Start Orvel with "
            "ORVEL_SPEECH_SERVER_URL set to the server's address.");
    return text::tx(
        "Orvel hears you through PocketSphinx and its US English model, which is not installed on this computer. "
        "Install the Debian package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us), then check again.");
}

}  // namespace

OnboardingWiring OnboardingWiring::make(runtime::SettingsStore& defaults, runtime::Executor& main,
                                        std::shared_ptr<PermissionEnvironment> permissions,
                                        std::shared_ptr<dictation::DictationController> controller,
                                        updates::UpdateChecking* checker, std::function<void()> quitApp,
                                        std::optional<std::filesystem::path> recogniserFolder) {
    OnboardingWiring wiring;
    wiring.permissions = permissions;
    OnboardingFlow::Dependencies d;
    d.defaults = &defaults;
    d.main = &main;
    PermissionEnvironment* env = permissions.get();
    d.microphoneStatusCheck = [env] { return env->microphoneStatus(); };
    d.requestMicrophone = [env] { env->requestMicrophone(); };
    d.accessibilityCheck = [env] { return env->accessibilityTrusted(); };
    d.requestAccessibility = [env] { env->requestAccessibility(); };
    d.screenRecordingCheck = [env] { return env->screenRecordingGranted(); };
    d.requestScreenRecording = [env] { env->requestScreenRecording(); };
    d.openMicrophoneSettings = [env] { env->openMicrophoneSettings(); };
    d.openAccessibilitySettings = [env] { env->openAccessibilitySettings(); };
    d.openScreenRecordingSettings = [env] { env->openScreenRecordingSettings(); };
    d.screenRecordingGrantedAtLaunch = env->screenRecordingGrantedAtLaunch();
    if (controller) {
        std::weak_ptr<dictation::DictationController> weak = controller;
        using Kind = dictation::DictationController::Stage::Kind;
        d.firstUtteranceCheck = [weak] {
            auto c = weak.lock();
            return c && !c->lastText().empty();
        };
        d.currentUtteranceText = [weak] {
            auto c = weak.lock();
            if (!c || c->lastText().empty()) return std::string();
            return std::to_string(c->dictationSerial()) + "\x1F" + c->lastText();
        };
        d.startGuideRecording = [weak] {
            if (auto c = weak.lock()) c->beginRecording(dictation::RecordingDestination::cursor);
        };
        d.stopGuideRecording = [weak] {
            if (auto c = weak.lock()) c->confirm();
        };
        d.recordingNow = [weak] {
            auto c = weak.lock();
            return c && c->stage().kind == Kind::listening;
        };
        d.recordingLevel = [weak] {
            auto c = weak.lock();
            return c ? c->level() : 0.0;
        };
        d.dictationBusy = [weak] {
            auto c = weak.lock();
            return c && (c->stage().kind == Kind::transcribing || c->stage().kind == Kind::polishing);
        };
        d.firstUtteranceFailureObservation = [weak]() -> std::optional<std::string> {
            auto c = weak.lock();
            if (c && c->stage().kind == Kind::problem) return c->stage().message;
            return std::nullopt;
        };
    }
    d.modelStatusCheck = [recogniserFolder] { return guideModelStatus(recogniserFolder); };
    d.modelInstallHint = &guideModelInstallHint;
    d.skipsPolishModelDownloadCheck = [] { return true; };
    d.quitApp = std::move(quitApp);
    wiring.flow = OnboardingFlow::make(std::move(d));
    wiring.flow->updateChecker = checker;

    return wiring;
}

onboarding::SystemPermissionEnvironment::DesktopAccess OnboardingWiring::systemDesktopAccess(
    const delivery::SystemDesktop& desktop, const audio::SystemAudio& audio,
    std::function<void(const std::string&)> tell) {
    onboarding::SystemPermissionEnvironment::DesktopAccess access;
    access.tell = std::move(tell);
    access.hasInputSource = audio.hasMicrophone();
    access.accessibilityEnabled = [windows = desktop.windows, accessibility = desktop.accessibility] {
        return windows && windows->hasXTest() && accessibility->toolkitAccessibilityEnabled().value_or(false);
    };
    access.enableAccessibility = [accessibility = desktop.accessibility] {
        return accessibility->enableToolkitAccessibility();
    };
    return access;
}

}  // namespace orvel::shell
