// Runs the engine side of one streamed dictation inside the application: queues the recorder's PCM
// chunks and has one drain loop post them, one post at a time, each post carrying everything queued
// since the previous one; turns the provider's events into callbacks; and performs the stop
// handshake (close, drain the held audio, end, wait at most 10 s for the final text; after an audio
// post whose decode the engine reported failed, no end: the stop fails with the engine's account at
// once, as its final decode would fail the same way after as long again). The final text
// comes with a verdict on its completeness: a lost audio batch, an overflowing queue, an end the
// engine did not finalise or a missing acknowledgement all mean the text may miss words. A stream the
// engine gave to a later start posts nothing more and sends no end: the stop fails with that reason.
// Everything but sendAudioChunk runs on the main executor; sendAudioChunk is safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/livedelivery/streaming_transcription_provider.h"

namespace orvel::livedelivery {

// The queue between the recorder's thread and the drain loop. Every field is guarded by its lock;
// a parked waiter is resumed on the main executor, after the lock is released.
class AudioQueue {
public:
    static constexpr std::size_t kCapacity = 2048;

    struct Batch {
        std::string data;
        std::int64_t chunkCount = 0;
    };
    struct Counters {
        std::int64_t handedChunks = 0, handedBytes = 0;
        std::int64_t discardedChunks = 0, discardedBytes = 0;
        std::int64_t sentChunks = 0, sentBytes = 0;
        // Of the discarded: chunks refused because the queue was full while still accepting.
        std::int64_t overflowChunks = 0;
        bool operator==(const Counters&) const = default;
    };

    explicit AudioQueue(runtime::Executor& mainExecutor) : main_(mainExecutor) {}

    void enqueue(std::string chunk);
    enum class Outcome { batch, wait, finished };
    // Under the lock: all queued chunks joined into `batch`; else finished when nothing more will
    // come; else wait, and `wake` is posted to the main executor once a chunk arrives or the queue
    // closes (then the caller takes again).
    Outcome take(Batch& batch, std::function<void()> wake);
    void recordSent(const Batch& batch);
    void stopAccepting();
    void requestFinish();
    Counters counters() const;
    std::size_t waiting() const;

private:
    std::function<void()> takeWaiterLocked();
    void resume(std::function<void()> waiter);

    runtime::Executor& main_;
    mutable std::mutex lock_;
    std::vector<std::string> items_;
    std::function<void()> waiter_;
    bool accepting_ = true;
    bool finishRequested_ = false;
    Counters counters_;
};

struct StreamingCommitCadence {
    runtime::WallTime mark;
    std::int64_t commits = 0;
    std::optional<double> firstCommit;
    double worstSilence = 0;
    std::int64_t liveChars = 0;
};

// What the stop handshake returns.
struct StreamingFinalTranscript {
    std::string text;
    bool acknowledged = false;
    // False when the text may miss part of the dictation; `gaps` says why, for the log.
    bool complete = true;
    std::vector<std::string> gaps;
    // How long the audio still held at the stop took to reach the engine: the live decoder's lag, not
    // the final's own cost.
    double heldAudioSeconds = 0;
};

class StreamingTranscriptionService : public std::enable_shared_from_this<StreamingTranscriptionService> {
public:
    enum class Phase { idle, connecting, streaming, stopping, ended };
    static constexpr double kAcknowledgementTimeoutSeconds = 10.0;

    using TextCallback = std::function<void(const std::string&)>;
    using StallCallback = std::function<void(double)>;
    using StartCompletion = std::function<void(std::optional<StreamingTranscriptionError>)>;
    using StopCompletion = std::function<void(std::optional<StreamingTranscriptionError>, StreamingFinalTranscript)>;

    static std::shared_ptr<StreamingTranscriptionService> make(runtime::Executor& mainExecutor,
                                                               TextCallback onPartialTranscript,
                                                               TextCallback onCommittedTranscript,
                                                               StallCallback onEngineStall);

