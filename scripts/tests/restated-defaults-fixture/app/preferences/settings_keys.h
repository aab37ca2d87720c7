/* Gathers the key strings that settings are stored under, and flags that pair such a key with a
   boolean. */
struct SettingsKeys {
    static constexpr const char* kClipboardRestoreDelay = "clipboardRestoreDelay";
    static constexpr const char* kIsSystemMuteEnabled = "isSystemMuteEnabled";
    static constexpr const char* kPasteIntoNonTextTargets = "PasteIntoNonTextTargets";
    static constexpr const char* kPasteLastShortcutEnabled = "pasteLastShortcutEnabled";
    /* Spells out the same text as kIsSystemMuteEnabled, so renaming the key means changing both. */
    static constexpr Flag kMute{"isSystemMuteEnabled", true};
    static constexpr Flag kPasteLast{"pasteLastShortcutEnabled", true};
    static constexpr Flag kHasCompletedOnboarding{"shell.hasCompletedOnboarding", false};
    bool read(const runtime::SettingsStore& store) const { return store.boolOr(name, unset); }
};
