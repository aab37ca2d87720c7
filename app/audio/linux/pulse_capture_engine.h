// The system capture engine: one PulseAudio record stream in the source's own rate and channel count
// (32-bit float), tapped buffer by buffer on the server connection's audio thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/audio/capture_engine.h"

struct pa_stream;

namespace orvel::audio {

class PulseConnection;

class PulseCaptureEngine final : public CaptureEngine {
public:
    explicit PulseCaptureEngine(std::shared_ptr<PulseConnection> connection);
    ~PulseCaptureEngine() override;
    // Over the process's shared server connection.
    static std::shared_ptr<PulseCaptureEngine> system();

    bool routeInput(AudioDeviceID device) override;
    std::optional<AudioFormat> readInputFormat() override;
    void installInputTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) override;
    void removeInputTap() override;
    void prepare() override {}
    std::optional<AudioError> start() override;
    void stop() override;
    bool streamEnded() const override { return streamEnded_; }

    // Called on the audio thread by the stream.
    void deliver(const void* data, std::size_t bytes);

private:
    std::shared_ptr<PulseConnection> connection_;
    std::optional<std::string> sourceName_;  // none: the server's default source
    std::mutex tapMutex_;
    TapBlock tap_;
    AudioFormat tapFormat_;
    std::uint32_t bufferFrames_ = 0;
    pa_stream* stream_ = nullptr;  // touched under the connection's loop lock
    std::atomic<bool> streamEnded_{false};

public:
    // Called on the audio thread when the stream's state changes.
    void streamStateChanged(pa_stream* stream);
};

}  // namespace orvel::audio