    void startStreaming(std::shared_ptr<StreamingTranscriptionProvider> provider, const std::string& displayName,
                        std::optional<std::string> language, std::optional<std::string> dynamicContext,
                        StartCompletion done);
    // Any thread; only queues the chunk.
    void sendAudioChunk(std::string chunk) { queue_.enqueue(std::move(chunk)); }
    void stopAndFinalize(StopCompletion done);
    void cancel();

    Phase phase() const { return phase_; }
    // The engine's session id of the stream while it streams; none before and after.
    std::optional<std::string> streamSessionId() const {
        return phase_ == Phase::streaming && provider_ && !taken_ ? provider_->sessionId() : std::nullopt;
    }
    // The engine gave its stream to a later start: nothing more of this dictation reaches it.
    bool streamTaken() const { return taken_.has_value(); }
    // Called once, on the main executor, at the first audio post while streaming that finds the
    // engine gone from under the stream (the connection refused or dropped, or the stream unknown
    // to an engine started anew): the dictation's audio no longer reaches a decoder.
    void setOnStreamLost(std::function<void(const StreamingTranscriptionError&)> callback) {
        onStreamLost_ = std::move(callback);
    }
    static bool engineWentAway(const StreamingTranscriptionError& error);
    AudioQueue::Counters counters() const { return queue_.counters(); }
    const std::optional<StreamingCommitCadence>& cadence() const { return cadence_; }
    // The cadence line of the stop, as logged.
    std::string cadenceLine(runtime::WallTime stopInstant, std::size_t finalLength) const;

private:
    StreamingTranscriptionService(runtime::Executor& mainExecutor, TextCallback onPartialTranscript,
                                  TextCallback onCommittedTranscript, StallCallback onEngineStall);
    void startTasks(std::shared_ptr<StreamingTranscriptionProvider> provider);
    void drainStep(std::shared_ptr<StreamingTranscriptionProvider> provider);
    void handle(const StreamingTranscriptionEvent& event);
    void afterDrain(StopCompletion done);
    void afterCommit(StopCompletion done, bool acknowledged);
    void endSession(std::shared_ptr<StreamingTranscriptionProvider> provider, std::function<void()> then);
    std::string countersLine(const char* head) const;

    runtime::Executor& main_;
    TextCallback onPartialTranscript_;
    TextCallback onCommittedTranscript_;
    StallCallback onEngineStall_;
    runtime::Logger logger_{"com.orvelapp.orvel", "StreamingTranscriptionService"};
    AudioQueue queue_;
    std::shared_ptr<StreamingTranscriptionProvider> provider_;
    Phase phase_ = Phase::idle;
    // The drain loop: running while set; its end wakes whoever waits for it.
    bool draining_ = false;
    std::function<void()> drainEnded_;
    bool tasksCancelled_ = false;
    bool cancelRequested_ = false;
    std::vector<std::string> finalParts_;
    std::optional<StreamingCommitCadence> cadence_;
    runtime::WallTime startInstant_;
    std::optional<runtime::WallTime> stopInstant_;
    runtime::SteadyTime drainStart_{};
    double heldAudioSeconds_ = 0;
    bool firstProgressLogged_ = false;
    bool firstCommittedLogged_ = false;
    bool ackWindowOpened_ = false;
    bool ackReceived_ = false;
    std::function<void(bool)> ackContinuation_;
    // Completeness evidence.
    std::int64_t lostBatches_ = 0;
    std::int64_t lostBytes_ = 0;
    std::optional<bool> finalized_;
    bool finalEventSeen_ = false;
    // The last audio post, when the engine answered it with its account of a failed decode (a
    // speech server that never answers): the end would wait for the same failure again.
    std::optional<StreamingTranscriptionError> decodeFailed_;
    // The audio post the engine answered with another stream's start: no post or end follows.
    std::optional<StreamingTranscriptionError> taken_;
    std::function<void(const StreamingTranscriptionError&)> onStreamLost_;
    bool lossTold_ = false;
};

}  // namespace orvel::livedelivery
