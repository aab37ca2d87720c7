// The application's capture at a key press: the focused field's selected text (the delivery layer's
// reader, passed in), no clipboard (it may hold anything the user copied), and the frontmost window
// read through X11 and Tesseract behind the application's screen-read gate, as far as the user's
// consent in the application's settings allows; over a native Wayland window its accessible text,
// else, where the user allowed it, the Screenshot portal's picture read by the same recogniser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/runtime/settings_store.h"
#include "app/screenreading/linux/portal_screenshot.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"
#include "app/screenreading/recording_context.h"
#include "app/screenreading/screen_capture_service.h"

namespace orvel::screenreading {

// The lines recognised in the portal's screenshot of the whole screen, within the screen read's
// budget; none (and one log line) when the desktop gave none. Blocking.
std::optional<std::vector<std::string>> portalScreenshotText(PortalScreenshot& portal,
                                                             ScreenTextRecognizer& recognizer);

// `runner`: where each capture's reads run (the application's worker owner); `defaults`: the
// application's settings, which outlive the starter; `gate` and `recognizer`: the application's.
CaptureStarter systemCaptureStarter(runtime::Executor& mainExecutor, SelectedTextReader selectedText,
                                    BackgroundRunner runner, const runtime::SettingsStore& defaults,
                                    std::shared_ptr<ScreenReadGate> gate,
                                    std::shared_ptr<ScreenTextRecognizer> recognizer);

}  // namespace orvel::screenreading
