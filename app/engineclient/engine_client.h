// The application's HTTP client of the local engine: finds its port, reads its identity, warms it,
// uploads a recording with the bias prompt, and sends chat completions for polishing. Its one piece
// of memory is the last port that answered. Thread-safe; requests block the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engineclient/engine_interfaces.h"
#include "app/engineclient/engine_peer_verifier.h"
#include "app/engineclient/engine_worker_stall_policy.h"
#include "app/engineclient/http_transport.h"
#include "app/runtime/clock.h"
#include "app/runtime/logger.h"
#include "app/runtime/worker_threads.h"

namespace orvel::engineclient {

// 8765-8770, or the six ports from ORVEL_PORT_BASE when it is set (see app/runtime/port_base.h).
std::vector<int> enginePortCandidates();

class EngineClient final : public TranscriptionEngine,
                           public PolishModelCompleting,
                           public EngineHealthChecking,
                           public std::enable_shared_from_this<EngineClient> {
public:
    struct Options {
        std::vector<int> portCandidates = enginePortCandidates();
        runtime::Seconds stallProbeDelay{5.0};
        runtime::Seconds stallProbeInterval{5.0};
        // Where the asynchronous identity probe and the warm-up run: the application's worker owner.
        runtime::BackgroundRunner background = runtime::WorkerThreads::processRunner();
    };

    static constexpr std::chrono::milliseconds kHealthTimeout{1000};
    static constexpr std::chrono::milliseconds kWarmUpTimeout{300'000};
    static constexpr std::chrono::milliseconds kTranscriptionTimeout{120'000};
    static constexpr std::chrono::milliseconds kChatTimeout{60'000};
    static constexpr const char* kTranscriptionModel = "qwen3-asr";
    static constexpr const char* kPolishModel = "qwen3-4b-polish";
    static constexpr double kPolishTemperature = 0.3;

    // `verifier` null: every answering port is taken at its word (tests of the request rules only).
    static std::shared_ptr<EngineClient> make(std::shared_ptr<HttpTransport> transport,
                                              std::shared_ptr<const EnginePeerVerifying> verifier, Options options);
    static std::shared_ptr<EngineClient> make(std::shared_ptr<HttpTransport> transport,
                                              std::shared_ptr<const EnginePeerVerifying> verifier) {
        return make(std::move(transport), std::move(verifier), Options{});
    }

    std::optional<int> locate();
    std::optional<EngineIdentity> identity(int port);
    void identity(int port, std::function<void(std::optional<EngineIdentity>)> done) override;
    // Returns at once; the warm-up runs on the background runner.
    void warmUp();
    // Waits until every warm-up started so far has ended or was refused (tests and tools).
    void waitForWarmUps();

    bool isAvailable() override;
    EngineResult<std::string> transcribe(const std::vector<std::uint8_t>& wav,
                                         const std::optional<std::string>& prompt) override;
    EngineResult<AfterStreamTranscript> transcribeAfterStream(const std::vector<std::uint8_t>& wav,
                                                              const std::optional<std::string>& prompt,
                                                              const std::string& streamSession) override;
    EngineResult<std::string> complete(const std::string& system, const std::string& userMessage) override;

    std::optional<int> lastGoodPort() const;
    // Whether the located engine reports a configured polish backend ("polish_available" of its
    // health reply); false when no engine answers. On this platform that stands in for the polish model.
    bool polishBackendConfigured();
    // Whether the English recogniser wrote the text of the latest transcription reply (its text is
    // English whatever languages the user speaks: "recogniser": "english") or a transcription server
    // did ("server"); none before any reply or when the reply named neither. The recogniser is the
    // engine's for its whole run, so the latest reply speaks for the dictation being prepared.
    std::optional<bool> englishRecogniserWrote() const;

    static std::string buildMultipartBody(const std::string& boundary, const std::vector<std::uint8_t>& wav,
                                          const std::optional<std::string>& prompt);
    // What goes before and after the recording in that body, so the recording is sent where it lies;
    // with `streamSession`, the form names the live stream that heard the recording.
    static std::pair<std::string, std::string> multipartAround(
        const std::string& boundary, const std::optional<std::string>& prompt,
        const std::optional<std::string>& streamSession = std::nullopt);
    // The `detail.code` / `detail.message` of an engine's refusal, when it has them.
    static std::optional<std::string> rejectionCode(const std::string& body);
    static std::string rejectionMessage(const std::string& body);
    // The engine's plain-text `detail` (its account of a failure), cut to a length a message can show;
    // empty when the reply has none.
    static std::string failureDetail(const std::string& body);
    // A refusal that is none of the kinds above, its account (from a 5xx) logged under `request`.
    EngineFailure engineFailure(const char* request, const HttpResponse& response) const;
    static std::string newBoundary();
    // Races `request` against health probes of `port`; a confirmed stall abandons it. `workSeconds`:
    // the length of the recording the request transcribes (see EngineWorkerStallPolicy::stall).
    EngineResult<HttpResponse> withWorkerStallWatch(
        int port, const std::function<HttpResponse(const std::atomic<bool>&)>& request, double workSeconds = 0);
    // The length in seconds of a WAV recording's audio, from its header and the bytes it holds; 0 when
    // it is not a WAV recording.
    static double recordingSeconds(const std::vector<std::uint8_t>& wav);

private:
    EngineClient(std::shared_ptr<HttpTransport> transport, std::shared_ptr<const EnginePeerVerifying> verifier,
                 Options options);
    EngineResult<std::string> send(const std::string& system, const std::string& userMessage, int port);
    EngineResult<AfterStreamTranscript> sendRecording(const std::vector<std::uint8_t>& wav,
                                                      const std::optional<std::string>& prompt,
                                                      const std::optional<std::string>& streamSession);
    static std::string url(int port, const std::string& path);

    std::shared_ptr<HttpTransport> transport_;
    std::shared_ptr<const EnginePeerVerifying> verifier_;
    Options options_;
    runtime::Logger logger_{runtime::kShellSubsystem, "EngineClient"};
    mutable std::mutex mutex_;
    std::optional<int> lastGoodPort_;
    // The stall allowances of the transcriptions on their way to the engine now (under mutex_).
    double transcriptionsInFlightSeconds_ = 0;
    // What the latest transcription reply said of its recogniser (under mutex_).
    std::optional<bool> englishRecogniserWrote_;
    // Warm-ups started and not yet ended, shared with each warm-up's work so its count outlives the client.
    struct WarmUpCount {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    std::shared_ptr<WarmUpCount> warmUps_ = std::make_shared<WarmUpCount>();
};

}  // namespace orvel::engineclient
