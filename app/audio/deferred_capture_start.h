// The start race: the chosen device's start runs at once; when it has not delivered by its
// deadline, a system-default start runs beside it. The first to deliver wins, the other is torn
// down, and its buffers never reach the recording.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "app/audio/capture_start.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::audio {

// Where start closures and teardowns run: concurrently, off the main executor.
class StartRunQueue {
public:
    virtual ~StartRunQueue() = default;
    virtual void async(std::function<void()> work) = 0;
};

// One thread per piece of work; every piece holds what it touches. The threads belong to the
// application's worker owner, which the quit path drains (a start in flight does not keep it);
// without one (tools, tests) to the process's.
class ThreadStartRunQueue final : public StartRunQueue {
public:
    explicit ThreadStartRunQueue(std::shared_ptr<runtime::WorkerThreads> workers = nullptr)
        : runner_(workers ? runtime::WorkerThreads::runner(workers) : runtime::WorkerThreads::processRunner()) {}
    void async(std::function<void()> work) override;

private:
    runtime::BackgroundRunner runner_;
};

class DeferredCaptureStart : public std::enable_shared_from_this<DeferredCaptureStart> {
public:
    struct Winner {
        CaptureStart::Started started;
        std::shared_ptr<TapGate> gate;
        bool primary = false;
    };
    using Result = std::variant<Winner, CaptureStart::Failure>;
    using StartClosure = std::function<CaptureStart::Outcome(const std::shared_ptr<TapGate>& gate)>;

    static std::shared_ptr<DeferredCaptureStart> create(std::optional<double> deadlineSeconds,
                                                        std::shared_ptr<StartRunQueue> runQueue,
                                                        runtime::Executor& main);

    // Called once, on the main executor. `fallback` may be empty (no race).
    void begin(StartClosure primary, StartClosure fallback, std::function<void()> onDeadline,
               std::function<void(Result)> completion);
    // Main executor. No completion follows; starts that finish later are torn down.
    void cancel();

private:
    DeferredCaptureStart(std::optional<double> deadlineSeconds, std::shared_ptr<StartRunQueue> runQueue,
                         runtime::Executor& main);
    void launch(StartClosure start, bool isPrimary);
    bool claim(const std::shared_ptr<TapGate>& gate);
    void handOff(CaptureStart::Started started, std::shared_ptr<TapGate> gate, bool isPrimary);
    void deliverFailure(CaptureStart::Failure failure, bool isPrimary);
    void teardown(const CaptureStart::Started& started, const std::shared_ptr<TapGate>& gate);
    void deadlineReached();

    std::shared_ptr<StartRunQueue> runQueue_;
    runtime::Executor& main_;
    std::optional<double> deadline_;

    std::mutex lock_;  // guards cancelled_, claimed_, gates_; may be held while a gate's lock is taken
    bool cancelled_ = false;
    bool claimed_ = false;
    std::vector<std::shared_ptr<TapGate>> gates_;

    // Main executor only.
    std::function<void(Result)> completion_;
    StartClosure fallback_;
    std::function<void()> onDeadline_;
    int launched_ = 0;
    int failed_ = 0;
    std::optional<CaptureStart::Failure> firstError_;
};

}  // namespace orvel::audio
