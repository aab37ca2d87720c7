struct SettingsKeys {
    static constexpr const char* kClipboardRestoreDelay = "clipboardRestoreDelay";
    static constexpr const char* kIsSystemMuteEnabled = "isSystemMuteEnabled";
    static constexpr const char* kPasteIntoNonTextTargets = "PasteIntoNonTextTargets";
    static constexpr Flag kMute{"isSystemMuteEnabled", true};
};
