// Whether the application shows itself as a regular application (a taskbar entry while its window
// is open) or lives in the tray only, and the one log line per decision that says why it changed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"

namespace orvel::launch {

enum class ActivationPolicy { regular = 0, accessory = 1, prohibited = 2 };

struct PresentationWindowFacts {
    bool isVisible = false;
    int level = 0;           // 0: the normal level
    unsigned styleMask = 0;  // bit 0: titled
    bool operator==(const PresentationWindowFacts&) const = default;
};

class PresentationApplication {
public:
    virtual ~PresentationApplication() = default;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual bool setActivationPolicy(ActivationPolicy policy) = 0;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    virtual std::vector<PresentationWindowFacts> windowFacts() const = 0;
};

enum class PresentationOutcome { activated, restoredAccessory, skippedPreferenceOff, skippedWindowStillVisible };

struct PresentationReport {
    PresentationOutcome outcome = PresentationOutcome::activated;
    std::string reason;
    ActivationPolicy policyBefore = ActivationPolicy::regular;
    ActivationPolicy policyAfter = ActivationPolicy::regular;
    std::optional<bool> policyChangeAccepted;
    bool menuBarOnlyChosen = false;
    long ordinaryWindowCount = 0;
    bool operator==(const PresentationReport&) const = default;

    // "outcome=activated reason=... policyBefore=... policyAfter=... policyChange=... menuBarOnly=...
    // ordinaryWindows=N", on one line
    std::string line() const;
};

struct DockIconSettings {
    static bool isMenuBarOnly(const runtime::SettingsStore& defaults);
};

// What closing the main window leaves the user to reopen it with: a taskbar entry (the window is
// minimised) when "Show in taskbar" is on or no tray host shows the icon, else the tray icon alone.
enum class MainWindowCloseAction { minimiseToTaskbar, hideToTray };

struct MainWindowReach {
    static MainWindowCloseAction onClose(const runtime::SettingsStore& defaults, bool trayAvailable);
    // At launch a set-up user who chose the tray only sees no window, unless there is no tray to
    // reach it from: then it opens minimised.
    enum class AtLaunch { open, openMinimised, stayClosed };
    static AtLaunch atLaunch(const runtime::SettingsStore& defaults, bool trayAvailable);
};

struct AppPresentationPolicy {
    static std::string policyWord(ActivationPolicy policy);
    static long countOrdinaryWindows(const PresentationApplication& application);
    static void logReport(const PresentationReport& report);

    static PresentationReport activateForUserFacingWindow(const std::string& reason,
                                                          PresentationApplication& application,
                                                          const runtime::SettingsStore& defaults);
    // The decision is handed to `schedule`, so it runs after the closing window is gone.
    static void restoreAccessoryIfNeededAfterUserFacingWindowClosed(
        const std::string& reason, PresentationApplication& application, const runtime::SettingsStore& defaults,
        const std::function<void(std::function<void()>)>& schedule,
        std::function<void(const PresentationReport&)> report = &AppPresentationPolicy::logReport);
};

}  // namespace orvel::launch
