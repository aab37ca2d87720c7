// Consent standing and the check commands; see update_check_policy.h.
#include "app/updates/update_check_policy.h"

#include "app/preferences/settings_keys.h"

namespace orvel::updates {

namespace {
// Decides from three stored values (the answer, whether it was given, and the revision of the
// question) whether update checks may run and whether to ask again. The launch step first applies
// a stored yes to the checker, then asks if the question is still open. The two commands share the
// same values, and each answer is stored through recordAnswer. A null checker is accepted
// throughout: answers are still stored, but no check runs.
bool answered(const runtime::SettingsStore& d) {
    return preferences::SettingsKeys::boolValue(d, UpdateCheckPolicy::kAnsweredKey);
}
bool allowed(const runtime::SettingsStore& d) {
    return preferences::SettingsKeys::boolValue(d, UpdateCheckPolicy::kChecksAllowedKey);
}
}  // namespace

UpdateCheckPolicy::ConsentStanding UpdateCheckPolicy::consentStanding(const runtime::SettingsStore& defaults) {
    if (!answered(defaults)) return ConsentStanding::unanswered;
    if (allowed(defaults)) return ConsentStanding::settled;
    // Reached only after a no. One stored at revision 1 is asked again, one at revision 2 stands;
    // a yes stands whatever its revision.
    return preferences::SettingsKeys::integerValue(defaults, kRevisionKey) < kCurrentRevision
               ? ConsentStanding::reask
               : ConsentStanding::settled;
}

void UpdateCheckPolicy::recordAnswer(bool answer, runtime::SettingsStore& defaults) {
    defaults.set(kChecksAllowedKey, answer);
    defaults.set(kAnsweredKey, true);
    // Storing the current revision with either answer is what settles the question; without it a
    // fresh no would be asked again at the next launch.
    defaults.set(kRevisionKey, kCurrentRevision);
}

UpdateCheckPolicy::AutomaticCheckStatus UpdateCheckPolicy::automaticCheckStatus(const runtime::SettingsStore& defaults,
                                                                                UpdateChecking* checker) {
    if (!allowed(defaults)) return {};
    return {true, checker ? checker->lastCheckDate() : std::nullopt};
}

bool UpdateCheckPolicy::handleCheckForUpdates(runtime::SettingsStore& defaults, UpdateChecking* checker,
                                              const Confirm& confirm) {
    // A build that cannot install updates asks for no consent to automatic checks it never makes:
    // one check runs, which says why it finds nothing, and nothing is stored.
    if (checker && !checker->canInstallUpdates()) {
        checker->checkOnceNow();
        return true;
    }
    if (answered(defaults) && allowed(defaults)) {
        // True means the user did not decline, not that a check ran: an updater that has not
        // started is left alone.
        if (checker && checker->isStarted()) checker->checkForUpdates();
        return true;
    }
    // An empty callback counts as declining. Nothing is stored, so the question stays open.
    if (!confirm || !confirm()) return false;
    recordAnswer(true, defaults);
    if (checker) {
        checker->setAutomaticallyChecks(true);
        if (checker->isStarted()) checker->checkForUpdates();
    }
    return true;
}

bool UpdateCheckPolicy::handleCheckUpdatesNow(runtime::SettingsStore& defaults, UpdateChecking* checker,
                                              const Confirm& confirmForNeverAsked) {
    if (!answered(defaults)) return handleCheckForUpdates(defaults, checker, confirmForNeverAsked);
    // An earlier no is not questioned here: the single check runs and the stored answer stays as
    // it was.
    if (checker) checker->checkOnceNow();
    return true;
}

void UpdateCheckPolicy::runAtLaunch(runtime::SettingsStore& defaults, UpdateChecking* checker, const AskAtLaunch& ask) {
    applyStoredConsent(defaults, checker);
    // Runs second so that a fresh answer has the last word over what the stored value switched on.
    askAtLaunchIfDue(defaults, checker, ask);
}

void UpdateCheckPolicy::applyStoredConsent(runtime::SettingsStore& defaults, UpdateChecking* checker) {
    if (allowed(defaults) && checker) checker->setAutomaticallyChecks(true);
}

void UpdateCheckPolicy::askAtLaunchIfDue(runtime::SettingsStore& defaults, UpdateChecking* checker,
                                         const AskAtLaunch& ask) {
    const auto standing = consentStanding(defaults);
    // Leaving here stores nothing, so a question that is not yet due can still be asked at a later
    // launch.
    if (standing == ConsentStanding::settled || !preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults) ||
        !ask || (checker && !checker->canInstallUpdates()))
        return;
    const bool answer = ask(standing == ConsentStanding::reask);
    recordAnswer(answer, defaults);
    if (!checker) return;
    checker->setAutomaticallyChecks(answer);
    if (answer && checker->isStarted()) checker->checkForUpdates();
}

}  // namespace orvel::updates
