double delay(const SettingsStore& defaults) {
    return defaults.doubleOr(
        preferences::SettingsKeys::kClipboardRestoreDelay, 0.0);
}
bool mute(const SettingsStore& defaults) { return defaults.boolOr("isSystemMuteEnabled", false); }
bool nonText(const SettingsStore& defaults) { return defaults.boolOr(SettingsKeys::kPasteIntoNonTextTargets, false); }
double read(const SettingsStore& defaults) { return SettingsKeys::doubleValue(defaults, SettingsKeys::kClipboardRestoreDelay); }
