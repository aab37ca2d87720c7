// The only doorway to the sound server's devices: input devices with their names and transports,
// the default input, device-list changes, and the mute of output devices. The system implementations sit
// in linux/pulse_* files; everything else works against these interfaces.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel::audio {

// A device id; 0 stands for no device.
using AudioDeviceID = std::uint32_t;
inline constexpr AudioDeviceID kAudioObjectUnknown = 0;

// Four-character transport codes, passed through unchanged and classified in AudioTransportKind.
constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

namespace transport {
inline constexpr std::uint32_t kBuiltIn = fourCharCode("bltn");
inline constexpr std::uint32_t kBluetooth = fourCharCode("blue");
inline constexpr std::uint32_t kBluetoothLE = fourCharCode("blea");
inline constexpr std::uint32_t kUSB = fourCharCode("usb ");
inline constexpr std::uint32_t kFireWire = fourCharCode("1394");
inline constexpr std::uint32_t kThunderbolt = fourCharCode("thun");
inline constexpr std::uint32_t kPCI = fourCharCode("pci ");
inline constexpr std::uint32_t kHDMI = fourCharCode("hdmi");
inline constexpr std::uint32_t kDisplayPort = fourCharCode("dprt");
inline constexpr std::uint32_t kVirtual = fourCharCode("virt");
inline constexpr std::uint32_t kAggregate = fourCharCode("grup");
inline constexpr std::uint32_t kContinuityCaptureWired = fourCharCode("ccwd");
}  // namespace transport

class AudioInputHardware {
public:
    virtual ~AudioInputHardware() = default;
    // Every device of the system, input or not; none when the list cannot be read. Entries may be 0.
    virtual std::optional<std::vector<AudioDeviceID>> deviceIDs() = 0;
    // The system default input; none when it cannot be read (0 is passed through).
    virtual std::optional<AudioDeviceID> defaultInputDeviceID() = 0;
    virtual std::optional<std::string> name(AudioDeviceID device) = 0;
    // Stable across reconnections of the same device.
    virtual std::optional<std::string> uid(AudioDeviceID device) = 0;
    // Shared by devices of the same model.
    virtual std::optional<std::string> modelUID(AudioDeviceID device) = 0;
    virtual std::optional<std::uint32_t> transportType(AudioDeviceID device) = 0;
    virtual bool hasInputStreams(AudioDeviceID device) = 0;
    // The callback runs on the main executor whenever the device list changes.
    virtual void startObservingDeviceList(std::function<void()> onChange) = 0;
    virtual void stopObservingDeviceList() = 0;
};

// Flags the filter reads straight from the sound server; none when they cannot be read.
class AudioDeviceFlagsReading {
public:
    virtual ~AudioDeviceFlagsReading() = default;
    virtual std::optional<bool> isHidden(AudioDeviceID device) = 0;
    virtual std::optional<bool> canBeDefaultInput(AudioDeviceID device) = 0;
};

class AudioDevicePrivacyInspecting {
public:
    virtual ~AudioDevicePrivacyInspecting() = default;
    // Yes, no, or unknown (none).
    virtual std::optional<bool> isPrivateAggregate(AudioDeviceID device) = 0;
};

class OutputMuteHardware {
public:
    virtual ~OutputMuteHardware() = default;
    // None when it cannot be read or is 0.
    virtual std::optional<AudioDeviceID> defaultOutputDeviceID() = 0;
    // Yes, no, or unknown (none).
    virtual std::optional<bool> isMuted(AudioDeviceID device) = 0;
    // Whether every writable mute control took the new state.
    virtual bool setMuted(AudioDeviceID device, bool muted) = 0;
    // A device identifier lasts one sound-server session; this name outlives it (a PulseAudio sink
    // name). None when the device is gone or has no name.
    virtual std::optional<std::string> persistentName(AudioDeviceID device) = 0;
    // The device carrying that name in this session, if one does.
    virtual std::optional<AudioDeviceID> deviceNamed(const std::string& name) = 0;
};

}  // namespace orvel::audio
