// The settings keys text delivery reads (their names and registered values are in the key table).
#pragma once

#include "app/preferences/settings_keys.h"

namespace orvel::DeliverySettings {

inline constexpr const char* kRestoreClipboardAfterPaste = preferences::SettingsKeys::kRestoreClipboardAfterPaste;
inline constexpr const char* kClipboardRestoreDelay = preferences::SettingsKeys::kClipboardRestoreDelay;
inline constexpr const char* kPasteMethod = preferences::SettingsKeys::kPasteMethod;
inline constexpr const char* kUseAppleScriptPaste = preferences::SettingsKeys::kUseAppleScriptPaste;
inline constexpr const char* kPasteIntoNonTextTargets = preferences::SettingsKeys::kPasteIntoNonTextTargets;

// No hand-back waits less than this, whatever the setting says.
inline constexpr double kMinimumRestoreDelaySeconds = 0.25;

}  // namespace orvel::DeliverySettings
