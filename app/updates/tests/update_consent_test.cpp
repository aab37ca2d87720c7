// Consent standing, the two check commands and the launch step, against a recording checker.
#include <gtest/gtest.h>

#include "app/preferences/settings_keys.h"
#include "app/updates/update_check_policy.h"

namespace orvel::updates {
namespace {

// Drives the update consent rules with an in-memory settings store and a checker that only records
// what it was told. A test seeds the store with an earlier answer, calls the policy with a
// callback that stands for the user's reply, then compares stored keys, questions asked and the
// checker's state. Full checks and one-off checks are counted apart, because the commands differ
// in which of them they run.
struct RecordingChecker : UpdateChecking {
    bool keyless = false;
    bool automatic = false;
    bool started = false;
    int starts = 0, fullChecks = 0, onceChecks = 0;
    bool automaticallyChecks() const override { return automatic; }
    // Turning checks on starts the checker at most once, and turning them off leaves it started. A
    // one-off check after that finds it running and adds nothing to starts.
    void setAutomaticallyChecks(bool v) override {
        automatic = v;
        if (v && !started) started = true, ++starts;
    }
    // A fixed date, so the status can be compared with it exactly.
    std::optional<runtime::WallTime> lastCheckDate() const override {
        return runtime::WallTime{} + std::chrono::hours(5);
    }
    void checkForUpdates() override { ++fullChecks; }
    bool isStarted() const override { return started; }
    void checkOnceNow() override {
        if (!started) started = true, ++starts;
        ++onceChecks;
    }
    bool canInstallUpdates() const override { return !keyless; }
};

using Standing = UpdateCheckPolicy::ConsentStanding;

// An empty member leaves its key unwritten, which is not the same as false or zero: a "no" without
// a revision is asked again, a "no" with revision 2 is not.
struct Stored {
    std::optional<bool> answered, allowed;
    std::optional<int> revision;
};

void seed(runtime::SettingsStore& s, const Stored& v) {
    if (v.answered) s.set(UpdateCheckPolicy::kAnsweredKey, *v.answered);
    if (v.allowed) s.set(UpdateCheckPolicy::kChecksAllowedKey, *v.allowed);
    if (v.revision) s.set(UpdateCheckPolicy::kRevisionKey, *v.revision);
}

// A "no" is settled only at revision 2; with revision 1 or none the user is asked again. A "yes"
// is settled even without a revision. In these rows the status follows the allowed key, whatever
// the standing is.
TEST(UpdateConsent, StandingFollowsAnswerAndRevision) {
    struct Case {
        Stored stored;
        Standing standing;
        bool statusOn;
    } cases[] = {
        {{}, Standing::unanswered, false},
        {{true, false, std::nullopt}, Standing::reask, false},
        {{true, false, 1}, Standing::reask, false},
        {{true, false, 2}, Standing::settled, false},
        {{true, true, std::nullopt}, Standing::settled, true},
        // Keys edited by hand: unanswered, yet automatic checks report on.
        {{false, true, std::nullopt}, Standing::unanswered, true},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore store;
        seed(store, c.stored);
        EXPECT_EQ(UpdateCheckPolicy::consentStanding(store), c.standing);
        RecordingChecker checker;
        const auto status = UpdateCheckPolicy::automaticCheckStatus(store, &checker);
        EXPECT_EQ(status.on, c.statusOn);
        if (c.statusOn) {
            EXPECT_EQ(status.lastCheck, checker.lastCheckDate());
        }
    }
}

// The seed is a reask row of the table above. The answer is "no" once more, so it is the revision
// written along with it that settles the standing.
TEST(UpdateConsent, RecordedAnswerSettlesAReask) {
    runtime::InMemorySettingsStore store;
    seed(store, {true, false, std::nullopt});
    UpdateCheckPolicy::recordAnswer(false, store);
    EXPECT_EQ(store.intValue(UpdateCheckPolicy::kRevisionKey), 2);
    EXPECT_EQ(UpdateCheckPolicy::consentStanding(store), Standing::settled);
}

TEST(UpdateConsent, MenuCommandAsksUntilYesThenChecks) {
    runtime::InMemorySettingsStore store;
    seed(store, {true, false, 2});
    RecordingChecker checker;
    int asked = 0;
    // The callback counts itself, then answers no. The stored "no" is settled, yet the command
    // asks each time it is used, and a refusal runs no check.
    EXPECT_FALSE(UpdateCheckPolicy::handleCheckForUpdates(store, &checker, [&] { return ++asked, false; }));
    EXPECT_FALSE(UpdateCheckPolicy::handleCheckForUpdates(store, &checker, [&] { return ++asked, false; }));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(store.boolOr(UpdateCheckPolicy::kChecksAllowedKey, false));
    EXPECT_EQ(checker.fullChecks, 0);

    EXPECT_TRUE(UpdateCheckPolicy::handleCheckForUpdates(store, &checker, [&] { return ++asked, true; }));
    EXPECT_TRUE(store.boolOr(UpdateCheckPolicy::kChecksAllowedKey, false));
    EXPECT_TRUE(checker.automatic);
    EXPECT_EQ(checker.fullChecks, 1);
    // Consent given: no question any more.
    EXPECT_TRUE(UpdateCheckPolicy::handleCheckForUpdates(store, &checker, [&] { return ++asked, false; }));
    // The callback would have said no, so a true result with the count still at 3 shows that it
    // was not called.
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(checker.fullChecks, 2);
}

TEST(UpdateConsent, CheckNowAfterNoRunsOneCheckAndStoresNothing) {
    runtime::InMemorySettingsStore store;
    seed(store, {true, false, 2});
    RecordingChecker checker;
    // The callback would say yes. Had that been stored as consent, the status below would be on.
    EXPECT_TRUE(UpdateCheckPolicy::handleCheckUpdatesNow(store, &checker, [] { return true; }));
    EXPECT_EQ(checker.onceChecks, 1);
    EXPECT_FALSE(checker.automatic);
    EXPECT_FALSE(UpdateCheckPolicy::automaticCheckStatus(store, &checker).on);
}

TEST(UpdateConsent, CheckNowNeverAskedAndDeclinedStoresNothing) {
    runtime::InMemorySettingsStore store;
    RecordingChecker checker;
    EXPECT_FALSE(UpdateCheckPolicy::handleCheckUpdatesNow(store, &checker, [] { return false; }));
    // Not even the answered key is written, so the call without a checker further down starts from
    // a user who was never asked.
    EXPECT_TRUE(store.storedValues().empty());
    EXPECT_EQ(checker.onceChecks + checker.fullChecks, 0);
    // No checker: consent is still recorded the same way.
    EXPECT_TRUE(UpdateCheckPolicy::handleCheckUpdatesNow(store, nullptr, [] { return true; }));
    EXPECT_EQ(UpdateCheckPolicy::consentStanding(store), Standing::settled);
}

// A "yes" given at launch turns automatic checks on and runs one full check; a "yes" stored
// earlier only turns them on. The last row shows that setup holds back the question, not consent
// already stored: checks go on although setup is incomplete.
TEST(UpdateConsent, LaunchAsksOnlyAfterSetupAndStartsChecksOnlyFromConsent) {
    struct Case {
        Stored stored;
        bool setupComplete;
        std::optional<bool> answer;  // none: not asked
        bool automaticAfter;
        int fullChecks;
    } cases[] = {
        {{}, false, std::nullopt, false, 0},
        {{}, true, true, true, 1},
        {{}, true, false, false, 0},
        {{true, false, std::nullopt}, true, true, true, 1},
        {{true, false, 2}, true, std::nullopt, false, 0},
        {{true, true, 2}, true, std::nullopt, true, 0},
        {{false, true, std::nullopt}, false, std::nullopt, true, 0},
    };
    for (const auto& c : cases) {
        runtime::InMemorySettingsStore store;
        seed(store, c.stored);
        store.set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, c.setupComplete);
        RecordingChecker checker;
        // Holds two facts: empty means the question was not asked, and a value is the flag that
        // came with it.
        std::optional<bool> reaskSeen;
        UpdateCheckPolicy::runAtLaunch(store, &checker, [&](bool isReask) {
            reaskSeen = isReask;
            return *c.answer;
        });
        EXPECT_EQ(reaskSeen.has_value(), c.answer.has_value());
        if (reaskSeen) {
            // The question is a reask when an answer was already stored: false for the empty
            // store, true for the "no" without a revision.
            EXPECT_EQ(*reaskSeen, c.stored.answered.value_or(false));
        }
        EXPECT_EQ(checker.automatic, c.automaticAfter);
        EXPECT_EQ(checker.fullChecks, c.fullChecks);
    }
}

// A build without an update key offers automatic checks nowhere: neither the menu's check, nor the
// window's check-now never asked, nor the launch asks for consent; each check runs once and says
// why it finds nothing, and no answer is stored.
TEST(UpdateConsent, AKeylessBuildAsksNoConsentAndStoresNone) {
    // With a key, each of these standings leads to a question somewhere: the unanswered and the
    // reask one at launch, the settled "no" from the menu. Zero questions below therefore comes
    // from the missing key.
    const Stored standings[] = {{}, {true, false, 2}, {true, false, std::nullopt}};
    for (const auto& stored : standings) {
        runtime::InMemorySettingsStore store;
        seed(store, stored);
        store.set(orvel::preferences::SettingsKeys::kHasCompletedOnboarding.name, true);
        // Taken after the setup flag is written, so a difference at the end can only come from the
        // three policy calls.
        const auto before = store.storedValues();
        RecordingChecker checker;
        checker.keyless = true;
        int asked = 0;
        EXPECT_TRUE(UpdateCheckPolicy::handleCheckForUpdates(store, &checker, [&] { return ++asked, true; }));
        EXPECT_TRUE(UpdateCheckPolicy::handleCheckUpdatesNow(store, &checker, [&] { return ++asked, true; }));
        UpdateCheckPolicy::runAtLaunch(store, &checker, [&](bool) { return ++asked, true; });
        EXPECT_EQ(asked, 0);
        // One from the menu command, which uses the one-off check here instead of the full one,
        // and one from check-now; the launch adds none.
        EXPECT_EQ(checker.onceChecks, 2);
        EXPECT_FALSE(checker.automatic);
        EXPECT_EQ(store.storedValues(), before);
    }
}

}  // namespace
}  // namespace orvel::updates
