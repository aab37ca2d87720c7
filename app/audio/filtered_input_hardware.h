// Hides the devices a user must never be offered as a microphone: hidden devices, virtual devices
// that cannot be a default input (monitor sources), private aggregates and default-device aggregates.
#pragma once

#include <functional>
#include <memory>
#include <set>

#include "app/audio/audio_input_hardware.h"

namespace orvel::audio {

class FilteredInputHardware final : public AudioInputHardware {
public:
    FilteredInputHardware(std::shared_ptr<AudioInputHardware> inner, std::shared_ptr<AudioDeviceFlagsReading> flags,
                          std::shared_ptr<AudioDevicePrivacyInspecting> inspector,
                          std::function<bool()> showEverything);

    std::optional<std::vector<AudioDeviceID>> deviceIDs() override;
    // The server's default, unless the list leaves it out (an output's monitor is no microphone, even
    // when it is the last source and the server names it the default): unknown then.
    std::optional<AudioDeviceID> defaultInputDeviceID() override;
    std::optional<std::string> name(AudioDeviceID d) override { return inner_->name(d); }
    std::optional<std::string> uid(AudioDeviceID d) override { return inner_->uid(d); }
    std::optional<std::string> modelUID(AudioDeviceID d) override { return inner_->modelUID(d); }
    std::optional<std::uint32_t> transportType(AudioDeviceID d) override { return inner_->transportType(d); }
    bool hasInputStreams(AudioDeviceID d) override { return inner_->hasInputStreams(d); }
    void startObservingDeviceList(std::function<void()> onChange) override {
        inner_->startObservingDeviceList(std::move(onChange));
    }
    void stopObservingDeviceList() override { inner_->stopObservingDeviceList(); }

    // UIDs of exactly the devices deviceIDs() currently hides.
    std::set<std::string> leftOutUIDs();

    static constexpr const char* kDefaultDeviceAggregatePrefix = "CADefaultDeviceAggregate";

private:
    bool isLeftOut(AudioDeviceID device, const std::optional<std::string>& uid);

    std::shared_ptr<AudioInputHardware> inner_;
    std::shared_ptr<AudioDeviceFlagsReading> flags_;
    std::shared_ptr<AudioDevicePrivacyInspecting> inspector_;
    std::function<bool()> showEverything_;
};

}  // namespace orvel::audio
