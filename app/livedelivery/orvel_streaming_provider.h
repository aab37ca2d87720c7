// The application's client of the engine's four stream routes (start, audio, close, end). It opens
// one engine stream session, posts recorded audio to it, closes and ends it, and turns the replies
// into StreamingTranscriptionEvents. Its state lives on the main executor; each request runs on the
// background runner (the application's worker owner) and completes back on the main executor, so
// operations interleave only at their network waits. Every audio post is raced against the engine's
// health probes (the stall watch), and a long run of undecoded replies is judged by what the engine
// is busy with.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/engineclient/engine_client.h"
#include "app/engineclient/http_transport.h"
#include "app/runtime/clock.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/worker_threads.h"
#include "app/livedelivery/streaming_stall_detector.h"
#include "app/livedelivery/streaming_transcription_provider.h"

namespace orvel::livedelivery {

class OrvelStreamingProvider final : public StreamingTranscriptionProvider,
                                     public std::enable_shared_from_this<OrvelStreamingProvider> {
public:
    struct Options {
        runtime::Seconds stallProbeDelay{15.0};
        runtime::Seconds stallProbeInterval{5.0};
        std::chrono::milliseconds requestTimeout{60'000};
        // Where each request runs: the application's worker owner, which the quit drains.
        runtime::BackgroundRunner background = runtime::WorkerThreads::processRunner();
    };

    struct AudioResponse {
        std::string committed;
        std::string partial;
        bool decoded = false;
    };
    struct EndResponse {
        std::string committed;
        std::optional<bool> finalized;
    };

    static std::shared_ptr<OrvelStreamingProvider> make(runtime::Executor& mainExecutor,
                                                        std::shared_ptr<engineclient::HttpTransport> transport,
                                                        int port, Options options);
    static std::shared_ptr<OrvelStreamingProvider> make(runtime::Executor& mainExecutor,
                                                        std::shared_ptr<engineclient::HttpTransport> transport,
                                                        int port) {
        return make(mainExecutor, std::move(transport), port, Options{});
    }

    void setEventSink(EventSink sink) override;
    void connect(std::optional<std::string> language, std::optional<std::string> dynamicContext,
                 Completion done) override;
    void sendAudioChunk(std::string data, Completion done) override;
    void prepareToStop(std::function<void()> done) override;
    void commit(Completion done) override;
    void disconnect(std::function<void()> done) override;

    std::optional<std::string> sessionId() const override { return sessionID_; }

    // The wire, as pure functions.
    static std::string startBody(const std::optional<std::string>& context);
    // The reply of a request as JSON, or the error it stands for.
    static std::variant<nlohmann::json, StreamingTranscriptionError> interpret(const engineclient::HttpResponse& reply);
    static std::variant<std::string, StreamingTranscriptionError> decodeStart(const nlohmann::json& body);
    static std::variant<AudioResponse, StreamingTranscriptionError> decodeAudio(const nlohmann::json& body);
    static std::optional<StreamingTranscriptionError> decodeClose(const nlohmann::json& body);
    static std::variant<EndResponse, StreamingTranscriptionError> decodeEnd(const nlohmann::json& body);

private:
    using Reply = std::variant<nlohmann::json, StreamingTranscriptionError>;

    OrvelStreamingProvider(runtime::Executor& mainExecutor, std::shared_ptr<engineclient::HttpTransport> transport,
                           int port, Options options);
    engineclient::HttpRequest request(const std::string& path, std::string body, const char* contentType) const;
    // Runs `work` off the main executor and hands its result to `then` on it.
    void offMain(std::function<Reply()> work, std::function<void(Reply)> then);
    void post(const std::string& path, std::string body, const char* contentType, std::function<void(Reply)> then);
    void postWithStallWatch(const std::string& path, std::string body, std::function<void(Reply)> then);
    void yield(const StreamingTranscriptionEvent& event);
    // A run of undecoded replies `seconds` long: a stall, unless the engine's busy job explains it.
    void judgeUndecodedRun(double seconds);

    runtime::Executor& main_;
    std::shared_ptr<engineclient::HttpTransport> transport_;
    std::shared_ptr<engineclient::EngineClient> stallWatch_;
    int port_;
    Options options_;
    runtime::Logger logger_{"com.orvelapp.orvel", "OrvelStreamingProvider"};
    std::string baseURL_;
    EventSink sink_;
    bool finished_ = false;
    std::optional<std::string> sessionID_;
    StreamingStallDetector stallDetector_;
    bool raceStallReported_ = false;
};

}  // namespace orvel::livedelivery
