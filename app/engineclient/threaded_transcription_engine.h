// The blocking engine client on worker threads, as the main executor uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/engineclient/async_transcription_engine.h"
#include "app/engineclient/engine_interfaces.h"
#include "app/runtime/executor.h"
#include "app/runtime/worker_threads.h"

namespace orvel::engineclient {

// The blocking engine client run on worker threads, answers handed back to the main executor. The
// workers belong to an owner the quit path drains before the main loop goes away; answers post
// through a weak handle, so work that ends after this object is gone posts nothing. Work offered
// once the owner is draining is never run and never answered (the application is going away).
class ThreadedTranscriptionEngine final : public AsyncTranscriptionEngine {
public:
    // `workers` none: the engine owns workers of its own, drained when it goes.
    static std::shared_ptr<ThreadedTranscriptionEngine> make(std::shared_ptr<TranscriptionEngine> engine,
                                                             runtime::Executor& main,
                                                             std::shared_ptr<runtime::WorkerThreads> workers = nullptr);
    void isAvailable(std::function<void(bool)> completion) override;
    void transcribe(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                    std::function<void(TranscriptResult)> completion) override;
    void transcribeShared(std::shared_ptr<const std::vector<std::uint8_t>> wav, std::optional<std::string> prompt,
                          std::function<void(TranscriptResult)> completion) override;
    void transcribeAfterStream(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                               std::string streamSession, std::function<void(AfterStreamResult)> completion) override;

private:
    struct MainHandle {
        runtime::Executor* main;
    };
    ThreadedTranscriptionEngine(std::shared_ptr<TranscriptionEngine> engine, runtime::Executor& main,
                                std::shared_ptr<runtime::WorkerThreads> workers)
        : engine_(std::move(engine)),
          main_(std::make_shared<MainHandle>(MainHandle{&main})),
          workers_(workers ? std::move(workers) : std::make_shared<runtime::WorkerThreads>()) {}
    std::shared_ptr<TranscriptionEngine> engine_;
    std::shared_ptr<MainHandle> main_;  // workers hold it weakly
    std::shared_ptr<runtime::WorkerThreads> workers_;
};

}  // namespace orvel::engineclient
