// Every rule about the user's consent to update checks: how the stored answer is read and written,
// whether the question is still open, and what the two check commands do. The checker is reached
// only through UpdateChecking, so the rules run without an updater.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "app/preferences/settings_keys.h"
#include "app/runtime/clock.h"
#include "app/runtime/settings_store.h"

namespace orvel::updates {

class UpdateChecking {
public:
    virtual ~UpdateChecking() = default;
    virtual bool automaticallyChecks() const = 0;
    virtual void setAutomaticallyChecks(bool value) = 0;
    virtual std::optional<runtime::WallTime> lastCheckDate() const = 0;
    // A check with the full user interface; only once the updater has started.
    virtual void checkForUpdates() = 0;
    virtual bool isStarted() const = 0;
    // One check now, starting the updater first when needed.
    virtual void checkOnceNow() = 0;
    // Whether this build can install an update at all (one without a signing key cannot, and checks
    // nothing on its own): the setup guide offers automatic updates only where it can.
    virtual bool canInstallUpdates() const { return true; }
};

struct UpdateCheckPolicy {
    static constexpr const char* kChecksAllowedKey = preferences::SettingsKeys::kUpdateChecksAllowed;
    static constexpr const char* kAnsweredKey = preferences::SettingsKeys::kUpdateConsentAnswered;
    static constexpr const char* kRevisionKey = preferences::SettingsKeys::kUpdateConsentRevision;
    // Revision 2 made the checkbox start ticked, so a no given earlier is asked once more.
    static constexpr int kCurrentRevision = 2;
    // A stored revision this policy compares: a 32-bit count from 0.
    static bool takesRevision(std::int64_t revision) {
        return revision >= 0 && revision <= std::numeric_limits<std::int32_t>::max();
    }

    enum class ConsentStanding { unanswered, reask, settled };

    struct AutomaticCheckStatus {
        bool on = false;
        std::optional<runtime::WallTime> lastCheck;
        bool operator==(const AutomaticCheckStatus&) const = default;
    };

    using Confirm = std::function<bool()>;

    static ConsentStanding consentStanding(const runtime::SettingsStore& defaults);
    static void recordAnswer(bool answer, runtime::SettingsStore& defaults);
    static AutomaticCheckStatus automaticCheckStatus(const runtime::SettingsStore& defaults, UpdateChecking* checker);
    // The menu command; false only when the confirmation was asked and declined. A build that cannot
    // install updates asks nothing and runs one check.
    static bool handleCheckForUpdates(runtime::SettingsStore& defaults, UpdateChecking* checker,
                                      const Confirm& confirm);
    // The main window's and Settings' check-now command.
    static bool handleCheckUpdatesNow(runtime::SettingsStore& defaults, UpdateChecking* checker,
                                      const Confirm& confirmForNeverAsked);

    // The launch step: turns automatic checks on from a stored yes, then asks the launch question
    // (answer: the checkbox) when the standing is open, setup is complete and the build can install
    // updates.
    using AskAtLaunch = std::function<bool(bool isReask)>;
    static void runAtLaunch(runtime::SettingsStore& defaults, UpdateChecking* checker, const AskAtLaunch& ask);
    // The two halves of the launch step, for a caller that asks the question on a later turn.
    static void applyStoredConsent(runtime::SettingsStore& defaults, UpdateChecking* checker);
    static void askAtLaunchIfDue(runtime::SettingsStore& defaults, UpdateChecking* checker, const AskAtLaunch& ask);
};

}  // namespace orvel::updates
