// One connection to the PulseAudio server (PipeWire's Pulse server too), on a threaded main loop.
// Queries run on the caller's thread under the loop's lock, each waiting at most an answer time: a
// stopped server costs the caller that once, and then every query fails at once until the server
// answers again. The loop's own thread is the audio thread on which stream and subscription
// callbacks run; while anyone subscribes it also finds a restarted server again by itself.
// Included by pulse_*.cpp only.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/capture_engine.h"
#include "app/runtime/logger.h"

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
    // How long a caller waits for the server, at most, in one query.
    static constexpr std::chrono::milliseconds kAnswerTime{1000};

    static std::shared_ptr<PulseConnection> shared();
    // `server`: the server's address as PULSE_SERVER spells it; empty: the session's own server.
    explicit PulseConnection(std::string server = {});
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

    // Sources that appear or vanish, server changes (the default source), and the server answering
    // again (back from a stop, or restarted: the list is then read anew); the callback runs on the
    // audio thread (keep it short). Answers a token for removeSubscriber; a server not reached yet
    // is looked for again while a subscriber stays.
    std::optional<std::uint64_t> addSubscriber(std::function<void()> onChange);
    bool removeSubscriber(std::uint64_t token);

    // The loop's lock, for stream work. Locked: context() is ready or null; reaching the server and
    // every wait() together take at most `answerTime`.
    class Locked {
    public:
        explicit Locked(PulseConnection& connection, std::chrono::milliseconds answerTime = kAnswerTime);
        ~Locked();
        pa_context* context() const { return context_; }
        // Waits for the loop's signal; false once the answer time is over (the server is then taken
        // as not answering until it does).
        bool wait();

    private:
        PulseConnection& connection_;
        std::chrono::steady_clock::time_point deadline_;
        pa_context* context_;
    };
    void signal();
    AudioError lastError(const std::string& what);

    // Called on the audio thread, under the loop's lock.
    void contextStateChanged(pa_context* context);
    void probeAnswered(bool answered);
    void retryDue();

private:
    pa_context* readyContextLocked(std::chrono::steady_clock::time_point deadline);
    bool connectLocked();
    void dropContextLocked();
    bool waitLocked(std::chrono::steady_clock::time_point deadline);
    void markUnansweredLocked();
    void scheduleRetryLocked();
    void ensureSubscribedLocked();
    void notifySubscribersLocked();
    template <typename Start>
    bool runLocked(Start start);

    std::string server_;
    runtime::Logger logger_;
    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool subscribed_ = false;  // the subscription is made on context_
    // A wait ran out: nothing waits on the server again until it answers (probe_ on a ready context,
    // the connection itself on one still connecting) or the connection fails.
    bool unanswered_ = false;
    pa_operation* probe_ = nullptr;
    pa_time_event* retry_ = nullptr;  // the next attempt to reach a server that went away
    pa_usec_t retryInterval_ = 500 * PA_USEC_PER_MSEC;
    std::map<std::uint64_t, std::function<void()>> subscribers_;
    std::uint64_t nextSubscriber_ = 1;
};

}  // namespace orvel::audio
