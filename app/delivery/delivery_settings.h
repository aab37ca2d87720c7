// The settings keys text delivery reads, and the registered defaults it relies on.
#pragma once

namespace orvel::DeliverySettings {

inline constexpr const char* kRestoreClipboardAfterPaste = "restoreClipboardAfterPaste";  // bool, registered true
inline constexpr const char* kClipboardRestoreDelay = "clipboardRestoreDelay";            // seconds, registered 2.0
inline constexpr const char* kPasteMethod = "pasteMethod";                                // "default" | "appleScript"
inline constexpr const char* kUseAppleScriptPaste = "useAppleScriptPaste";                // bool, registered false
inline constexpr const char* kPasteIntoNonTextTargets = "PasteIntoNonTextTargets";        // bool, false when absent

// No hand-back waits less than this, whatever the setting says.
inline constexpr double kMinimumRestoreDelaySeconds = 0.25;

}  // namespace orvel::DeliverySettings
