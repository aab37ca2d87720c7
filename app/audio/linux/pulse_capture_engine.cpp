/*
 * Records from one source and hands its audio to a tap block. routeInput chooses the source,
 * readInputFormat tells what it delivers, and installInputTap stores the format and buffer size
 * that start reads, so the tap goes in before the start. Audio then flows from onStreamRead
 * through deliver to the block. The stream is opened and closed under the connection's lock, while
 * the tap and its format have a lock of their own.
 */
#include "app/audio/linux/pulse_capture_engine.h"

#include "app/audio/capture_start.h"
#include "app/audio/linux/pulse_audio_input_hardware.h"
#include "app/audio/linux/pulse_connection.h"

namespace orvel::audio {

namespace {

// The record stream starts on a worker, not the interface: a slow device gets longer than a query.
constexpr std::chrono::milliseconds kRecordStreamTime{3000};

// The callbacks hold a bare pointer to the engine, so they must be cleared before it goes away.
void onStreamState(pa_stream* stream, void* userdata) {
    static_cast<PulseCaptureEngine*>(userdata)->streamStateChanged(stream);
}

void onStreamRead(pa_stream* stream, std::size_t, void* userdata) {
    auto* engine = static_cast<PulseCaptureEngine*>(userdata);
    // One callback can stand for several fragments, so the loop reads until none is left.
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        // Zero bytes means the buffer is empty, and PulseAudio wants no drop after such a peek.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
        // A hole (no data) means the server lost audio; it is skipped rather than made up.
        if (data) engine->deliver(data, bytes);
        // Holes must be dropped too, or the next peek would return the same one and the loop would
        // not end.
        pa_stream_drop(stream);
    }
}

}  // namespace

PulseCaptureEngine::PulseCaptureEngine(std::shared_ptr<PulseConnection> connection)
    : connection_(std::move(connection)) {}

PulseCaptureEngine::~PulseCaptureEngine() { stop(); }

std::shared_ptr<PulseCaptureEngine> PulseCaptureEngine::system() {
    return std::make_shared<PulseCaptureEngine>(PulseConnection::shared());
}

// Takes effect at the next start, which connects by the stored name. When the device is not found,
// the earlier choice stays.
bool PulseCaptureEngine::routeInput(AudioDeviceID device) {
    const auto source = connection_->source(pulseIndex(device));
    if (!source) return false;
    sourceName_ = source->name;
    return true;
}

std::optional<AudioFormat> PulseCaptureEngine::readInputFormat() {
    std::optional<PulseSourceInfo> source;
    if (sourceName_) {
        // A chosen source that has gone gives no format; there is no fallback to the default,
        // which would describe another device.
        source = connection_->source(*sourceName_);
    } else if (const auto server = connection_->server(); server && !server->defaultSourceName.empty()) {
        source = connection_->source(server->defaultSourceName);
    }
    if (!source || source->rate == 0 || source->channels == 0) return std::nullopt;
    // Rate and channels are the source's own, but samples are asked for as floats whatever it
    // uses, matching the sample spec in start. A 16-bit stereo source at 48000 Hz is thus read as
    // float stereo at 48000 Hz.
    return AudioFormat{double(source->rate), source->channels, SampleKind::float32};
}

void PulseCaptureEngine::installInputTap(std::uint32_t bufferSize, const AudioFormat& format, TapBlock block) {
    std::lock_guard guard(tapMutex_);
    tap_ = std::move(block);
    tapFormat_ = format;
    bufferFrames_ = bufferSize;
}

void PulseCaptureEngine::removeInputTap() {
    // deliver holds this lock while it calls the block, so once another thread gets past here no
    // call is still running.
    std::lock_guard guard(tapMutex_);
    tap_ = nullptr;
}

void PulseCaptureEngine::deliver(const void* data, std::size_t bytes) {
    std::lock_guard guard(tapMutex_);
    if (!tap_ || tapFormat_.bytesPerFrame() == 0) return;
    // Float stereo takes 8 bytes a frame, so 3840 bytes are 480 frames; a partial frame at the end
    // is cut off.
    const auto frames = static_cast<std::uint32_t>(bytes / tapFormat_.bytesPerFrame());
    if (frames == 0) return;
    // The view points into the stream's own buffer, valid only until the drop that follows, so the
    // block must copy what it wants to keep.
    tap_(PcmBufferView{tapFormat_, data, frames}, 0);
}

void PulseCaptureEngine::streamStateChanged(pa_stream* stream) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) streamEnded_ = true;
    // Wakes the loop in start, which waits for the stream to become ready or fail.
    connection_->signal();
}

std::optional<AudioError> PulseCaptureEngine::start() {
    AudioFormat format;
    std::uint32_t bufferFrames;
    {
        // Copied out so that this lock is released before the connection's is taken; start does
        // not hold both at once.
        std::lock_guard guard(tapMutex_);
        format = tapFormat_;
        bufferFrames = bufferFrames_;
    }
    PulseConnection::Locked locked(*connection_, kRecordStreamTime);
    if (!locked.context()) return connection_->lastError("no sound server");
    if (stream_) return std::nullopt;  // already running
    // The channel limit is checked before the count is narrowed to 8 bits below.
    if (!format.isUsable() || format.channels > PA_CHANNELS_MAX) {
        return toAudioError(CaptureStartError::noUsableInputFormat);
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                        static_cast<std::uint8_t>(format.channels)};
    pa_channel_map map;
    // This variant fills up with auxiliary channels when a count has no standard layout, so
    // unusual devices still get a valid map.
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(locked.context(), "Dictation", &spec, &map);
    if (!stream_) return connection_->lastError("could not create the record stream");
    streamEnded_ = false;
    // Set before connecting, so no state change or first audio is missed.
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_read_callback(stream_, onStreamRead, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // The fragment size is in bytes: 4096 frames of float stereo ask for 32768. The fields set to
    // -1 are left to the server.
    attr.fragsize = static_cast<std::uint32_t>(bufferFrames * format.bytesPerFrame());
    // A chosen device is not silently swapped by the server: losing it is the device manager's news.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY |
                                                      (sourceName_ ? PA_STREAM_DONT_MOVE : PA_STREAM_NOFLAGS));
    // A null name asks for the server's default source.
    if (pa_stream_connect_record(stream_, sourceName_ ? sourceName_->c_str() : nullptr, &attr, flags) < 0) {
        auto error = connection_->lastError("could not connect the record stream");
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        return error;
    }
    for (;;) {
        // The state is looked at before each wait, so a stream that is already ready returns at
        // once. A bad state or a wait that gives up leads to the teardown below.
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        if (state == PA_STREAM_READY) return std::nullopt;
        if (!PA_STREAM_IS_GOOD(state) || !locked.wait()) break;
    }
    auto error = connection_->lastError("the record stream failed");
    // With the callbacks cleared first, the disconnect does not reach streamStateChanged and is
    // not marked as a stream that ended by itself.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return error;
}

void PulseCaptureEngine::stop() {
    PulseConnection::Locked locked(*connection_);
    // Makes a second stop, or one from the destructor after a failed start, harmless.
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    // start takes a non-null stream as already running, so this is what allows the engine to start
    // again.
    stream_ = nullptr;
}

}  // namespace orvel::audio
