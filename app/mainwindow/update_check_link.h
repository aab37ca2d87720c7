// The "Check for Updates" link under the sidebar's Settings button: starts one check through the
// update policy (which asks for consent first when the user never answered), shows "Checking…"
// while a check runs, and a "You're Up to Date" popover for 4 s when the updater reports no update.
// The update machinery itself is another part of the application; it arrives through this seam.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"

namespace orvel::mainwindow {

// What the link needs of the update prompt centre and the update checker.
struct UpdateCheckSeam {
    std::function<bool()> isChecking;
    std::function<void(bool)> setChecking;
    // Whether a checker exists that will end a started check.
    bool hasChecker = false;
    // The policy's "check now": asks `confirm` when consent was never answered; true when a check started.
    std::function<bool(std::function<bool()> confirm)> checkNow;
    // The consent question ("Turn On and Check" answers true).
    std::function<bool()> confirm;
};

class UpdateCheckLink : public std::enable_shared_from_this<UpdateCheckLink> {
public:
    static constexpr std::chrono::seconds kUpToDateShown{4};

    static std::shared_ptr<UpdateCheckLink> make(runtime::Executor& main, UpdateCheckSeam seam);

    std::string title() const;  // "Checking…" or "Check for Updates"
    bool isEnabled() const { return !seam_.isChecking(); }
    bool showsUpToDatePopover() const { return showsUpToDate_; }
    static std::string upToDateDetail(const std::string& shortVersion);

    void runCheck();
    // The updater found no newer version.
    void upToDateArrived();
    // The checking flag changed (a check began or ended, however it ended): redraw.
    void checkingChanged() { changed(); }
    // The popover was closed early (a click outside).
    void closePopover();
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    UpdateCheckLink(runtime::Executor& main, UpdateCheckSeam seam) : main_(main), seam_(std::move(seam)) {}
    void changed() {
        if (observer_) observer_();
    }

    runtime::Executor& main_;
    UpdateCheckSeam seam_;
    bool showsUpToDate_ = false;
    std::function<void()> observer_;
};

// The launch-time microphone window comes up at most once per gate: at the first appearance of the
// main window, when setup is complete and the microphone is not there. The main window's scene holds
// the application's one gate.
class MicrophoneLaunchGate {
public:
    // Spends the gate's one chance; true when the window should come up now.
    bool shouldPresentOnce(bool setupComplete, bool microphoneAuthorized);

private:
    std::atomic<bool> spent_{false};
};

}  // namespace orvel::mainwindow
