// The quit coordinator's once-only quit and the registered defaults.
#include <gtest/gtest.h>

#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/shell/quit_coordinator.h"
#include "app/shell/shell_defaults.h"

namespace orvel::shell {
namespace {

// The executor is manual, so whatever requestQuit posts stays queued until runUntilIdle. That gap
// lets the test look at the state between the request and the termination.
TEST(QuitCoordinatorTest, RaisesTheFlagAtOnceAndTerminatesOnceOnALaterTurn) {
    runtime::ManualExecutor main;
    int terminations = 0;
    QuitCoordinator coordinator(main, [&] { ++terminations; });
    std::vector<std::pair<bool, int>> seen;  // flag value and terminations at that moment
    // The counter is read inside the observer, so each pair shows whether termination had already
    // run when the flag was raised.
    coordinator.observeQuitting([&](bool quitting) { seen.emplace_back(quitting, terminations); });

    coordinator.requestQuit();  // the menu's "Quit"
    EXPECT_TRUE(coordinator.isQuitting());
    EXPECT_EQ(terminations, 0) << "termination waits for a later turn";
    // The flag is already up here, so this request must add neither a second termination nor a
    // second observer call.
    coordinator.requestQuit();  // Ctrl+Q right after
    main.runUntilIdle();
    EXPECT_EQ(terminations, 1);
    // A single {true, 0} pair means the observer heard one change, before the terminate callback
    // ran, and was not called with false on subscribing.
    EXPECT_EQ(seen, (std::vector<std::pair<bool, int>>{{true, 0}}));
}

TEST(ShellDefaultsTest, FreshAccountReadsTheRegisteredValuesAndStoredValuesWin) {
    runtime::InMemorySettingsStore defaults;
    EXPECT_EQ(defaults.boolOr("isSystemMuteEnabled", false), false) << "nothing registered before launch";
    // Stored before registering, so that registration meets a key that already has a value.
    defaults.set("isSystemMuteEnabled", false);
    ShellDefaults::registerDefaults(defaults);

    // Pins the size of the table: adding or dropping a default has to change this number too.
    EXPECT_EQ(ShellDefaults::values().size(), 13u);
    EXPECT_EQ(defaults.stringValue("PolishEngineSelection"), "qwen3-4b") << "the only polish engine on Linux";
    EXPECT_EQ(defaults.stringValue("WaveformStyle"), "voiceRipple");
    EXPECT_EQ(defaults.intValue("ShortEnhancementWordThreshold"), 3);
    EXPECT_EQ(defaults.intValue("StreamingAgreementN"), 2);
    EXPECT_EQ(defaults.intValue("StreamingCommitLagUnits"), 4);
    EXPECT_EQ(defaults.doubleValue("clipboardRestoreDelay"), 2.0);
    // Looks at the variant itself, because 2 held as an integer would be a different alternative
    // from 2.0 held as a double.
    EXPECT_TRUE(std::holds_alternative<double>(defaults.object("clipboardRestoreDelay")->value));
    EXPECT_EQ(defaults.boolValue("useAppleScriptPaste"), false);
    EXPECT_EQ(defaults.boolValue("StreamingFinishPolishEnabled"), true);
    EXPECT_EQ(defaults.boolValue("isSystemMuteEnabled"), false) << "the user's stored value wins";
    EXPECT_EQ(defaults.storedValues().size(), 1u) << "registration writes nothing";
}

}  // namespace
}  // namespace orvel::shell
