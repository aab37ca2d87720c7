// The wrapper through which dictation, the audio import and polish reach the engine: it makes sure an
// engine runs before every request, restarts the engine and retries once when a transcription meets a
// stalled decode worker, and words an unavailable engine by the lifecycle state.
#pragma once

#include <memory>

#include "app/engineclient/engine_interfaces.h"
#include "app/engineclient/engine_lifecycle_manager.h"

namespace orvel::engineclient {

class SelfHealingEngineClient final : public TranscriptionEngine, public PolishModelCompleting {
public:
    // `wrapped` implements both interfaces (the engine client).
    template <class Client>
    SelfHealingEngineClient(std::shared_ptr<EngineLifecycleControlling> lifecycle, std::shared_ptr<Client> wrapped)
        : lifecycle_(std::move(lifecycle)), transcriber_(wrapped), completer_(wrapped) {}

    bool isAvailable() override;
    EngineResult<std::string> transcribe(const std::vector<std::uint8_t>& wav,
                                         const std::optional<std::string>& prompt) override;
    EngineResult<AfterStreamTranscript> transcribeAfterStream(const std::vector<std::uint8_t>& wav,
                                                              const std::optional<std::string>& prompt,
                                                              const std::string& streamSession) override;
    EngineResult<std::string> complete(const std::string& system, const std::string& userMessage) override;

    // "worker stall 47s on _decode (ticket 190)"
    static std::string stallReason(const EngineFailure& stall);

private:
    template <class Operation>
    auto run(const Operation& operation) -> decltype(operation());
    std::string unavailableMessage() const;

    std::shared_ptr<EngineLifecycleControlling> lifecycle_;
    std::shared_ptr<TranscriptionEngine> transcriber_;
    std::shared_ptr<PolishModelCompleting> completer_;
};

}  // namespace orvel::engineclient
