/*
 * Runs the blocking engine's calls on worker threads and posts the answers to the main executor. A
 * job holds its own shared pointer to the blocking engine but a weak one to the main handle: work
 * in flight can finish after this object is gone, and the failed lock then drops the answer. Once
 * the workers have drained, new jobs are refused and their completions are not called, so callers
 * must not count on an answer.
 */
#include "app/engineclient/threaded_transcription_engine.h"

#include <thread>

namespace orvel::engineclient {

std::shared_ptr<ThreadedTranscriptionEngine> ThreadedTranscriptionEngine::make(
    std::shared_ptr<TranscriptionEngine> engine, runtime::Executor& main,
    std::shared_ptr<runtime::WorkerThreads> workers) {
    return std::shared_ptr<ThreadedTranscriptionEngine>(
        new ThreadedTranscriptionEngine(std::move(engine), main, std::move(workers)));
}

void ThreadedTranscriptionEngine::isAvailable(std::function<void(bool)> completion) {
    std::weak_ptr<MainHandle> handle = main_;
    workers_->start([engine = engine_, handle, completion = std::move(completion)]() mutable {
        bool available = engine->isAvailable();
        if (auto main = handle.lock())
            main->main->post([completion = std::move(completion), available] { completion(available); });
    });
}

void ThreadedTranscriptionEngine::transcribe(std::vector<std::uint8_t> wav, std::optional<std::string> prompt,
                                             std::function<void(TranscriptResult)> completion) {
    // The bytes move into shared const storage, so both entry points follow one path and a caller
    // of transcribeShared can keep the same audio without a copy.
    transcribeShared(std::make_shared<const std::vector<std::uint8_t>>(std::move(wav)), std::move(prompt),
                     std::move(completion));
}

void ThreadedTranscriptionEngine::transcribeShared(std::shared_ptr<const std::vector<std::uint8_t>> wav,
                                                   std::optional<std::string> prompt,
                                                   std::function<void(TranscriptResult)> completion) {
    std::weak_ptr<MainHandle> handle = main_;
    workers_->start([engine = engine_, handle, wav = std::move(wav), prompt = std::move(prompt),
                     completion = std::move(completion)]() mutable {
        // The result sits behind a shared pointer so the posted closure can be copied without
        // copying it. Running the closure moves the value out, so it must run once.
        auto result = std::make_shared<TranscriptResult>(engine->transcribe(*wav, prompt));
        if (auto main = handle.lock())
            main->main->post([completion = std::move(completion), result] { completion(std::move(*result)); });
    });
}

void ThreadedTranscriptionEngine::transcribeAfterStream(std::vector<std::uint8_t> wav,
                                                        std::optional<std::string> prompt, std::string streamSession,
                                                        std::function<void(AfterStreamResult)> completion) {
    std::weak_ptr<MainHandle> handle = main_;
    // The closure owns the audio, prompt and session, because the caller's frame may be gone
    // before the worker reads them.
    workers_->start([engine = engine_, handle, wav = std::move(wav), prompt = std::move(prompt),
                     streamSession = std::move(streamSession), completion = std::move(completion)]() mutable {
        auto result = std::make_shared<AfterStreamResult>(engine->transcribeAfterStream(wav, prompt, streamSession));
        if (auto main = handle.lock())
            main->main->post([completion = std::move(completion), result] { completion(std::move(*result)); });
    });
}

}  // namespace orvel::engineclient
