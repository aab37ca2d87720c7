// The application's one microphone recorder: starts the device the manager names through the
// start race, converts every buffer to 16 kHz mono 16-bit, keeps the dictation's samples, reports
// a level and a chunk per buffer, ends itself by the liveness rules, moves a running capture to
// another device on request, and at stop hands back a WAV or says why there is none.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/audio/audio_format.h"
#include "app/audio/capture_start.h"
#include "app/audio/deferred_capture_start.h"
#include "app/audio/recording_liveness.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"

namespace orvel::audio {

class SampleConverter;

enum class RecorderError {
    micDenied,
    digitalSilence,
    tooShort,
    // The 16 kHz dictation format could not be set up: a fault of the program, not of permissions.
    formatUnavailable,
};
// User-facing text; tooShort names the recording key stored under "primaryRecordingShortcut".
std::string describe(RecorderError error, const runtime::SettingsStore& defaults);

// The one translated name of a recording key given by its stored raw value ("rightShift"), as the
// keyboard in use labels it (Right Alt is "AltGr" where it is AltGr); the default key's name when
// none or unknown. The key picker shows the same names.
std::string recordingKeyName(std::string_view raw);
// The name of the recording key the user presses: the chord the desktop bound for it while that chord
// was the last one pressed, else the key stored under "primaryRecordingShortcut".
std::string recordingKeyDisplayName(const runtime::SettingsStore& defaults);
// The keyboard that hears the desktop's chord says which one the user last pressed: the chord as the
// desktop shows it, or empty for the stored key itself. Any thread.
void setPressedRecordingChord(std::string shown);

// Linux has no microphone permission: the check answers granted.
struct MicrophonePermission {
    static bool isGranted() { return true; }
};

// The recorder as the dictation controller drives it.
class AudioRecording {
public:
    struct StopResult {
        std::vector<std::uint8_t> wav;  // empty: no audio (and no error when `error` is none)
        std::optional<RecorderError> error;
    };
    virtual ~AudioRecording() = default;
    // Begins a capture and returns at once; the outcome arrives later on the main executor.
    virtual std::optional<RecorderError> start() = 0;
    virtual StopResult stop() = 0;
    virtual void cancel() = 0;
    // False tells the caller to stop and keep what was captured.
    virtual bool switchInputDevice(AudioDeviceID device) = 0;
    virtual void requestMicrophoneAccess() = 0;
    virtual bool isRunning() const = 0;
    virtual std::optional<int> lastCaptureSpeechWindows() const = 0;
    virtual std::optional<double> lastCaptureDropoutSeconds() const = 0;
    // Set when the sound stopped arriving well before the stop (the sound server went away, the
    // device vanished): the seconds that were heard.
    virtual std::optional<double> lastCaptureEndedBeforeStop() const { return std::nullopt; }
    // What the running (or self-ended, not yet stopped) capture has heard so far, as a WAV, leaving
    // the capture as it is: for a process that ends mid-dictation. Empty when nothing worth a file
    // was heard.
    virtual std::vector<std::uint8_t> heardSoFar() const { return {}; }

    // Callbacks, all called on the main executor.
    std::function<void(double)> onLevel;
    std::function<void(const std::vector<std::uint8_t>&)> onAudioChunk;  // little-endian 16-bit samples
    std::function<void(const CaptureAutoEnd&)> onAutoFinish;
    // Physical state of the recording key: true down, false up, none when it cannot tell.
    std::function<std::optional<bool>()> heldKeyWitness;
    // The audio route died before anything worth a file was captured (nothing is kept); a route
    // that dies later ends the capture through onAutoFinish with its samples kept.
    std::function<void()> onRouteDead;
    std::function<void(AudioDeviceID)> onInputDeviceFallback;
};

// A recorder whose start outcome arrives later.
class DeferredStartReporting : public AudioRecording {
public:
    std::function<void(const CaptureCouldNotStart&)> onStartFailure;
    std::function<void(AudioDeviceID)> onInputDeviceTooSlow;
    std::function<void()> onCaptureBegan;
};

// The recorder's reach into the device choice and the sound system.
struct RecorderProviders {
    // The device the user chose; none: use the system default.
    std::function<std::optional<AudioDeviceID>()> inputDeviceProvider;
    std::function<std::optional<std::string>(AudioDeviceID)> inputDeviceNameProvider;
    std::function<std::optional<AudioDeviceID>()> systemDefaultDeviceProvider;
    // Start deadline of a device in seconds; none: no race.
    std::function<std::optional<double>(AudioDeviceID)> startDeadlineProvider;
    std::function<std::shared_ptr<CaptureEngine>()> engineFactory;
    // A fresh concurrent queue for each start.
    std::function<std::shared_ptr<StartRunQueue>()> startQueueFactory;

