// The live screen environment on an X11 desktop: the active window (_NET_ACTIVE_WINDOW, else the
// keyboard focus) with its title and frame, the on-screen top-level windows, a capture of one window
// and its text recognised by Tesseract (English, Simplified Chinese, German). Reading rests on the
// user's consent setting, since X11 itself lets any client read any window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "app/screenreading/screen_context_environment.h"

namespace orvel::screenreading {

class X11ScreenContextEnvironment final : public ScreenContextEnvironment {
public:
    // A recognition that runs longer is cancelled by Tesseract itself, so a stuck read ends and frees
    // the process-wide gate instead of blocking every later press.
    static constexpr std::chrono::milliseconds kRecognitionTimeLimit{3000};
    // X11 reports windows in device pixels, so a capture at more than the window's own pixels would
    // only interpolate and slow recognition down; larger windows are scaled down to 2800 pixels.
    static constexpr double kMaxCaptureScale = 1.0;
    static constexpr double kMaxCaptureSidePixels = 2800.0;
    static constexpr const char* kRecognitionLanguages = "eng+chi_sim+deu";

    // `consent` answers whether the user allowed reading windows (the application asks its settings).
    explicit X11ScreenContextEnvironment(std::function<bool()> consent,
                                         std::chrono::milliseconds recognitionTimeLimit = kRecognitionTimeLimit);

    bool hasScreenRecordingAccess() const override;
    std::optional<FrontmostFocus> frontmostFocus() const override;
    ScreenResult<std::vector<ScreenWindow>> onScreenWindows() override;
    ScreenResult<std::vector<std::string>> recognizedLines(const ScreenWindow& window) override;

    // Tesseract's OpenMP threads spin for cores, and on a busy machine one small window then takes tens
    // of seconds instead of a fifth of one. The thread limit is read only when the process starts, so a
    // program that reads the screen calls this first thing in main: without OMP_THREAD_LIMIT it sets
    // it to 1 and starts itself again. Returns only when no restart was needed (or it failed).
    static void restartWithSingleThreadedRecognitionIfNeeded();

    // Loads the recogniser's language data (about a second) so the first key press does not spend its
    // screen budget on it. Blocking; call it off the main executor at launch.
    static bool prewarmRecognizer();

    // The pixel size of a window's capture: at most its own size, the longer side at most 2800
    // pixels, each side at least 1.
    static std::pair<int, int> capturePixelSize(double width, double height);
    // Tesseract writes Han text with a blank between characters; those blanks go.
    static std::string joinHanRuns(const std::string& line);

private:
    std::function<bool()> consent_;
    std::chrono::milliseconds recognitionTimeLimit_;
};

}  // namespace orvel::screenreading
