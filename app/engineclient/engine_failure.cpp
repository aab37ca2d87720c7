#include "app/engineclient/engine_failure.h"
#include "app/text/interface_text.h"

namespace orvel::engineclient {

std::string EngineFailure::description() const {
    switch (kind) {
        case Kind::badResponse:
            if (message.empty()) return text::fill(text::tx("The engine returned {0}"), {std::to_string(status)});
            // A transcription server the user runs is named by its setting, so the user knows what to fix.
            if (message.find("ORVEL_SPEECH_SERVER_URL") != std::string::npos) {
                return text::fill(text::tx("The transcription server set by ORVEL_SPEECH_SERVER_URL failed: {0}"),
                                  {message});
            }
            // The engine's own account is English: the client logs it, the user reads their language.
            return text::tx("The engine couldn't finish the request — the log names the cause");
        case Kind::notRunning: return text::tx(kEngineNotRunningText);
        case Kind::emptyAudio: return text::tx(kEmptyAudioText);
        case Kind::badAudio: return text::tx(kBadAudioText);
        case Kind::tooLarge:
            return message.empty() ? text::tx(kTooLargeText) : text::tx(kTooLargeText) + " — " + message;
        case Kind::workerStall: return text::tx("The engine's decode worker stopped responding");
        case Kind::unavailable: return message;
        case Kind::transport:
            return timedOut ? text::tx("The engine did not answer in time")
                            : text::fill(text::tx("The engine request failed: {0}"), {message});
        case Kind::decoding: return text::fill(text::tx("The engine's reply could not be read: {0}"), {message});
        case Kind::engineStopped: return text::tx(kEngineStoppedText);
    }
    return text::tx(kEngineNotRunningText);
}

}  // namespace orvel::engineclient
