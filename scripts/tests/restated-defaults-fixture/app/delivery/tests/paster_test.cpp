// The fallback passed is 0.0, so 2.0 must come from the store.
EXPECT_EQ(defaults.doubleOr(SettingsKeys::kClipboardRestoreDelay, 0.0), 2.0);
