// One screen read per recording-key press: choose the window the user works in, capture it, recognise
// its text and answer "Active Window: …" within a budget. The application's one gate lets one read
// run at a time; a press that comes while a read still runs goes without screen text.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/screenreading/screen_context_environment.h"
#include "app/runtime/clock.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::screenreading {

// Runs a blocking job off the main executor. The application's runner gives each job a thread of its
// worker owner, so a stuck read never holds up another kind of work and the quit still drains it.
using BackgroundRunner = orvel::runtime::BackgroundRunner;

// The single-flight rule of the application: at most one window capture and recognition at a time.
// The composition root makes one and hands it to every screen read it builds.
class ScreenReadGate {
public:
    // None: the gate was free and is now the caller's. Seconds: another read has held it that long.
    std::optional<double> enter(runtime::WallTime now);
    void release();

private:
    std::mutex lock_;
    std::optional<runtime::WallTime> startedAt_;
};

// The log lines of a screen read ("RecordingContext" category; the refusal also goes to the delivery log).
struct RecordingContextLog {
    static void screenSkippedWithoutPermission();
    static void screenSkippedPreviousStillRunning(double seconds);
    static void screenCaptured(std::size_t characters, double seconds);
    static void screenCapturedNothing(double seconds);
};

// Passes everything to the wrapped environment; the recognition goes through the gate.
class PoolSafeScreenContextEnvironment final : public ScreenContextEnvironment {
public:
    PoolSafeScreenContextEnvironment(std::shared_ptr<ScreenContextEnvironment> wrapped,
                                     std::shared_ptr<ScreenReadGate> gate,
                                     std::shared_ptr<const runtime::Clock> clock = runtime::SystemClock::shared())
        : wrapped_(std::move(wrapped)), gate_(std::move(gate)), clock_(std::move(clock)) {}
    bool hasScreenRecordingAccess() const override { return wrapped_->hasScreenRecordingAccess(); }
    std::optional<FrontmostFocus> frontmostFocus() const override { return wrapped_->frontmostFocus(); }
    ScreenResult<std::vector<ScreenWindow>> onScreenWindows() override { return wrapped_->onScreenWindows(); }
    ScreenResult<std::vector<std::string>> recognizedLines(const ScreenWindow& window) override;

private:
    std::shared_ptr<ScreenContextEnvironment> wrapped_;
    std::shared_ptr<ScreenReadGate> gate_;
    std::shared_ptr<const runtime::Clock> clock_;
};

class ScreenCaptureService : public std::enable_shared_from_this<ScreenCaptureService> {
public:
    static constexpr double kDefaultCaptureBudgetSeconds = 3.0;
    static constexpr double kFrameMatchTolerance = 4.0;  // points, summed over origin and size

    ScreenCaptureService(std::shared_ptr<ScreenContextEnvironment> environment, double captureBudgetSeconds,
                         runtime::Executor& mainExecutor, BackgroundRunner runner, std::int32_t ownProcessID);

    // On the main executor. Answers (on the main executor) the screen text, or none when the read
    // failed, found no window or ran past the budget; the answer comes only once the read has ended.
    void captureAndExtractText(std::function<void(std::optional<std::string>)> completion);

    static std::optional<ScreenWindow> chooseWindow(const std::vector<ScreenWindow>& windows,
                                                    const std::optional<FrontmostFocus>& focus,
                                                    std::int32_t ownProcessID);
    static std::string format(const ScreenWindow& window, const std::vector<std::string>& lines);

private:
    std::shared_ptr<ScreenContextEnvironment> environment_;
    double captureBudget_;
    runtime::Executor& main_;
    BackgroundRunner runner_;
    std::int32_t ownProcessID_;
    bool isCapturing_ = false;
};

}  // namespace orvel::screenreading
