#include "app/shell/wiring/wire_onboarding.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "app/engineclient/engine_bundle_layout.h"
#include "app/engineclient/model_cache.h"

extern char** environ;

namespace orvel {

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

// Polishing is optional here, so the guide needs the speech model alone. Tests of the download
// name a small repository's size in ORVEL_TEST_SPEECH_MODEL_BYTES.
std::vector<ModelInventory::Model> guideModels() {
    ModelInventory::Model speech = ModelInventory::speechModel();
    if (const auto bytes = variable(processEnvironment(), "ORVEL_TEST_SPEECH_MODEL_BYTES")) {
        char* end = nullptr;
        const long long value = std::strtoll(bytes->c_str(), &end, 10);
        if (end && *end == '\0' && value > 0) speech.expectedBytes = value;
    }
    return {speech};
}

// The speech model counts as present when the recogniser's files are installed (tests point
// ORVEL_TEST_RECOGNISER_FOLDER elsewhere), else by what the hub cache holds.
ModelInventory::Status guideModelStatus() {
    const auto env = processEnvironment();
    const auto folder = variable(env, "ORVEL_TEST_RECOGNISER_FOLDER");
    const bool recogniser = engineclient::LocalModelSubstitutes::speechRecogniserPresent(
        env, folder ? std::filesystem::path(*folder) : engineclient::LocalModelSubstitutes::defaultRecogniserFolder());
    return ModelInventory::status(guideModels(), [recogniser](const ModelInventory::Model& model) {
        return recogniser ? model.expectedBytes : engineclient::HuggingFaceCache::bytesPresent(model);
    });
}

}  // namespace

OnboardingWiring OnboardingWiring::make(SettingsStore& defaults, Executor& main,
                                        std::shared_ptr<PermissionEnvironment> permissions,
                                        std::shared_ptr<dictation::DictationController> controller,
                                        updates::UpdateChecking* checker, std::function<void()> quitApp) {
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
    d.modelStatusCheck = &guideModelStatus;
    d.skipsPolishModelDownloadCheck = [] { return guideModels().size() < 2; };
    d.quitApp = std::move(quitApp);
    wiring.flow = OnboardingFlow::make(std::move(d));
    wiring.flow->updateChecker = checker;

    std::weak_ptr<OnboardingFlow> weakFlow = wiring.flow;
    Executor* loop = &main;
    wiring.flow->startModelFetch = [weakFlow, loop] {
        const auto interpreter = engineclient::EngineBundleLayout::currentInterpreter();
        if (!interpreter) {
            if (auto flow = weakFlow.lock())
                flow->modelFetchFinished(engineclient::ModelFetchError::failed("no details").description());
            return;
        }
        std::thread([weakFlow, loop, interpreter = *interpreter] {
            engineclient::BundledEngineModelFetcher fetcher(interpreter);
            std::vector<ModelInventory::Model> missing = guideModelStatus().missing;
            const auto failure = fetcher.fetch(missing, [weakFlow, loop](std::int64_t) {
                loop->post([weakFlow] {
                    if (auto flow = weakFlow.lock()) flow->refresh();
                });
            });
            loop->post([weakFlow, failure] {
                if (auto flow = weakFlow.lock())
                    flow->modelFetchFinished(failure ? std::optional(failure->description()) : std::nullopt);
            });
        }).detach();
    };
    return wiring;
}

}  // namespace orvel
