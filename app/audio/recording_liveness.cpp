/*
 * Spells each reason as its enumerator's name.
 */
#include "app/audio/recording_liveness.h"

namespace orvel::audio {

const char* rawValue(CaptureAutoEndReason reason) {
    switch (reason) {
        case CaptureAutoEndReason::idle: return "idle";
        case CaptureAutoEndReason::maxLength: return "maxLength";
        case CaptureAutoEndReason::keyRelease: return "keyRelease";
        case CaptureAutoEndReason::routeDead: return "routeDead";
    }
    // Reached only by a value outside the enumeration, which would otherwise leave the function
    // without a result.
    return "idle";
}

}  // namespace orvel::audio
