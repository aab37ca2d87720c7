// Updates in the application; see wire_updates.h.
#include "app/shell/wiring/wire_updates.h"

#include <unistd.h>

#include "app/audio/linux/system_audio.h"
#include "app/engineclient/engine_bundle_layout.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/app_support_location.h"
#include "app/launch/app_relaunch.h"
#include "app/updates/curl_update_transport.h"
#include "app/feedback/feedback_inbox.h"
#include "app/updates/update_archive.h"
#include "app/updates/update_check_policy.h"

namespace orvel::shell {

namespace fs = std::filesystem;
using updates::UpdateCheckPolicy;

namespace {

using Kind = dictation::DictationController::Stage::Kind;

// The gate's inputs as the surroundings give them; see Surroundings.
updates::UpdatePromptCenter::UsedUpGateInputs gateInputs(const UpdatesWiring::Surroundings& around,
                                                         runtime::SettingsStore* defaults) {
    // Without a controller the inputs go back as they were constructed, with none of the functions
    // below set.
    updates::UpdatePromptCenter::UsedUpGateInputs gate;
    if (!around.controller) return gate;
    std::function<std::optional<updates::ScreenRect>()> editedField;
    if (around.learning) {
        // The gate must not extend the life of the learning wiring. Once that is gone, the
        // closures report no edited field, no watching and no banner.
        const std::weak_ptr<LearningWiring> weak = around.learning;
        editedField = [weak]() -> std::optional<updates::ScreenRect> {
            auto learning = weak.lock();
            const auto frame = learning ? learning->observer()->lastEditedFieldFrame() : std::nullopt;
            if (!frame) return std::nullopt;
            return updates::ScreenRect{frame->x, frame->y, frame->width, frame->height};
        };
        gate.isWatchingDelivery = [weak] {
            auto learning = weak.lock();
            return learning && learning->observer()->isWatching();
        };
        gate.isBannerShowing = [weak] {
            auto learning = weak.lock();
            return learning && learning->banner()->current().has_value();
        };
    }
    gate.isOnboardingComplete = [defaults] {
        return preferences::SettingsKeys::kHasCompletedOnboarding.read(*defaults);
    };
    // The probe is made once, here, and kept in the closure; each question only reads it.
    gate.secondsSinceLastInput = [idle = audio::SystemAudio::inputIdleProbe()] {
        return audio::SystemInputIdle::seconds(idle);
    };
    // Worked out afresh at each call, because the field and the pill can move or vanish between
    // cards. Without learning `editedField` is empty and no field frame is set; the pill's height
    // counts only while its panel is visible.
    gate.cardPlacement = [pill = around.pill, editedField] {
        updates::CardPlacement placement;
        if (editedField) placement.fieldFrame = editedField();
        const auto* coordinator = pill ? pill() : nullptr;
        if (coordinator && coordinator->panel() && coordinator->panel()->isVisible())
            placement.pillWindowHeight = coordinator->panel()->frameHeight();
        return placement;
    };
    return gate;
}

// A missing controller answers false, and so does one that has since been destroyed: an unknown
// stage is never taken for idle.
std::function<bool()> idleTest(const std::shared_ptr<dictation::DictationController>& controller) {
    if (!controller) return [] { return false; };
    return [weak = std::weak_ptr(controller)] {
        auto c = weak.lock();
        return c && c->stage().is(Kind::idle);
    };
}

}  // namespace

std::shared_ptr<feedback::FeedbackNoteRecording> UpdatesWiring::feedbackInbox(
    feedback::FeedbackInbox::FrontmostAppName frontmost, const std::filesystem::path& dataFolder) {
    return std::make_shared<feedback::FeedbackInbox>(std::move(frontmost),
                                                     feedback::FeedbackInboxWriter::inboxURL(dataFolder));
}

UpdatesWiring UpdatesWiring::make(runtime::Executor& main, UpdatesPlatform platform, std::function<void()> terminate,
                                  std::function<void(std::function<void()>)> runInBackground,
                                  runtime::SettingsStore& defaults, Surroundings surroundings) {
    UpdatesWiring w;
    w.platform = platform;
    w.defaults = &defaults;
    // The center comes first because the checker and the observers below are all built around it.
    w.center =
        updates::UpdatePromptCenter::make(main, idleTest(surroundings.controller), gateInputs(surroundings, &defaults));

    const fs::path bundle = engineclient::MainBundle::url();
    const auto info = updates::UpdateArchive::readBundleInfo(bundle);
    std::error_code ec;
    // With the error code given, a failed read leaves an empty path instead of throwing out of
    // launch.
    const fs::path executable = fs::read_symlink("/proc/self/exe", ec);

    updates::UpdateDriverPlatform driverPlatform;
    driverPlatform.presenter = platform.card;
    driverPlatform.showAlert = platform.showAlert;
    // The short version is for the driver and the transport's name, such as "Orvel/1.4", while the
    // updater's running version below uses the full one. A bundle without readable information
    // gives empty versions and "Orvel/?".
    driverPlatform.currentVersion = info ? info->shortVersion : "";
    driverPlatform.consentAllowsAutomaticChecks = [&defaults] {
        return preferences::SettingsKeys::boolValue(defaults, UpdateCheckPolicy::kChecksAllowedKey);
    };

    updates::LinuxUpdaterConfig config;
    config.feedURL = preferences::SettingsKeys::stringValue(defaults, updates::LinuxUpdaterConfig::kFeedURLKey);
    // The key built into this program, else the one the running bundle's information file names
    // (written there when the bundle was built; the bundle is this program's own code).
    config.publicKeyHex = updates::UpdateBuildSettings::publicKeyHex();
    if (config.publicKeyHex.empty() && info) config.publicKeyHex = info->updatePublicKey;
    config.bundle = bundle;
    config.runningExecutable = executable;
    config.runningVersion = info ? info->version : "";
    // An empty setting counts as absent, so the transport gets either a real path or none.
    const auto caFile = defaults.stringValue(kFeedCAFileKey);
    config.transport = std::make_shared<updates::CurlUpdateTransport>(
        "Orvel/" + (info ? info->shortVersion : std::string("?")), caFile && !caFile->empty() ? caFile : std::nullopt);
    // The updater's configuration wants a shared pointer, but the caller owns the store. The
    // deleter does nothing, so dropping the last copy leaves the store alone; the store must
    // outlive the updater and the closures that refer to it.
    config.store = std::shared_ptr<runtime::SettingsStore>(&defaults, [](runtime::SettingsStore*) {});
    config.runInBackground = std::move(runInBackground);
    config.relaunch = [terminate](const fs::path& newExecutable) {
        return launch::AppRelaunch::now(newExecutable, {newExecutable.string()}, terminate);
    };
    std::shared_ptr<updates::LinuxUpdater> updater;
    // The factory captures locals by reference, so it has to run inside this constructor and must
    // not be kept for later. It also leaves the updater in the local variable, which is stored and
    // used just below.
    w.checker = std::make_shared<updates::AppUpdateChecker>(
        w.center, driverPlatform, [&](std::shared_ptr<updates::UpdateUserDriver> driver) {
            updater = updates::LinuxUpdater::make(main, std::move(driver), config);
            return updater;
        });
    w.updater = updater;
    // This version has started: the bundle kept from before the swap is no longer needed.
    w.updater->newVersionStarted();
    if (surroundings.controller) {
        // The observer holds the center weakly, so a controller that lives longer does not keep it
        // alive. It reduces each stage to whether it is idle.
        surroundings.controller->addStageObserver([center = std::weak_ptr(w.center)](const auto&, const auto& now) {
            if (auto c = center.lock()) c->stageChanged(now.is(Kind::idle));
        });
        // Evaluated once now, so the gate does not have to wait for the first change of stage.
        w.center->evaluateUsedUpGate();
    }
    if (surroundings.usedUp) surroundings.usedUp->connect(w.center);
    return w;
}

void UpdatesWiring::runAtLaunch(runtime::Executor& main) {
    // The stored answer is applied before any question is asked. The question is posted to the
    // main executor and so comes after this call has queued it; the closure copies the members it
    // uses and does not need this object, only the settings store.
    UpdateCheckPolicy::applyStoredConsent(*defaults, checker.get());
    main.post([checker = checker, ask = platform.askConsentAtLaunch, defaults = defaults] {
        UpdateCheckPolicy::askAtLaunchIfDue(*defaults, checker.get(), ask);
    });
}

void UpdatesWiring::checkForUpdatesFromMenu() {
    // Raised before the confirmation, so the check already shows as running while the user is
    // being asked. When a check really starts, the flag stays up after this method returns.
    center->setChecking(true);
    const bool started = UpdateCheckPolicy::handleCheckForUpdates(*defaults, checker.get(), platform.confirmCheck);
    // Declined, or no updater to end the check: nothing else would lower the flag.
    if (!started || !checker || !checker->isStarted()) center->setChecking(false);
}

std::shared_ptr<mainwindow::UpdateCheckLink> UpdatesWiring::makeCheckLink(runtime::Executor& main) {
    mainwindow::UpdateCheckSeam seam;
    seam.isChecking = [center = center] { return center->isChecking(); };
    seam.setChecking = [center = center](bool value) { center->setChecking(value); };
    // Fixed when the link is made: a checker set afterwards would not change it.
    seam.hasChecker = checker != nullptr;
    seam.checkNow = [checker = checker, defaults = defaults](std::function<bool()> confirm) {
        return UpdateCheckPolicy::handleCheckUpdatesNow(*defaults, checker.get(), confirm);
    };
    seam.confirm = platform.confirmCheck;
    auto link = mainwindow::UpdateCheckLink::make(main, std::move(seam));
    // The center keeps this observer, so it holds both the link and the center weakly; a strong
    // center here would be a cycle. `lastAnswer` starts at the present value, so an answer that
    // arrived before the link existed is not reported as new. A new answer is passed on before the
    // general change notice.
    center->addObserver(
        [weak = std::weak_ptr(link), center = std::weak_ptr(center), lastAnswer = center->upToDateArrived()]() mutable {
            auto l = weak.lock();
            auto c = center.lock();
            if (!l || !c) return;
            if (c->upToDateArrived() != lastAnswer) {
                lastAnswer = c->upToDateArrived();
                l->upToDateArrived();
            }
            l->checkingChanged();
        });
    return link;
}

bool UpdatesWiring::checkNow(std::function<bool()> confirm) {
    return UpdateCheckPolicy::handleCheckUpdatesNow(*defaults, checker.get(), confirm);
}

void UpdatesWiring::applicationWillTerminate() {
    // A wiring that was never filled by make has no updater, and quitting then installs nothing.
    if (updater) updater->installOnQuit();
}

}  // namespace orvel::shell
