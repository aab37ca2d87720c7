// The thirteen preference values registered as fallbacks at every launch.
#pragma once

#include "app/runtime/settings_store.h"

namespace orvel::shell {

struct ShellDefaults {
    // The registered values, with their value types.
    static runtime::SettingsDictionary values();
    // Registers them in one call; stored values always win and nothing is written to disk.
    // The launch sequence calls this (not the program entry); earlier readers supply their own fallback.
    static void registerDefaults(runtime::SettingsStore& defaults);
};

}  // namespace orvel::shell
