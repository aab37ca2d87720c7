#include "app/delivery/paste_method.h"

#include "app/delivery/internal/delivery_settings.h"

namespace orvel::delivery {

PasteMethod PasteMethods::current(const runtime::SettingsStore& defaults) {
    const auto stored = defaults.stringValue(preferences::SettingsKeys::kPasteMethod);
    if (stored == "default") return PasteMethod::chord;
    if (stored == "appleScript") return PasteMethod::appleScript;
    return defaults.boolOr(preferences::SettingsKeys::kUseAppleScriptPaste, false) ? PasteMethod::appleScript
                                                                                   : PasteMethod::chord;
}

}  // namespace orvel::delivery
