// Whether the settings' microphone picker must warn that the chosen microphone is not connected.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/audio/audio_device_manager.h"

namespace orvel::audio {

struct MicrophonePickerDisplay {
    struct Device {
        std::string uid;
        std::optional<std::string> modelUID;
    };
    // An identical device on another port (same model UID) counts as present.
    static bool chosenMicrophoneIsMissing(AudioInputMode mode, const std::optional<std::string>& rememberedUID,
                                          const std::optional<std::string>& rememberedModelUID,
                                          const std::vector<Device>& available);
};

}  // namespace orvel::audio
