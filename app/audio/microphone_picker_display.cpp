/*
 * Looks for the remembered microphone among the connected devices, by UID first and then by model
 * UID.
 */
#include "app/audio/microphone_picker_display.h"

namespace orvel::audio {

bool MicrophonePickerDisplay::chosenMicrophoneIsMissing(AudioInputMode mode,
                                                        const std::optional<std::string>& rememberedUID,
                                                        const std::optional<std::string>& rememberedModelUID,
                                                        const std::vector<Device>& available) {
    if (mode != AudioInputMode::custom) return false;
    const bool hasUID = rememberedUID && !rememberedUID->empty();
    const bool hasModel = rememberedModelUID && !rememberedModelUID->empty();
    if (hasUID) {
        for (const auto& device : available) {
            if (device.uid == *rememberedUID) return false;
        }
        // Without a model UID to fall back on, the failed UID search decides.
        if (!hasModel) return true;
    }
    if (!hasUID && !hasModel) return false;
    // A model UID is certainly remembered here, so a device that has none cannot match by
    // accident.
    for (const auto& device : available) {
        if (device.modelUID == rememberedModelUID) return false;
    }
    return true;
}

}  // namespace orvel::audio
