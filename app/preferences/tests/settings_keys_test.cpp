// The key table's defaults as every reader meets them: a key reads its table default while nothing is
// stored and what is stored otherwise, and only the launch's own defaults are registered, so the
// store (and a backup of it) holds no value the user never set.
#include <gtest/gtest.h>

#include <string>

#include "app/preferences/settings_keys.h"
#include "app/runtime/port_base.h"

namespace orvel::preferences {
namespace {

TEST(SettingsKeys, EachKeyReadsTheTablesDefaultUntilAValueIsStored) {
    runtime::InMemorySettingsStore store;
    using K = SettingsKeys;
    const auto base = runtime::portBaseFromEnvironment();
    EXPECT_TRUE(K::boolValue(store, K::kPasteLastShortcutEnabled)) << "the paste-last key is on until turned off";
    EXPECT_EQ(K::integerValue(store, K::kReplacementBridgePort), base ? *base + 6 : 8730);
    EXPECT_EQ(K::stringValue(store, "AppLanguagePreference"), "system");
    EXPECT_FALSE(K::boolValue(store, K::kUpdateChecksAllowed));
    EXPECT_DOUBLE_EQ(K::doubleValue(store, K::kClipboardRestoreDelay), 2.0) << "a registered default, unregistered";
    EXPECT_EQ(K::stringValue(store, "a.key.named.nowhere"), "");

    store.set(K::kPasteLastShortcutEnabled, false);
    store.set(K::kReplacementBridgePort, 9001);
    EXPECT_FALSE(K::boolValue(store, K::kPasteLastShortcutEnabled));
    EXPECT_EQ(K::integerValue(store, K::kReplacementBridgePort), 9001);

    const auto registered = K::registeredDefaults();
    for (const auto& [key, value] : K::unsetDefaults()) EXPECT_EQ(registered.count(key), 0u) << key;
}

}  // namespace
}  // namespace orvel::preferences
