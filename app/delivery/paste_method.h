// Which way the paste keystroke goes out. The script method ("appleScript") has no Linux form: the
// setting is kept so a stored choice survives, and the system runner falls back to the XTest chord.
#pragma once

#include "app/runtime/settings_store.h"

namespace orvel::delivery {

enum class PasteMethod { chord, appleScript };

struct PasteMethods {
    // "pasteMethod" decides when it is "default" or "appleScript"; otherwise "useAppleScriptPaste".
    static PasteMethod current(const runtime::SettingsStore& defaults);
};

}  // namespace orvel::delivery
