// Starting a microphone: an engine on the chosen device with the system default as its own
// fallback, reuse of the last good engine, tap gates that keep a losing start's buffers out, the
// memory of devices that start too slowly, and the errors of a start that failed.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "app/audio/capture_engine.h"

namespace orvel::audio {

enum class CaptureStartError { noUsableInputFormat };
AudioError toAudioError(CaptureStartError error);

// One line for the log about a start that failed.
struct RecordingStartHiccup {
    virtual ~RecordingStartHiccup() = default;
    virtual std::string logSummary() const = 0;
};

// What the user is told when no microphone could be started.
struct CaptureCouldNotStart final : RecordingStartHiccup {
    std::optional<std::string> deviceName;
    AudioError underlying;

    CaptureCouldNotStart(std::optional<std::string> name, AudioError error)
        : deviceName(std::move(name)), underlying(std::move(error)) {}
    std::string description() const;
    std::string logSummary() const override;
};

inline constexpr std::uint32_t kTapBufferFrames = 4096;

struct CaptureStart {
    struct Started {
        std::shared_ptr<CaptureEngine> engine;
        AudioFormat inputFormat;
        std::optional<AudioDeviceID> fellBackFrom;
        bool reused = false;
        std::optional<bool> routeAccepted;
    };
    struct Failure {
        std::optional<AudioDeviceID> triedDevice;
        AudioError underlying;
    };
    using Outcome = std::variant<Started, Failure>;
    using MakeEngine = std::function<std::shared_ptr<CaptureEngine>()>;
    using MakeTapBlock = std::function<TapBlock(const AudioFormat&)>;
    using Log = std::function<void(const std::string&)>;

    // Starts an engine on `deviceID` (none: the system default); when that fails and `shouldFallback`
    // answers yes, a second engine on the system default.
    static Outcome begin(std::optional<AudioDeviceID> deviceID, const MakeEngine& makeEngine,
                         const MakeTapBlock& makeTapBlock, const Log& log, const std::function<bool()>& shouldFallback);
    static std::variant<Started, AudioError> attempt(const std::shared_ptr<CaptureEngine>& engine,
                                                     std::optional<AudioDeviceID> routeTo,
                                                     const MakeTapBlock& makeTapBlock, const Log& log);
};

// The engine of the last good start, kept so the next start on the same device only restarts it.
struct EngineReuse {
    struct Key {
        AudioDeviceID device = kAudioObjectUnknown;
        bool pinned = false;  // the user's explicit choice, not the system default
        bool operator==(const Key&) const = default;
    };
    std::shared_ptr<CaptureEngine> engine;
    std::optional<Key> key;

    bool isEmpty() const { return !engine && !key; }
    void clear() {
        engine.reset();
        key.reset();
    }
    // Restarts the kept engine when its key matches; otherwise drops it. Either way the reuse ends empty.
    std::optional<CaptureStart::Started> startOnKeptEngine(std::optional<AudioDeviceID> device, bool pinned,
                                                           const CaptureStart::MakeTapBlock& makeTapBlock,
                                                           const CaptureStart::Log& log);
};

// Lets a start's buffers reach the recording only once it has won, and no longer after teardown.
class TapGate : public std::enable_shared_from_this<TapGate> {
public:
    bool isOpen() const;
    void setOpen(bool open);
    bool isSuperseded() const;
    void markSuperseded();
    TapBlock gated(TapBlock block);

private:
    mutable std::mutex lock_;
    bool isOpenFlag_ = false;
    bool superseded_ = false;
};

// Devices that missed their start deadline, remembered for 300 s after the last miss.
struct SlowDeviceMemory {
    static constexpr double kRememberSeconds = 300.0;
    std::map<AudioDeviceID, double> missedAt;  // uptime seconds

    bool isRemembered(AudioDeviceID device, double now);
    void forget(AudioDeviceID device) { missedAt.erase(device); }
};

}  // namespace orvel::audio
