/*
 * Picks the paste method from the settings, with a recognised stored name going before the
 * older-style boolean switch.
 */
#include "app/delivery/paste_method.h"

#include "app/delivery/internal/delivery_settings.h"

namespace orvel::delivery {

PasteMethod PasteMethods::current(const runtime::SettingsStore& defaults) {
    const auto stored = defaults.stringValue(preferences::SettingsKeys::kPasteMethod);
    // An unknown name counts as no choice: a stored "chord" is not recognised, since the chord's
    // stored name is "default", so the boolean decides.
    if (const auto method = stored ? fromRaw(*stored) : std::nullopt) return *method;
    return preferences::SettingsKeys::boolValue(defaults, preferences::SettingsKeys::kUseAppleScriptPaste)
               ? PasteMethod::appleScript
               : PasteMethod::chord;
}

std::optional<PasteMethod> PasteMethods::fromRaw(std::string_view raw) {
    if (raw == "default") return PasteMethod::chord;
    if (raw == "appleScript") return PasteMethod::appleScript;
    return std::nullopt;
}

}  // namespace orvel::delivery
