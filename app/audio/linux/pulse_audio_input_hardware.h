// The system hardware layer on PulseAudio. Sources are the input devices (id = source index + 1, so
// that 0 keeps meaning "no device"); monitor sources are the virtual kind that cannot be a default
// input; sinks are the output devices for muting (id = sink index + 1).
#pragma once

#include <memory>

#include "app/audio/audio_input_hardware.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"

namespace orvel::audio {

class PulseConnection;
struct PulseSourceInfo;

AudioDeviceID pulseDeviceID(std::uint32_t index);
std::uint32_t pulseIndex(AudioDeviceID device);
// Transport code from a source's bus and form factor; none when nothing tells.
std::optional<std::uint32_t> pulseTransportType(const PulseSourceInfo& source);
std::optional<std::string> pulseModelUID(const PulseSourceInfo& source);

class PulseAudioInputHardware final : public AudioInputHardware,
                                      public AudioDeviceFlagsReading,
                                      public AudioDevicePrivacyInspecting,
                                      public std::enable_shared_from_this<PulseAudioInputHardware> {
public:
    PulseAudioInputHardware(std::shared_ptr<PulseConnection> connection, runtime::Executor& main);
    ~PulseAudioInputHardware() override;
    // Over the process's shared server connection.
    static std::shared_ptr<PulseAudioInputHardware> system(runtime::Executor& main);

    std::optional<std::vector<AudioDeviceID>> deviceIDs() override;
    std::optional<AudioDeviceID> defaultInputDeviceID() override;
    std::optional<std::string> name(AudioDeviceID device) override;
    std::optional<std::string> uid(AudioDeviceID device) override;
    std::optional<std::string> modelUID(AudioDeviceID device) override;
    std::optional<std::uint32_t> transportType(AudioDeviceID device) override;
    bool hasInputStreams(AudioDeviceID device) override;
    void startObservingDeviceList(std::function<void()> onChange) override;
    void stopObservingDeviceList() override;

    // The sound server has no hidden devices.
    std::optional<bool> isHidden(AudioDeviceID) override { return false; }
    // A monitor of an output cannot be the default input.
    std::optional<bool> canBeDefaultInput(AudioDeviceID device) override;
    // The sound server has no aggregates: always unknown.
    std::optional<bool> isPrivateAggregate(AudioDeviceID) override { return std::nullopt; }

    // The device whose UID (source name) is `uid`, if present.
    std::optional<AudioDeviceID> deviceWithUID(const std::string& uid);

private:
    std::shared_ptr<PulseConnection> connection_;
    runtime::Executor& main_;
    runtime::Logger logger_;
    std::optional<std::uint64_t> subscription_;
};

class PulseOutputMuteHardware final : public OutputMuteHardware {
public:
    explicit PulseOutputMuteHardware(std::shared_ptr<PulseConnection> connection);
    static std::shared_ptr<PulseOutputMuteHardware> system();
    std::optional<AudioDeviceID> defaultOutputDeviceID() override;
    std::optional<bool> isMuted(AudioDeviceID device) override;
    bool setMuted(AudioDeviceID device, bool muted) override;
    std::optional<std::string> persistentName(AudioDeviceID device) override;
    std::optional<AudioDeviceID> deviceNamed(const std::string& name) override;

private:
    std::shared_ptr<PulseConnection> connection_;
};

}  // namespace orvel::audio
