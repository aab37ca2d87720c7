// The interfaces through which other subsystems reach the engine. Calls block their thread and must
// not be made on the main executor; failures come back as values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/engineclient/engine_failure.h"

namespace orvel::engineclient {

// The text of a dictation's recording sent whole after its live stream heard it.
struct AfterStreamTranscript {
    std::string text;
    // How the engine came by it: "answered" (from the stream's final text) or "decoded: " and why
    // not; empty when the engine did not say.
    std::string streamFinal;
};

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    virtual bool isAvailable() = 0;
    virtual EngineResult<std::string> transcribe(const std::vector<std::uint8_t>& wav,
                                                 const std::optional<std::string>& prompt) = 0;
    // The same for the recording of a dictation whose live stream `streamSession` (the engine's
    // session id) heard it: the engine may answer it with that stream's final text, once the stream
    // has ended, instead of decoding it again. Nothing else is ever answered so.
    virtual EngineResult<AfterStreamTranscript> transcribeAfterStream(const std::vector<std::uint8_t>& wav,
                                                                      const std::optional<std::string>& prompt,
                                                                      const std::string& streamSession) {
        (void)streamSession;
        auto text = transcribe(wav, prompt);
        if (!text) return text.error();
        return AfterStreamTranscript{std::move(text.value()), {}};
    }
};

class PolishModelCompleting {
public:
    virtual ~PolishModelCompleting() = default;
    virtual EngineResult<std::string> complete(const std::string& system, const std::string& userMessage) = 0;
};

// The lifecycle manager's health checker. `done` may be called on any thread.
class EngineHealthChecking {
public:
    virtual ~EngineHealthChecking() = default;
    virtual void identity(int port, std::function<void(std::optional<EngineIdentity>)> done) = 0;
};

}  // namespace orvel::engineclient
