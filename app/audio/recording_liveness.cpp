#include "app/audio/recording_liveness.h"

namespace orvel {

const char* rawValue(CaptureAutoEndReason reason) {
    switch (reason) {
        case CaptureAutoEndReason::idle: return "idle";
        case CaptureAutoEndReason::maxLength: return "maxLength";
        case CaptureAutoEndReason::keyRelease: return "keyRelease";
        case CaptureAutoEndReason::routeDead: return "routeDead";
    }
    return "idle";
}

std::optional<CaptureAutoEndReason> captureAutoEndReasonFromRaw(std::string_view raw) {
    for (auto reason : {CaptureAutoEndReason::idle, CaptureAutoEndReason::maxLength, CaptureAutoEndReason::keyRelease,
                        CaptureAutoEndReason::routeDead}) {
        if (raw == rawValue(reason)) return reason;
    }
    return std::nullopt;
}

}  // namespace orvel
