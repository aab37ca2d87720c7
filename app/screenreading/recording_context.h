// The recording context gathered at the key press: the selected text, the clipboard text (never read)
// and the frontmost window's text. Each is gathered by a task of its own, so a stuck screen read does
// not hold up the others, and each lands in one snapshot that the bias source reads when it composes.
// Everything here runs on the main executor.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/screenreading/screen_capture_service.h"
#include "app/screenreading/screen_context_environment.h"
#include "app/runtime/executor.h"

namespace orvel::screenreading {

struct RecordingContextSnapshot {
    std::optional<std::string> selectedText;
    std::optional<std::string> clipboardText;
    std::optional<std::string> screenText;
    bool operator==(const RecordingContextSnapshot&) const = default;
};

// Present values are never empty and never begin or end with white space.
class RecordingContextSnapshotStore {
public:
    const RecordingContextSnapshot& snapshot() const { return snapshot_; }
    void updateSelectedText(const std::optional<std::string>& text);
    void updateClipboardText(const std::optional<std::string>& text);
    void updateScreenText(const std::optional<std::string>& text);

private:
    RecordingContextSnapshot snapshot_;
};

// One capture job of a press. Main executor only.
class CaptureTask {
public:
    void cancel() { cancelled_ = true; }
    bool isCancelled() const { return cancelled_; }
    bool isFinished() const { return finished_; }
    // Runs at once when the task has already ended.
    void onFinish(std::function<void()> callback);
    void finish();

private:
    bool cancelled_ = false;
    bool finished_ = false;
    std::vector<std::function<void()>> waiters_;
};
using CaptureTasks = std::vector<std::shared_ptr<CaptureTask>>;
// Starts a key press's capture into the store and returns its tasks at once.
using CaptureStarter = std::function<CaptureTasks(std::shared_ptr<RecordingContextSnapshotStore>)>;

// Reads the focused element's selected text and answers on the main executor.
using SelectedTextReader = std::function<void(std::function<void(std::optional<std::string>)>)>;
using ClipboardReader = std::function<std::optional<std::string>()>;

struct RecordingContextCaptureService {
    struct Options {
        runtime::Executor* mainExecutor = nullptr;
        BackgroundRunner runner;
        std::int32_t ownProcessID = 0;
        double captureBudgetSeconds = ScreenCaptureService::kDefaultCaptureBudgetSeconds;
    };
    // Starts the clipboard, selected-text and screen tasks (in that order) and returns them at once.
    static CaptureTasks startCapture(std::shared_ptr<RecordingContextSnapshotStore> store,
                                     SelectedTextReader selectedText, ClipboardReader clipboardText,
                                     std::shared_ptr<ScreenContextEnvironment> screen, const Options& options);
};

}  // namespace orvel::screenreading
