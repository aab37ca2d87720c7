#include "app/screenreading/linux/system_capture_starter.h"

#include <unistd.h>

#include "app/preferences/settings_keys.h"
#include "app/screenreading/accessible_text_first_environment.h"
#include "app/screenreading/linux/atspi_window_text.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"

namespace orvel::screenreading {

CaptureStarter systemCaptureStarter(runtime::Executor& mainExecutor, SelectedTextReader selectedText,
                                    BackgroundRunner runner, const runtime::SettingsStore& defaults,
                                    std::shared_ptr<ScreenReadGate> gate,
                                    std::shared_ptr<ScreenTextRecognizer> recognizer) {
    const runtime::SettingsStore* settings = &defaults;
    // A native Wayland window in front, which X11 cannot capture: its text through accessibility.
    auto screen = std::make_shared<PoolSafeScreenContextEnvironment>(
        std::make_shared<AccessibleTextFirstEnvironment>(
            std::make_shared<X11ScreenContextEnvironment>(
                [settings] { return preferences::SettingsKeys::kScreenContextConsentGranted.read(*settings); },
                std::move(recognizer)),
            &AtspiWindowText::activeWindow),
        std::move(gate));
    return [&mainExecutor, selectedText = std::move(selectedText), screen,
            runner = std::move(runner)](std::shared_ptr<RecordingContextSnapshotStore> store) {
        RecordingContextCaptureService::Options options{&mainExecutor, runner, static_cast<std::int32_t>(getpid())};
        return RecordingContextCaptureService::startCapture(
            std::move(store), selectedText, [] { return std::optional<std::string>(); }, screen, options);
    };
}

}  // namespace orvel::screenreading
