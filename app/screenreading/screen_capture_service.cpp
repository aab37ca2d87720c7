// Window choice, the budgeted read and the screen-read gate.
#include "app/screenreading/screen_capture_service.h"

#include <cmath>
#include <cstdio>

#include "app/runtime/delivery_log.h"
#include "app/runtime/logger.h"
#include "app/text/unicode_text.h"

namespace orvel::screenreading {

namespace {

// Built on first use; C++ makes the initialisation of a local static thread-safe, which matters
// because the refusal line is logged from the thread that runs the read.
const runtime::Logger& contextLogger() {
    static const runtime::Logger instance(runtime::kSharedSubsystem, "RecordingContext");
    return instance;
}

// The precision comes from the argument through "%.*f": fixed(2.0, 1) gives "2.0". snprintf cuts
// at the buffer's size, so an enormous value is shortened and cannot overrun it.
std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

// --- Gate ---------------------------------------------------------------------------------------------

std::optional<double> ScreenReadGate::enter(runtime::WallTime now) {
    // The test and the store below happen under one lock, so two worker threads cannot both find
    // the gate free.
    std::lock_guard<std::mutex> guard(lock_);
    if (!startedAt_) {
        startedAt_ = now;
        return std::nullopt;
    }
    // A refused caller leaves the start time alone, so the seconds count from the holder's entry:
    // entered at 0 s and tried again at 2 s gives 2.0. The refused caller holds nothing and must
    // not call release.
    return std::chrono::duration<double>(now - *startedAt_).count();
}

void ScreenReadGate::release() {
    std::lock_guard<std::mutex> guard(lock_);
    // Whoever calls this opens the gate, as no owner is recorded; it belongs after an enter that
    // returned none.
    startedAt_.reset();
}

// --- Log lines ------------------------------------------------------------------------------------------

void RecordingContextLog::screenSkippedWithoutPermission() {
    contextLogger().notice("screen context skipped: Screen Recording not granted");
}

void RecordingContextLog::screenSkippedPreviousStillRunning(double seconds) {
    contextLogger().error("screen context skipped: the previous screen read has been running for " + fixed(seconds, 1) +
                          "s (ticket 439)");
    runtime::DeliveryLog::logDelivery("context: previous screen read still running after " + fixed(seconds, 1) +
                                      "s, this press skips the screen (ticket 439)");
}

void RecordingContextLog::screenCaptured(std::size_t characters, double seconds) {
    contextLogger().notice("screen context captured " + std::to_string(characters) + " chars in " + fixed(seconds, 2) +
                           "s");
}

void RecordingContextLog::screenCapturedNothing(double seconds) {
    contextLogger().error("screen context capture returned nothing after " + fixed(seconds, 2) +
                          "s (screen capture error, no matching window, or the " +
                          fixed(ScreenCaptureService::kDefaultCaptureBudgetSeconds, 1) + "s timeout)");
}

// --- Pool-safe environment ------------------------------------------------------------------------------

ScreenResult<std::vector<std::string>> PoolSafeScreenContextEnvironment::recognizedLines(const ScreenWindow& window) {
    // A value here means refusal, so this path returns without release; releasing would open the
    // gate under the read that still holds it.
    if (auto running = gate_->enter(clock_->now())) {
        RecordingContextLog::screenSkippedPreviousStillRunning(*running);
        return ScreenReadError{ScreenReadError::Kind::skipped, "the previous screen read is still running"};
    }
    auto lines = wrapped_->recognizedLines(window);
    // Opened for a failed recognition too, since failure comes back as a result value.
    gate_->release();
    return lines;
}

// --- Service -------------------------------------------------------------------------------------------

ScreenCaptureService::ScreenCaptureService(std::shared_ptr<ScreenContextEnvironment> environment,
                                           double captureBudgetSeconds, runtime::Executor& mainExecutor,
                                           BackgroundRunner runner, std::int32_t ownProcessID)
    : environment_(std::move(environment)),
      captureBudget_(captureBudgetSeconds),
      main_(mainExecutor),
      runner_(std::move(runner)),
      ownProcessID_(ownProcessID) {}

// Narrows step by step: usable windows, then those of the focused process, then the closest frame,
// then the title. Where a step cannot decide, list order does. The pointers refer into the
// caller's vector and the answer is a copy.
std::optional<ScreenWindow> ScreenCaptureService::chooseWindow(const std::vector<ScreenWindow>& windows,
                                                               const std::optional<FrontmostFocus>& focus,
                                                               std::int32_t ownProcessID) {
    std::vector<const ScreenWindow*> candidates;
    // A window without an owner process passes, because an empty optional differs from any number;
    // it cannot match the focused process further down, though.
    for (const auto& w : windows)
        if (w.ownerProcessID != ownProcessID && w.layer == 0 && w.isOnScreen && w.frame.width > 0 && w.frame.height > 0)
            candidates.push_back(&w);
    if (candidates.empty()) return std::nullopt;
    if (!focus || focus->processID == ownProcessID) return *candidates.front();
    std::vector<const ScreenWindow*> own;
    for (const auto* w : candidates)
        if (w->ownerProcessID == focus->processID) own.push_back(w);
    if (own.empty()) return *candidates.front();
    if (focus->windowFrame) {
        const ScreenRect& f = *focus->windowFrame;
        const ScreenWindow* best = nullptr;
        double bestDistance = 0;
        for (const auto* w : own) {
            // Against a focus frame of 10, 10, 800, 600, a window at 11, 12, 801, 600 scores 1 + 2
            // + 1 + 0 = 4 and is still accepted; at 12, 12, 801, 600 it scores 5 and is not.
            const double d = std::abs(w->frame.x - f.x) + std::abs(w->frame.y - f.y) +
                             std::abs(w->frame.width - f.width) + std::abs(w->frame.height - f.height);
            if (d <= kFrameMatchTolerance && (!best || d < bestDistance)) {
                best = w;
                bestDistance = d;
            }
        }
        if (best) return *best;
    }
    if (focus->windowTitle) {
        const std::string wanted = text::trim(*focus->windowTitle);
        // A blank title identifies nothing: without this test it would match the first window
        // whose own title is blank.
        if (!wanted.empty())
            for (const auto* w : own)
                if (w->title && text::trim(*w->title) == wanted) return *w;
    }
    return *own.front();
}

std::string ScreenCaptureService::format(const ScreenWindow& window, const std::vector<std::string>& lines) {
    // A title that is present but empty is still used; the owner's name steps in only when there
    // is no title at all.
    const std::string label = window.title ? *window.title : (window.ownerName ? *window.ownerName : "Unknown");
    std::string content = text::join(lines, "\n");
    if (content.empty()) content = "No text detected via OCR";
    return "Active Window: " + label + "\nApplication: " + window.ownerName.value_or("Unknown") +
           "\nWindow Content:\n" + content;
}

void ScreenCaptureService::captureAndExtractText(std::function<void(std::optional<std::string>)> completion) {
    if (isCapturing_) {
        completion(std::nullopt);
        return;
    }
    isCapturing_ = true;
    // Read before the job is handed over, so the choice rests on the focus at the press, even if
    // the job starts later.
    const std::optional<FrontmostFocus> focus = environment_->frontmostFocus();

    // Whichever of the read and the budget ends first decides the answer; the answer is handed over
    // only when the read has really ended.
    struct Race {
        bool decided = false;
        std::optional<std::string> answer;
    };
    // Shared by the timer and the final job. Both run on the main executor, so the flag needs no
    // lock.
    auto race = std::make_shared<Race>();
    runtime::TaskHandle timer = main_.postAfter(runtime::Seconds(captureBudget_), [race] {
        if (!race->decided) race->decided = true;
    });
    // Keeps the service alive until the read has ended, and requires that a shared_ptr already
    // owns it.
    auto self = shared_from_this();
    runner_([self, race, timer, focus, completion = std::move(completion)]() mutable {
        std::optional<std::string> read;
        if (auto windows = self->environment_->onScreenWindows()) {
            if (auto window = chooseWindow(windows.value(), focus, self->ownProcessID_)) {
                if (auto lines = self->environment_->recognizedLines(*window)) read = format(*window, lines.value());
            }
        }
        self->main_.post([self, race, timer, read = std::move(read), completion = std::move(completion)]() mutable {
            timer.cancel();
            // With a 3 s budget and a read of 5 s the timer has already decided: the text is
            // dropped and the completion gets none.
            if (!race->decided) {
                race->decided = true;
                race->answer = std::move(read);
            }
            // Cleared before the completion runs, so the completion may start the next capture on
            // this same service.
            self->isCapturing_ = false;
            completion(std::move(race->answer));
        });
    });
}

}  // namespace orvel::screenreading
