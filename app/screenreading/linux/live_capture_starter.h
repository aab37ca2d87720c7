// The application's capture at a key press: the focused field's selected text (the delivery layer's
// reader, passed in), no clipboard (it may hold anything the user copied), and the frontmost window
// read through X11 and Tesseract behind the process-wide screen-read gate, as far as the user's
// consent in the application's settings allows.
#pragma once

#include "app/dictionary/dictionary_bias_source.h"
#include "app/runtime/settings_store.h"

namespace orvel::screenreading {

// `runner`: where each capture's reads run (the application's worker owner); `defaults`: the
// application's settings, which outlive the starter.
dictionary::DictionaryBiasSource::CaptureStarter liveCaptureStarter(runtime::Executor& mainExecutor, SelectedTextReader selectedText,
                                                        BackgroundRunner runner, const runtime::SettingsStore& defaults);

}  // namespace orvel::screenreading
