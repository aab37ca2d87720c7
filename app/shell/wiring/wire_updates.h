// Updates in the application: the prompt centre, the checker over the Linux updater (feed address a
// setting, signing key a build setting), the gate's inputs from dictation control and the input-idle
// clock, the launch consent question, and the spoken-feedback inbox for the feedback-note key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/dictation_controller.h"
#include "app/dictation/dictation_interfaces.h"
#include "app/dictation/recording_pill_coordinator.h"
#include "app/mainwindow/update_check_link.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/updates/app_update_checker.h"
#include "app/updates/linux_updater.h"
#include "app/updates/update_prompt_center.h"
#include "app/shell/wiring/wire_learning.h"

namespace orvel {

// What updates need of the toolkit.
struct UpdatesPlatform {
    std::shared_ptr<updates::UpdateCardPresenting> card;
    // "Update Check Failed": shown without waiting for the user.
    std::function<void(const std::string& title, const std::string& informative)> showAlert;
    // The launch question; the answer is the checkbox.
    std::function<bool(bool isReask)> askConsentAtLaunch;
    // "Turn on automatic checks and check now?": true for "Turn On and Check".
    std::function<bool()> confirmCheck;
};

struct UpdatesWiring {
    static constexpr const char* kFeedCAFileKey = "UpdateFeedCAFile";

    std::shared_ptr<updates::UpdatePromptCenter> center;
    std::shared_ptr<updates::AppUpdateChecker> checker;
    std::shared_ptr<updates::LinuxUpdater> updater;
    UpdatesPlatform platform;
    // The application's settings: the consent, the feed and the onboarding state.
    SettingsStore* defaults = nullptr;

    static UpdatesWiring make(Executor& main, UpdatesPlatform platform, std::function<void()> terminate,
                              std::function<void(std::function<void()>)> runInBackground, SettingsStore& defaults);
    // Once the controller exists: the idle test, the stage subscription and the gate's inputs.
    // `editedField`: the frame of the field the last dictation went into, as the field watch last
    // read it; the floating card keeps clear of it.
    void attach(const std::shared_ptr<dictation::DictationController>& controller,
                std::function<const dictation::RecordingPillCoordinator*()> pill,
                std::function<std::optional<updates::ScreenRect>()> editedField);
    // attach() beside the learning road: the card keeps clear of the field it watched last; a found
    // update waits while a delivery is still watched or a learned-term banner shows, and hears when
    // a watch ends by itself.
    void attachBesideLearning(const std::shared_ptr<dictation::DictationController>& controller,
                              std::function<const dictation::RecordingPillCoordinator*()> pill,
                              const std::shared_ptr<LearningWiring>& learning);
    // The launch step (after the defaults, before the interface language): automatic checks from a
    // stored yes now; the consent question, when due, on a later turn of `main`, so the rest of the
    // launch is not held while it waits for an answer.
    void runAtLaunch(Executor& main);
    // The tray's "Check for Updates…": raises the one checking flag, lowered by the check's end.
    void checkForUpdatesFromMenu();
    // The main window's update link over the prompt centre: it follows every change of the checking
    // flag and shows its popover for each "up to date" answer.
    std::shared_ptr<mainwindow::UpdateCheckLink> makeCheckLink(Executor& main);
    // The main window's link: true when a check started.
    bool checkNow(std::function<bool()> confirm);
    // The quit path: an update left waiting is swapped in now.
    void applicationWillTerminate();

    static std::shared_ptr<dictation::FeedbackNoteRecording> feedbackInbox();
};

}  // namespace orvel
