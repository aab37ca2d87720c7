// Builds three separate tables of keys with their default values; an entry in one does not appear
// in another.
runtime::SettingsDictionary SettingsKeys::registeredDefaults() {
    return {
        {kIsSystemMuteEnabled, true},
    };
}

runtime::SettingsDictionary SettingsKeys::clipboardRestoreDefaults() {
    return {
        {kClipboardRestoreDelay, 2.0},
    };
}

runtime::SettingsDictionary SettingsKeys::unsetDefaults() {
    return {
        {kPasteLastShortcutEnabled, true},
    };
}
