/*
 * Gathers the text around a key press by posting three independent jobs to the main executor and
 * handing back a task for each. A job trims its answer, puts it into the shared store and then
 * finishes its task, which runs the callbacks waiting on it. Cancelling only sets a mark: the
 * selected-text and screen jobs look at it before they start and again before they store. There
 * are no locks, so all of this must stay on the main executor.
 */
#include "app/screenreading/recording_context.h"

#include "app/text/unicode_text.h"

namespace orvel::screenreading {

namespace {
// Absent and blank text both become empty: "  hi " gives "hi", while "   " gives no value.
std::optional<std::string> normalised(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string trimmed = text::trim(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}
}  // namespace

// Replaces the old value even when the new one is empty, so a reading without text clears what was
// there.
void RecordingContextSnapshotStore::updateSelectedText(const std::optional<std::string>& value) {
    snapshot_.selectedText = normalised(value);
}
void RecordingContextSnapshotStore::updateClipboardText(const std::optional<std::string>& value) {
    snapshot_.clipboardText = normalised(value);
}
void RecordingContextSnapshotStore::updateScreenText(const std::optional<std::string>& value) {
    snapshot_.screenText = normalised(value);
}

void CaptureTask::onFinish(std::function<void()> callback) {
    if (finished_)
        callback();
    else
        waiters_.push_back(std::move(callback));
}

void CaptureTask::finish() {
    if (finished_) return;
    // Set before the waiters run, so a callback that one of them adds runs at once. Moving the
    // list out first keeps it from changing during the loop.
    finished_ = true;
    auto waiters = std::move(waiters_);
    for (auto& waiter : waiters) waiter();
}

CaptureTasks RecordingContextCaptureService::startCapture(std::shared_ptr<RecordingContextSnapshotStore> store,
                                                          SelectedTextReader selectedText,
                                                          ClipboardReader clipboardText,
                                                          std::shared_ptr<ScreenContextEnvironment> screen,
                                                          const Options& options) {
    // The executor must be set and must outlive the jobs, which hold it by reference.
    runtime::Executor& main = *options.mainExecutor;
    auto clipboardTask = std::make_shared<CaptureTask>();
    auto selectedTask = std::make_shared<CaptureTask>();
    auto screenTask = std::make_shared<CaptureTask>();

    main.post([store, clipboardText, clipboardTask] {
        store->updateClipboardText(clipboardText ? clipboardText() : std::nullopt);
        clipboardTask->finish();
    });

    main.post([store, selectedText, selectedTask] {
        // Each early exit still finishes the task, since otherwise its waiters would not run.
        if (selectedTask->isCancelled() || !selectedText) {
            selectedTask->finish();
            return;
        }
        // The answer may come later, so the callback shares ownership of the store and the task.
        // Until it comes, this task alone stays unfinished.
        selectedText([store, selectedTask](std::optional<std::string> answer) {
            // An abandoned press never overwrites the context of the next one.
            if (!selectedTask->isCancelled()) store->updateSelectedText(answer);
            selectedTask->finish();
        });
    });

    main.post([store, screen, screenTask, options, &main] {
        if (screenTask->isCancelled()) {
            screenTask->finish();
            return;
        }
        // Checked before the capture service is made, so without consent this job starts no
        // capture.
        if (!screen->hasScreenRecordingAccess()) {
            RecordingContextLog::screenSkippedWithoutPermission();
            screenTask->finish();
            return;
        }
        auto service = std::make_shared<ScreenCaptureService>(screen, options.captureBudgetSeconds, main,
                                                              options.runner, options.ownProcessID);
        const runtime::SteadyTime started = main.clock().steadyNow();
        service->captureAndExtractText([store, screenTask, started, &main](std::optional<std::string> answer) {
            // Seconds as a fraction: 250 ms gives 0.25.
            const double elapsed = std::chrono::duration<double>(main.clock().steadyNow() - started).count();
            if (screenTask->isCancelled()) {
                screenTask->finish();
                return;
            }
            // The log gets the length and the time taken, not the text.
            if (answer)
                RecordingContextLog::screenCaptured(text::graphemeCount(*answer), elapsed);
            else
                RecordingContextLog::screenCapturedNothing(elapsed);
            // Stored before finish(), so the waiters find the new text in the snapshot.
            store->updateScreenText(answer);
            screenTask->finish();
        });
    });

    return {clipboardTask, selectedTask, screenTask};
}

}  // namespace orvel::screenreading
