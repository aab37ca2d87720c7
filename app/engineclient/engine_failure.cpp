#include "app/engineclient/engine_failure.h"
#include "app/shared/interface_text.h"

namespace orvel::engineclient {

std::string EngineFailure::description() const {
    switch (kind) {
    case Kind::badResponse: return fill(tx("The engine returned {0}"), {std::to_string(status)});
    case Kind::notRunning: return tx(kEngineNotRunningText);
    case Kind::emptyAudio: return tx(kEmptyAudioText);
    case Kind::badAudio: return tx(kBadAudioText);
    case Kind::tooLarge: return message.empty() ? tx(kTooLargeText) : tx(kTooLargeText) + " — " + message;
    case Kind::workerStall: return tx("The engine's decode worker stopped responding");
    case Kind::unavailable: return message;
    case Kind::transport:
        return timedOut ? tx("The engine did not answer in time") : fill(tx("The engine request failed: {0}"), {message});
    case Kind::decoding: return fill(tx("The engine's reply could not be read: {0}"), {message});
    }
    return tx(kEngineNotRunningText);
}

}  // namespace orvel::engineclient