    // The deadline rule over a transport reader: 1.5 s for continuity-capture devices.
    static std::function<std::optional<double>(AudioDeviceID)> deadlineByTransport(
        std::function<std::optional<std::uint32_t>(AudioDeviceID)> transportType);
};

class DictationRecorder final : public DeferredStartReporting, public std::enable_shared_from_this<DictationRecorder> {
public:
    static constexpr double kSlowDeviceDeadlineSeconds = 1.5;
    static constexpr std::size_t kShortestSamples = 8000;  // 0.5 s at 16 kHz

    struct StartTiming {
        std::chrono::nanoseconds held{};     // from start to stop
        std::chrono::nanoseconds startup{};  // from start to the capture beginning (or to stop)
        bool streamEnded = false;            // the engine's stream ended under the capture
    };

    // `logEvent` takes one delivery-log line per decision ("capture: ..."); none: not logged.
    static std::shared_ptr<DictationRecorder> create(runtime::Executor& main, RecorderProviders providers,
                                                     RecordingLiveness limits = {},
                                                     std::function<void(const std::string&)> logEvent = {});

    std::optional<RecorderError> start() override;
    StopResult stop() override;
    void cancel() override;
    bool switchInputDevice(AudioDeviceID device) override;
    void requestMicrophoneAccess() override {}
    bool isRunning() const override { return isRunning_; }
    std::optional<int> lastCaptureSpeechWindows() const override { return lastCaptureSpeechWindows_; }
    std::optional<double> lastCaptureDropoutSeconds() const override { return lastCaptureDropoutSeconds_; }
    std::optional<double> lastCaptureEndedBeforeStop() const override { return lastCaptureEndedBeforeStop_; }
    std::vector<std::uint8_t> heardSoFar() const override;
    // Sound that stops arriving this long before the stop means the capture ended on its own.
    static constexpr double kEndedBeforeStopSeconds = 1.0;

    const RecordingLiveness& liveness() const { return liveness_; }
    std::size_t sampleCount() const { return samples_.size(); }
    bool hasKeptEngine() const { return !reuse_.isEmpty(); }

private:
    struct ReuseBox {
        std::mutex mutex;
        EngineReuse reuse;
    };

    DictationRecorder(runtime::Executor& main, RecorderProviders providers, RecordingLiveness limits,
                      std::function<void(const std::string&)> logEvent);
    static TapBlock makeTapHandler(std::weak_ptr<DictationRecorder> recorder, runtime::Executor* main,
                                   std::shared_ptr<SampleConverter> converter, AudioFormat input, AudioFormat target);
    void receive(std::vector<std::int16_t> converted, double level, std::vector<std::uint8_t> chunk);
    void startFinished(DeferredCaptureStart::Result result, const std::shared_ptr<ReuseBox>& box,
                       std::optional<AudioDeviceID> chosen, std::optional<AudioDeviceID> slowDevice);
    void quiesceCapture();
    void selfStop(CaptureAutoEndReason reason);
    void abortCapture();
    StopResult finishWav(std::vector<std::int16_t> captured, std::optional<StartTiming> timing);
    void scheduleWatchdog();
    void cancelWatchdog();
    void watchdogPass();
    void endByRule(CaptureAutoEndReason reason);
    void log(const std::string& line) const {
        if (logEvent_) logEvent_(line);
    }
    runtime::SteadyTime now() const { return main_.clock().steadyNow(); }
    double uptimeSeconds() const;

    runtime::Executor& main_;
    RecorderProviders providers_;
    const std::function<void(const std::string&)> logEvent_;
    runtime::Logger logger_;
    std::shared_ptr<CaptureEngine> engine_;
    EngineReuse reuse_;
    std::shared_ptr<SampleConverter> converter_;
    std::vector<std::int16_t> samples_;
    bool isRunning_ = false;
    SlowDeviceMemory slowDevices_;
    std::shared_ptr<DeferredCaptureStart> pendingStart_;
    runtime::SteadyTime pressedAt_{};
    std::optional<runtime::SteadyTime> captureBeganAt_;
    std::optional<std::vector<std::int16_t>> pendingSamples_;
    RecordingLiveness liveness_;
    runtime::TaskHandle watchdog_;
    std::optional<int> lastCaptureSpeechWindows_;
    std::optional<double> lastCaptureDropoutSeconds_;
    std::optional<double> lastCaptureEndedBeforeStop_;
};

}  // namespace orvel::audio
