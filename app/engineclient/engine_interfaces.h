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

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;
    virtual bool isAvailable() = 0;
    virtual EngineResult<std::string> transcribe(const std::vector<std::uint8_t>& wav,
                                                 const std::optional<std::string>& prompt) = 0;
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
