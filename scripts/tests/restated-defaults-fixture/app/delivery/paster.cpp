// Reads single settings from a store, with several functions choosing their own answer for a key
// that holds nothing: a literal fallback, a fixed mode, nullopt or an empty set. Text settings are
// parsed or split only once they are known to be present.
double delay(const SettingsStore& defaults) {
    return defaults.doubleOr(
        preferences::SettingsKeys::kClipboardRestoreDelay, 0.0);
}
bool mute(const SettingsStore& defaults) { return defaults.boolOr("isSystemMuteEnabled", false); }
bool nonText(const SettingsStore& defaults) { return defaults.boolOr(SettingsKeys::kPasteIntoNonTextTargets, false); }
double read(const SettingsStore& defaults) { return SettingsKeys::doubleValue(defaults, SettingsKeys::kClipboardRestoreDelay); }
// The fallback applies only when the optional is empty, so a stored 0 comes back as 0, not 8730.
int port(const SettingsStore* defaults) { return defaults->intValue(Bridge::kPortSetting).value_or(8730); }
bool offered(const SettingsStore& defaults) { return defaults.boolValue(kOfferedKey); }
std::string text(const Element& field) { return field.stringValue().value_or("(unreadable)"); }
static constexpr SettingsKeys::Flag kToldOnce{"shell.toldOnce", false};
Mode mode(const SettingsStore& defaults) {
    const auto raw = defaults.stringValue(SettingsKeys::kPrimaryRecordingShortcutMode);
    // Absence becomes hybrid here, while stored() reports the same absence as nullopt.
    if (!raw) return Mode::hybrid;
    return parse(*raw);
}
std::optional<Mode> stored(const SettingsStore& defaults) {
    const auto raw = defaults.stringValue("primaryRecordingShortcutMode");
    if (!raw) return std::nullopt;
    return parse(*raw);
}
std::set<std::string> names(const SettingsStore& defaults) {
    std::set<std::string> out;
    const auto text = defaults.stringValue("ownedDevices");
    if (!text) return out;
    return split(*text);
}
