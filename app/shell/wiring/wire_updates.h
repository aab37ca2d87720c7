// Updates in the application: the prompt centre, the checker over the Linux updater (feed address a
// setting, signing key a build setting), the gate's inputs from dictation control and the input-idle
// clock, the launch consent question, and the spoken-feedback inbox for the feedback-note key.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/dictation_controller.h"
#include "app/feedback/feedback_inbox.h"
#include "app/dictation/recording_pill_coordinator.h"
#include "app/mainwindow/update_check_link.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/updates/app_update_checker.h"
#include "app/updates/linux_updater.h"
#include "app/updates/update_prompt_center.h"
#include "app/shell/wiring/wire_learning.h"

namespace orvel::shell {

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

// The field watch's "delivery used up" for the update gate. The watch is built before the gate,
// which reads the watch, so the root builds this relay first and hands it to both.
class DeliveryUsedUpRelay {
public:
    void connect(std::weak_ptr<updates::UpdatePromptCenter> center) { center_ = std::move(center); }
    void deliveryUsedUp() const {
        if (auto center = center_.lock()) center->deliveryUsedUp();
    }

private:
    std::weak_ptr<updates::UpdatePromptCenter> center_;
};

struct UpdatesWiring {
    static constexpr const char* kFeedCAFileKey = "UpdateFeedCAFile";

    std::shared_ptr<updates::UpdatePromptCenter> center;
    std::shared_ptr<updates::AppUpdateChecker> checker;
    std::shared_ptr<updates::LinuxUpdater> updater;
    UpdatesPlatform platform;
    // The application's settings: the consent, the feed and the onboarding state.
    runtime::SettingsStore* defaults = nullptr;

    // What the gate reads beside the settings and the input-idle clock. With a controller: its idle
    // test and stage, and the pill's height. With the learning road beside it: the card keeps clear of
    // the field the watch read last; a found update waits while a delivery is still watched or a
    // learned-term banner shows, and hears through `usedUp` when a watch ends by itself. None: never
    // idle, and the gate's defaults.
    struct Surroundings {
        std::shared_ptr<dictation::DictationController> controller;
        std::function<const dictation::RecordingPillCoordinator*()> pill;
        std::shared_ptr<LearningWiring> learning;
        std::shared_ptr<DeliveryUsedUpRelay> usedUp;
    };

    static UpdatesWiring make(runtime::Executor& main, UpdatesPlatform platform, std::function<void()> terminate,
                              std::function<void(std::function<void()>)> runInBackground,
                              runtime::SettingsStore& defaults, Surroundings surroundings = {});
    // The launch step (after the defaults, before the interface language): automatic checks from a
    // stored yes now; the consent question, when due, on a later turn of `main`, so the rest of the
    // launch is not held while it waits for an answer.
    void runAtLaunch(runtime::Executor& main);
    // The tray's "Check for Updates…": raises the one checking flag, lowered by the check's end.
    void checkForUpdatesFromMenu();
    // The main window's update link over the prompt centre: it follows every change of the checking
    // flag and shows its popover for each "up to date" answer.
    std::shared_ptr<mainwindow::UpdateCheckLink> makeCheckLink(runtime::Executor& main);
    // The main window's link: true when a check started.
    bool checkNow(std::function<bool()> confirm);
    // The quit path: an update left waiting is swapped in now.
    void applicationWillTerminate();

    // The inbox in `dataFolder`; it names the application in front when a note is filed.
    static std::shared_ptr<feedback::FeedbackNoteRecording> feedbackInbox(
        feedback::FeedbackInbox::FrontmostAppName frontmost, const std::filesystem::path& dataFolder);
};

}  // namespace orvel::shell
