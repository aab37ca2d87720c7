// One connection to the PulseAudio server (PipeWire's Pulse server too), on a threaded main loop.
// Blocking queries run on the caller's thread under the loop's lock; the loop's own thread is the
// audio thread on which stream and subscription callbacks run. Included by pulse_*.cpp only.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/capture_engine.h"

namespace orvel::audio {

struct PulseSourceInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    std::string description;
    bool isMonitor = false;
    bool isHardware = false;
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::string bus;          // "device.bus"
    std::string formFactor;   // "device.form_factor"
    std::string vendorID;     // "device.vendor.id"
    std::string productID;    // "device.product.id"
    std::string productName;  // "device.product.name"
};

struct PulseSinkInfo {
    std::uint32_t index = PA_INVALID_INDEX;
    std::string name;
    bool mute = false;
};

struct PulseServerInfo {
    std::string defaultSourceName;
    std::string defaultSinkName;
};

class PulseConnection {
public:
    static std::shared_ptr<PulseConnection> shared();
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Queries; none when the server cannot be reached or the object does not exist.
    std::optional<std::vector<PulseSourceInfo>> sources();
    std::optional<PulseSourceInfo> source(std::uint32_t index);
    std::optional<PulseSourceInfo> source(const std::string& name);
    std::optional<PulseSinkInfo> sink(std::uint32_t index);
    std::optional<PulseSinkInfo> sink(const std::string& name);
    std::optional<PulseServerInfo> server();
    bool setSinkMute(std::uint32_t index, bool mute);

    // Sources that appear or vanish, and server changes (the default source); the callback runs on
    // the audio thread (keep it short). Answers a token for removeSubscriber, none when the server
    // cannot be reached.
    std::optional<std::uint64_t> addSubscriber(std::function<void()> onChange);
    bool removeSubscriber(std::uint64_t token);

    // The loop's lock, for stream work. Locked: context() is ready or null.
    class Locked {
    public:
        explicit Locked(PulseConnection& connection);
        ~Locked();
        pa_context* context() const { return context_; }
        void wait();

    private:
        PulseConnection& connection_;
        pa_context* context_;
    };
    void signal();
    AudioError lastError(const std::string& what);

private:
    pa_context* readyContextLocked();
    void subscribeLocked();
    template <typename Start>
    bool runLocked(Start start);

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    std::map<std::uint64_t, std::function<void()>> subscribers_;
    std::uint64_t nextSubscriber_ = 1;
};

}  // namespace orvel::audio
