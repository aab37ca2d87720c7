#include "app/shell/shell_defaults.h"

#include "app/preferences/settings_keys.h"

namespace orvel::shell {

// The settings' key table holds them, so the backup compares against the same values.
runtime::SettingsDictionary ShellDefaults::values() { return preferences::SettingsKeys::registeredDefaults(); }

void ShellDefaults::registerDefaults(runtime::SettingsStore& defaults) { defaults.registerDefaults(values()); }

}  // namespace orvel::shell
