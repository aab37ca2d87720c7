// Which way the paste keystroke goes out. The script method ("appleScript") has no Linux form: the
// setting is kept so a stored choice survives, and the system runner falls back to the XTest chord.
#pragma once

#include <optional>
#include <string_view>

#include "app/runtime/settings_store.h"

namespace orvel::delivery {

enum class PasteMethod { chord, appleScript };

struct PasteMethods {
    // "pasteMethod" decides when it is "default" or "appleScript"; otherwise "useAppleScriptPaste".
    static PasteMethod current(const runtime::SettingsStore& defaults);
    // A stored "pasteMethod": "default" or "appleScript"; anything else is no choice.
    static std::optional<PasteMethod> fromRaw(std::string_view raw);
};

}  // namespace orvel::delivery
