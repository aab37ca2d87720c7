// Cue sounds played through PulseAudio: each handle holds its decoded file and, while the cue plays,
// one playback stream. The stream goes once the cue has drained, so the server can suspend the
// output between dictations as it does for other applications.
#include <sndfile.h>

#include <vector>

#include "app/audio/dictation_sound.h"
#include "app/audio/linux/system_audio.h"
#include "app/audio/linux/pulse_connection.h"

namespace orvel::audio {

namespace {

void onPlaybackState(pa_stream*, void* userdata) { static_cast<PulseConnection*>(userdata)->signal(); }

void onDrained(pa_stream*, int, void* userdata);

// The drain callback holds a plain pointer to this object, so the handle must not go before its
// stream: the destructor stops playback first, which cancels a pending drain under the loop's
// lock.
class PulseSoundHandle final : public DictationSoundHandle {
public:
    PulseSoundHandle(std::shared_ptr<PulseConnection> connection, std::vector<std::int16_t> samples, std::uint32_t rate,
                     std::uint8_t channels)
        : connection_(std::move(connection)), samples_(std::move(samples)), rate_(rate), channels_(channels) {}
    ~PulseSoundHandle() override { stop(); }

    static std::shared_ptr<PulseSoundHandle> load(std::shared_ptr<PulseConnection> connection,
                                                  const std::string& file) {
        SF_INFO info{};
        SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
        if (!sound) return nullptr;
        // These checks come before the size arithmetic and the narrowing casts below: the channel
        // count has to fit a std::uint8_t, and a zero or negative frame count would give no usable
        // buffer.
        if (info.channels <= 0 || info.channels > int(PA_CHANNELS_MAX) || info.samplerate <= 0 || info.frames <= 0) {
            sf_close(sound);
            return nullptr;
        }
        // One entry per channel and frame: 4800 stereo frames take 9600 samples, or 19200 bytes
        // when written to the stream.
        std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames) * info.channels);
        const sf_count_t read = sf_readf_short(sound, samples.data(), info.frames);
        sf_close(sound);
        // The decoder may deliver fewer frames than the header claims; the unread tail is cut so
        // that it is not played as silence.
        samples.resize(static_cast<std::size_t>(read) * info.channels);
        return std::make_shared<PulseSoundHandle>(std::move(connection), std::move(samples),
                                                  static_cast<std::uint32_t>(info.samplerate),
                                                  static_cast<std::uint8_t>(info.channels));
    }

    bool play() override {
        // A cue that is still playing is cut off and started again rather than layered, and
        // stream_ is null before it is assigned below.
        stop();
        PulseConnection::Locked locked(*connection_);
        if (!locked.context()) return false;
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate_, channels_};
        stream_ = pa_stream_new(locked.context(), "Cue", &spec, nullptr);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, onPlaybackState, connection_.get());
        if (pa_stream_connect_playback(stream_, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0) {
            releaseLocked();
            return false;
        }
        // The state is read before each wait, since it may already have changed, and a failed or
        // timed-out stream is released so that stream_ is null again.
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                releaseLocked();
                return false;
            }
            if (!locked.wait()) {
                releaseLocked();
                return false;
            }
        }
        // A cue is a few kilobytes: the server takes it whole and plays it out on its own.
        if (pa_stream_write(stream_, samples_.data(), samples_.size() * sizeof(std::int16_t), nullptr, 0,
                            PA_SEEK_RELATIVE) < 0) {
            releaseLocked();
            return false;
        }
        // The drain completes once the server has played what was written. Nothing waits for it
        // here, so play() returns true while the cue is still sounding.
        drain_ = pa_stream_drain(stream_, onDrained, this);
        return true;
    }

    // On the audio thread, under the loop's lock: the cue has played out.
    void drainedLocked() {
        // The operation is completing, so its reference is dropped without a cancel; releaseLocked
        // then finds drain_ null.
        if (drain_) {
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        if (stream_) releaseLocked();
    }

    bool stop() override {
        PulseConnection::Locked locked(*connection_);
        // Locked holds the loop's lock even without a ready context, so a stream is released also
        // when the server is gone; false means there was no stream.
        if (!stream_) return false;
        releaseLocked();
        return true;
    }

private:
    // Needs the loop's lock and a non-null stream_. The drain is cancelled first, so onDrained
    // does not run for a stream already released.
    void releaseLocked() {
        if (drain_) {
            pa_operation_cancel(drain_);
            pa_operation_unref(drain_);
            drain_ = nullptr;
        }
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    std::shared_ptr<PulseConnection> connection_;
    std::vector<std::int16_t> samples_;
    std::uint32_t rate_;
    std::uint8_t channels_;
    pa_stream* stream_ = nullptr;
    pa_operation* drain_ = nullptr;
};

void onDrained(pa_stream*, int, void* userdata) { static_cast<PulseSoundHandle*>(userdata)->drainedLocked(); }

}  // namespace

std::shared_ptr<DictationSoundPlayer> SystemAudio::makeSoundPlayer(std::shared_ptr<PulseConnection> connection) {
    if (!connection) connection = PulseConnection::shared();
    return std::make_shared<DictationSoundPlayer>(
        [connection](const std::string& name) -> std::shared_ptr<DictationSoundHandle> {
            const auto file = CueSoundFiles::path(name);
            if (!file) return nullptr;  // no such cue shipped: the cue stays silent
            return PulseSoundHandle::load(connection, *file);
        });
}

}  // namespace orvel::audio
