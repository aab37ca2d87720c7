// The registered defaults.
#include <gtest/gtest.h>

#include <variant>

#include "app/runtime/settings_store.h"
#include "app/shell/shell_defaults.h"

namespace orvel::shell {
namespace {

TEST(ShellDefaultsTest, FreshAccountReadsTheRegisteredValuesAndStoredValuesWin) {
    runtime::InMemorySettingsStore defaults;
    EXPECT_EQ(defaults.boolOr("isSystemMuteEnabled", false), false) << "nothing registered before launch";
    // The one value written to the store in this test. It has to come before registerDefaults,
    // which must leave it as it is.
    defaults.set("isSystemMuteEnabled", false);
    ShellDefaults::registerDefaults(defaults);

    EXPECT_EQ(defaults.stringValue("PolishEngineSelection"), "qwen3-4b") << "the only polish engine on Linux";
    EXPECT_EQ(defaults.stringValue("WaveformStyle"), "voiceRipple");
    EXPECT_EQ(defaults.intValue("ShortEnhancementWordThreshold"), 3);
    EXPECT_EQ(defaults.intValue("StreamingAgreementN"), 2);
    EXPECT_EQ(defaults.intValue("StreamingCommitLagUnits"), 4);
    EXPECT_EQ(defaults.doubleValue("clipboardRestoreDelay"), 2.0);
    // The type matters as well as the number: the delay must be held as a double, not as an
    // integer 2.
    EXPECT_TRUE(std::holds_alternative<double>(defaults.object("clipboardRestoreDelay")->value));
    EXPECT_EQ(defaults.boolValue("useAppleScriptPaste"), false);
    EXPECT_EQ(defaults.boolValue("StreamingFinishPolishEnabled"), true);
    EXPECT_EQ(defaults.boolValue("isSystemMuteEnabled"), false) << "the user's stored value wins";
    // The one entry is the value set above. Registered values are readable through the same
    // getters but do not count as stored, so a default can change without leaving an old copy
    // behind.
    EXPECT_EQ(defaults.storedValues().size(), 1u) << "registration writes nothing";
}

}  // namespace
}  // namespace orvel::shell
