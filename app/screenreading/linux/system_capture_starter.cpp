/*
 * Builds the function that starts a capture at each key press, and supplies the screenshot reading
 * it can fall back on. systemCaptureStarter() wires the readers, the consent checks and the gate
 * together once; the function it returns then starts one capture per call on those shared objects.
 * portalScreenshotText() takes the portal's picture, decodes and scales it, and gives it to the
 * recogniser that the X11 environment also uses.
 */
#include "app/screenreading/linux/system_capture_starter.h"

#include <leptonica/allheaders.h>
#include <unistd.h>

#include <chrono>

#include "app/preferences/settings_keys.h"
#include "app/runtime/logger.h"
#include "app/screenreading/accessible_text_first_environment.h"
#include "app/screenreading/linux/atspi_window_text.h"
#include "app/screenreading/linux/portal_screenshot.h"
#include "app/screenreading/linux/x11_screen_context_environment.h"

namespace orvel::screenreading {

std::optional<std::vector<std::string>> portalScreenshotText(PortalScreenshot& portal,
                                                             ScreenTextRecognizer& recognizer) {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "RecordingContext");
    const auto started = std::chrono::steady_clock::now();
    auto picture = portal.take(PortalScreenshot::kScreenReadWait);
    if (!picture) {
        logger.notice("screen context: no screenshot from the desktop: " + picture.error().message);
        return std::nullopt;
    }
    const std::string& bytes = picture.value();
    // Decoding makes a Pix of its own, which this function must destroy; pixDestroy also clears
    // the pointer it is given.
    Pix* image = pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size());
    if (!image) {
        logger.notice("screen context: the desktop's screenshot could not be decoded");
        return std::nullopt;
    }
    const auto [width, height] = X11ScreenContextEnvironment::capturePixelSize(pixGetWidth(image), pixGetHeight(image));
    Pix* scaled = pixScaleToSize(image, width, height);
    pixDestroy(&image);
    if (!scaled) return std::nullopt;
    // The rest of the screen read's budget: the answer is dropped once it has passed.
    const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(ScreenCaptureService::kDefaultCaptureBudgetSeconds));
    // What the portal, the decoding and the scaling took comes off the recogniser's share: 700 ms
    // spent leaves the budget less 700 ms. An overspent budget would give zero or less, so the
    // limit is held at 1 ms at least.
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    auto lines = recognizer.recognize(scaled, std::max(std::chrono::milliseconds(1), budget - spent));
    pixDestroy(&scaled);
    return lines;
}

CaptureStarter systemCaptureStarter(runtime::Executor& mainExecutor, SelectedTextReader selectedText,
                                    BackgroundRunner runner, const runtime::SettingsStore& defaults,
                                    std::shared_ptr<ScreenReadGate> gate,
                                    std::shared_ptr<ScreenTextRecognizer> recognizer) {
    // The lambdas below copy this pointer and read the setting when called, so a consent given or
    // withdrawn later counts from the next read.
    const runtime::SettingsStore* settings = &defaults;
    auto portal = std::make_shared<PortalScreenshot>();
    // A native Wayland window in front, which X11 cannot capture: its text through accessibility,
    // else, with the user's leave, the text of the desktop's screenshot.
    auto screen = std::make_shared<PoolSafeScreenContextEnvironment>(
        std::make_shared<AccessibleTextFirstEnvironment>(
            std::make_shared<X11ScreenContextEnvironment>(
                [settings] { return preferences::SettingsKeys::kScreenContextConsentGranted.read(*settings); },
                recognizer),
            &AtspiWindowText::activeWindow, [portal, recognizer] { return portalScreenshotText(*portal, *recognizer); },
            [settings] { return preferences::SettingsKeys::kScreenshotPortalConsentGranted.read(*settings); }),
        std::move(gate));
    // The lambda passes on runner and selectedText without moving them out, so it can be called
    // again for the next capture. mainExecutor is held by reference and must outlive the starter.
    return [&mainExecutor, selectedText = std::move(selectedText), screen,
            runner = std::move(runner)](std::shared_ptr<RecordingContextSnapshotStore> store) {
        RecordingContextCaptureService::Options options{&mainExecutor, runner, static_cast<std::int32_t>(getpid())};
        return RecordingContextCaptureService::startCapture(
            std::move(store), selectedText, [] { return std::optional<std::string>(); }, screen, options);
    };
}

}  // namespace orvel::screenreading
