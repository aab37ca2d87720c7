// The system screen environment on an X11 desktop: the active window (_NET_ACTIVE_WINDOW, else the
// keyboard focus) with its title and frame, the on-screen top-level windows, a capture of one window
// and its text recognised by Tesseract (English, Simplified Chinese, German). Reading rests on the
// user's consent setting, since X11 itself lets any client read any window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/screenreading/screen_context_environment.h"

struct Pix;  // Leptonica's image

namespace orvel::screenreading {

// Tesseract with the recognition languages loaded (about half a second, done once, at the first read
// or at prewarm()), one recognition at a time. The application makes one and hands it to its screen
// reads; ending it ends Tesseract, before its own statics go at exit.
class ScreenTextRecognizer {
public:
    ScreenTextRecognizer();
    ~ScreenTextRecognizer();
    ScreenTextRecognizer(const ScreenTextRecognizer&) = delete;
    ScreenTextRecognizer& operator=(const ScreenTextRecognizer&) = delete;

    // Loads the language data so the first key press does not spend its screen budget on it.
    // Blocking; call it off the main executor at launch. False when the data cannot be loaded.
    bool prewarm();
    // The text lines Tesseract reads in `image` within `timeLimit` (Han runs joined, blank lines
    // dropped); a cut-short read gives the lines found so far. Blocking; one at a time.
    std::vector<std::string> recognize(Pix* image, std::chrono::milliseconds timeLimit);

private:
    struct State;
    std::unique_ptr<State> state_;
};

class X11ScreenContextEnvironment final : public ScreenContextEnvironment {
public:
    // A recognition that runs longer is cancelled by Tesseract itself, so a stuck read ends and frees
    // the screen-read gate instead of blocking every later press.
    static constexpr std::chrono::milliseconds kRecognitionTimeLimit{3000};
    // X11 reports windows in device pixels, so a capture at more than the window's own pixels would
    // only interpolate and slow recognition down; larger windows are scaled down to 2800 pixels.
    static constexpr double kMaxCaptureScale = 1.0;
    static constexpr double kMaxCaptureSidePixels = 2800.0;
    static constexpr const char* kRecognitionLanguages = "eng+chi_sim+deu";

    // `consent` answers whether the user allowed reading windows (the application asks its settings);
    // `recognizer` reads the captured windows.
    X11ScreenContextEnvironment(std::function<bool()> consent, std::shared_ptr<ScreenTextRecognizer> recognizer,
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

    // The pixel size of a window's capture: at most its own size, the longer side at most 2800
    // pixels, each side at least 1.
    static std::pair<int, int> capturePixelSize(double width, double height);
    // Tesseract writes Han text with a blank between characters; those blanks go.
    static std::string joinHanRuns(const std::string& line);

private:
    std::function<bool()> consent_;
    std::shared_ptr<ScreenTextRecognizer> recognizer_;
    std::chrono::milliseconds recognitionTimeLimit_;
};

}  // namespace orvel::screenreading
