#include "app/engineclient/engine_failure.h"

namespace orvel::engineclient {

std::string EngineFailure::description() const {
    switch (kind) {
    case Kind::badResponse: return "The engine returned " + std::to_string(status);
    case Kind::notRunning: return kEngineNotRunningText;
    case Kind::emptyAudio: return kEmptyAudioText;
    case Kind::badAudio: return kBadAudioText;
    case Kind::tooLarge: return message.empty() ? kTooLargeText : std::string(kTooLargeText) + " — " + message;
    case Kind::workerStall: return "The engine's decode worker stopped responding";
    case Kind::unavailable: return message;
    case Kind::transport:
        return timedOut ? "The engine did not answer in time" : "The engine request failed: " + message;
    case Kind::decoding: return "The engine's reply could not be read: " + message;
    }
    return kEngineNotRunningText;
}

}  // namespace orvel::engineclient
