/*
 * Decides when the application acts as a regular one and when it goes back to living in the tray,
 * and records each decision as a report. Showing a window switches the policy at once, while
 * closing one hands the decision to a caller-supplied scheduler, which determines when it runs.
 * Both paths read the policy before and after the change and count the ordinary windows. The main
 * window's behaviour at launch and on close rests on the same stored menu-bar-only preference,
 * combined with whether a tray is available.
 */
#include "app/launch/app_presentation_policy.h"

#include "app/preferences/settings_keys.h"
#include "app/runtime/logger.h"

namespace orvel::launch {

namespace {
const char* outcomeName(PresentationOutcome outcome) {
    switch (outcome) {
        case PresentationOutcome::activated: return "activated";
        case PresentationOutcome::restoredAccessory: return "restoredAccessory";
        case PresentationOutcome::skippedPreferenceOff: return "skippedPreferenceOff";
        case PresentationOutcome::skippedWindowStillVisible: return "skippedWindowStillVisible";
    }
    return "?";
}
}  // namespace

std::string AppPresentationPolicy::policyWord(ActivationPolicy policy) {
    switch (policy) {
        case ActivationPolicy::regular: return "regular";
        case ActivationPolicy::accessory: return "accessory";
        case ActivationPolicy::prohibited: return "prohibited";
    }
    // Reached only by a value outside the three enumerators, so a cast 7 is logged as "other(7)"
    // and its number is kept.
    return "other(" + std::to_string(static_cast<int>(policy)) + ")";
}

std::string PresentationReport::line() const {
    // The optional has three states: empty means no change was attempted. The emptiness test has
    // to come first, because the inner test dereferences it.
    const char* change = !policyChangeAccepted ? "none requested" : (*policyChangeAccepted ? "accepted" : "refused");
    return std::string("outcome=") + outcomeName(outcome) + " reason=" + reason +
           " policyBefore=" + AppPresentationPolicy::policyWord(policyBefore) +
           " policyAfter=" + AppPresentationPolicy::policyWord(policyAfter) + " policyChange=" + change +
           " menuBarOnly=" + (menuBarOnlyChosen ? "1" : "0") +
           " ordinaryWindows=" + std::to_string(ordinaryWindowCount);
}

bool DockIconSettings::isMenuBarOnly(const runtime::SettingsStore& defaults) {
    return preferences::SettingsKeys::kShellIsMenuBarOnly.read(defaults);
}

MainWindowCloseAction MainWindowReach::onClose(const runtime::SettingsStore& defaults, bool trayAvailable) {
    return trayAvailable && DockIconSettings::isMenuBarOnly(defaults) ? MainWindowCloseAction::hideToTray
                                                                      : MainWindowCloseAction::minimiseToTaskbar;
}

MainWindowReach::AtLaunch MainWindowReach::atLaunch(const runtime::SettingsStore& defaults, bool trayAvailable) {
    // Linux asks no microphone permission, so being set up is onboarding done.
    if (!preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults) ||
        !DockIconSettings::isMenuBarOnly(defaults))
        return AtLaunch::open;
    return trayAvailable ? AtLaunch::stayClosed : AtLaunch::openMinimised;
}

long AppPresentationPolicy::countOrdinaryWindows(const PresentationApplication& application) {
    long count = 0;
    // All three tests must hold. A visible window at level 0 with mask 3 counts, since 3 & 1 is 1;
    // mask 2 or level 3 leaves it out.
    for (const auto& window : application.windowFacts())
        if (window.isVisible && window.level == 0 && (window.styleMask & 1u) != 0) ++count;
    return count;
}

void AppPresentationPolicy::logReport(const PresentationReport& report) {
    static const runtime::Logger logger("com.orvelapp.orvel.shell", "WindowPresentation");
    logger.info(report.line());
}

PresentationReport AppPresentationPolicy::activateForUserFacingWindow(const std::string& reason,
                                                                      PresentationApplication& application,
                                                                      const runtime::SettingsStore& defaults) {
    PresentationReport report;
    report.outcome = PresentationOutcome::activated;
    report.reason = reason;
    // Must be read before the policy is set, or the report would lose the starting state.
    report.policyBefore = application.activationPolicy();
    report.policyChangeAccepted = application.setActivationPolicy(ActivationPolicy::regular);
    application.activate();
    // Asked again instead of assumed, since the request above can be refused; activation goes
    // ahead either way.
    report.policyAfter = application.activationPolicy();
    report.menuBarOnlyChosen = DockIconSettings::isMenuBarOnly(defaults);
    report.ordinaryWindowCount = countOrdinaryWindows(application);
    logReport(report);
    return report;
}

void AppPresentationPolicy::restoreAccessoryIfNeededAfterUserFacingWindowClosed(
    const std::string& reason, PresentationApplication& application, const runtime::SettingsStore& defaults,
    const std::function<void(std::function<void()>)>& schedule, std::function<void(const PresentationReport&)> report) {
    // The reason is copied and the callback moved in, but the application and settings are
    // captured by reference, so both must outlive the scheduled task.
    schedule([reason, &application, &defaults, report = std::move(report)] {
        PresentationReport decision;
        decision.reason = reason;
        decision.policyBefore = application.activationPolicy();
        // Preference and windows are read when the task runs, so a window opened in the meantime
        // still counts.
        decision.menuBarOnlyChosen = DockIconSettings::isMenuBarOnly(defaults);
        decision.ordinaryWindowCount = countOrdinaryWindows(application);
        // The preference is checked first: with it off and two windows open, the outcome is
        // skippedPreferenceOff. Both skips leave policyChangeAccepted empty, which prints as "none
        // requested".
        if (!decision.menuBarOnlyChosen) {
            decision.outcome = PresentationOutcome::skippedPreferenceOff;
        } else if (decision.ordinaryWindowCount >= 1) {
            decision.outcome = PresentationOutcome::skippedWindowStillVisible;
        } else {
            decision.policyChangeAccepted = application.setActivationPolicy(ActivationPolicy::accessory);
            application.deactivate();
            decision.outcome = PresentationOutcome::restoredAccessory;
        }
        decision.policyAfter = application.activationPolicy();
        report(decision);
    });
}

}  // namespace orvel::launch
