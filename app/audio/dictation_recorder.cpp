/*
 * Records one dictation at a time: it starts the microphone, collects 16 kHz samples on the main
 * executor and turns them into a WAV. start() returns before any sound flows; the start race runs
 * on worker threads and ends in startFinished(), which takes over the engine. Tap blocks convert
 * buffers on the audio thread and post them to receive(), which alone appends to samples_. A
 * watchdog pass each second ends captures that ran too long, went idle, lost their key or lost
 * their sound. Such a capture parks its samples in pendingSamples_, where the next stop() finds
 * them; stop() on a running capture uses samples_ directly.
 */
#include "app/audio/dictation_recorder.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/audio/internal/audio_level.h"
#include "app/audio/internal/sample_converter.h"
#include "app/audio/wav_file.h"
#include "app/preferences/recording_keyboard.h"
#include "app/text/interface_text.h"
#include "app/preferences/settings_keys.h"

namespace orvel::audio {

namespace {

constexpr auto kWatchdogInterval = std::chrono::seconds(1);
constexpr auto kShortPressHeld = std::chrono::milliseconds(500);
constexpr auto kShortPressStartup = std::chrono::milliseconds(250);
constexpr std::int64_t kSamplesPerSecond = 16000;
// That is 1,920,000 samples, or 3,840,000 bytes at two bytes each.
constexpr std::size_t kReservedSamples = 16000 * 120;  // two minutes

// Guards the text behind pressedChord(). The accessor does not lock by itself, so callers must
// hold this for as long as they use the reference.
std::mutex pressedChordMutex;
std::string& pressedChord() {
    static std::string shown;
    return shown;
}

// Rounds toward zero: 1.9 ms is reported as 1.
long long wholeMilliseconds(std::chrono::nanoseconds d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

// A value outside the four known ones, an empty one included, is replaced by the keyboard's
// default key, so there is a label for any stored setting. What is left after the three checks
// gets the label of the right Alt key.
std::string recordingKeyName(std::string_view raw) {
    const auto keyboard = preferences::RecordingKeyboard::current();
    if (raw != "rightShift" && raw != "rightOption" && raw != "rightControl" && raw != "rightCommand")
        raw = keyboard.defaultRecordingKey();
    if (raw == "rightShift") return text::tx("Right Shift");
    if (raw == "rightControl") return text::tx("Right Control");
    if (raw == "rightCommand") return text::tx("Right Super");
    // The key's label where it is AltGr, in every interface language; elsewhere it is an Alt key.
    if (keyboard.rightAlt == preferences::RecordingKeyboard::Use::altGr) return "AltGr";
    return text::tx("Right Alt");
}

void setPressedRecordingChord(std::string shown) {
    const std::lock_guard lock(pressedChordMutex);
    pressedChord() = std::move(shown);
}

// A chord set through setPressedRecordingChord() wins over the stored shortcut until it is set to
// an empty string. The lock ends before the settings are read.
std::string recordingKeyDisplayName(const runtime::SettingsStore& defaults) {
    {
        const std::lock_guard lock(pressedChordMutex);
        if (!pressedChord().empty()) return pressedChord();
    }
    return recordingKeyName(
        preferences::SettingsKeys::stringValue(defaults, preferences::SettingsKeys::kPrimaryRecordingShortcut));
}

std::string describe(RecorderError error, const runtime::SettingsStore& defaults) {
    switch (error) {
        case RecorderError::micDenied:
            return text::tx("No microphone — connect one or choose an input in the sound settings, then try again");
        case RecorderError::digitalSilence:
            return text::tx(
                "The microphone is sending digital silence — every recorded sample is zero. Another app may be "
                "using the microphone — close it and try again");
        case RecorderError::tooShort:
            return text::fill(
                text::tx("Hold {0} while you speak and release when done — that hold was under half a second"),
                {recordingKeyDisplayName(defaults)});
        case RecorderError::formatUnavailable:
            return text::tx("The recording format (16 kHz mono) could not be set up, so nothing was recorded");
    }
    return {};
}

// Only one transport type gets a deadline. Any other device, and one whose transport is unknown,
// gets none, and without a deadline start() builds no fallback and there is no race.
std::function<std::optional<double>(AudioDeviceID)> RecorderProviders::deadlineByTransport(
    std::function<std::optional<std::uint32_t>(AudioDeviceID)> transportType) {
    return [transportType = std::move(transportType)](AudioDeviceID device) -> std::optional<double> {
        if (device == kAudioObjectUnknown) return std::nullopt;
        if (transportType(device) == transport::kContinuityCaptureWired) {
            return DictationRecorder::kSlowDeviceDeadlineSeconds;
        }
        return std::nullopt;
    };
}

DictationRecorder::DictationRecorder(runtime::Executor& main, RecorderProviders providers, RecordingLiveness limits,
                                     std::function<void(const std::string&)> logEvent)
    : main_(main),
      providers_(std::move(providers)),
      logEvent_(std::move(logEvent)),
      logger_(runtime::kShellSubsystem, "Recorder") {
    liveness_.idleSamples = limits.idleSamples;
    liveness_.maxSamples = limits.maxSamples;
    liveness_.livenessInterval = limits.livenessInterval;
    liveness_.keyUpPollsToEnd = limits.keyUpPollsToEnd;
    // start() calls this factory without checking it, so it has to be filled in here. The other
    // providers may stay empty where start() tests for them; engineFactory is not tested.
    if (!providers_.startQueueFactory) {
        providers_.startQueueFactory = [] { return std::make_shared<ThreadStartRunQueue>(); };
    }
}

std::shared_ptr<DictationRecorder> DictationRecorder::create(runtime::Executor& main, RecorderProviders providers,
                                                             RecordingLiveness limits,
                                                             std::function<void(const std::string&)> logEvent) {
    return std::shared_ptr<DictationRecorder>(
        new DictationRecorder(main, std::move(providers), limits, std::move(logEvent)));
}

double DictationRecorder::uptimeSeconds() const {
    return std::chrono::duration<double>(now().time_since_epoch()).count();
}

// Builds the block that runs on the audio thread. It is static and holds the recorder weakly, so a
// late buffer neither touches a destroyed recorder nor keeps one alive. Conversion and level are
// worked out on the audio thread, and only the finished result crosses to main.
TapBlock DictationRecorder::makeTapHandler(std::weak_ptr<DictationRecorder> recorder, runtime::Executor* main,
                                           std::shared_ptr<SampleConverter> converter, AudioFormat input,
                                           AudioFormat target) {
    return [recorder, main, converter, input, target](const PcmBufferView& buffer, AudioTime) {
        if (!converter) return;
        // Room for the resampled frames plus slack. For 4096 frames from 48000 Hz to 16000 Hz this
        // is 1365 + 1024 = 2389 samples.
        const auto capacity =
            static_cast<std::size_t>(double(buffer.frameLength) * (target.sampleRate / input.sampleRate)) + 1024;
        std::vector<std::int16_t> converted;
        converted.reserve(capacity);
        if (!converter->convert(buffer, capacity, converted) || converted.empty()) return;
        const double level = AudioLevel::normalizedPower(converted);
        // The chunk holds the same samples as bytes, low byte first on any machine: 0x1234 becomes
        // 34 12. Going through an unsigned type keeps the shift free of sign bits.
        std::vector<std::uint8_t> chunk(converted.size() * 2);
        for (std::size_t i = 0; i < converted.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(converted[i]);
            chunk[2 * i] = std::uint8_t(v);
            chunk[2 * i + 1] = std::uint8_t(v >> 8);
        }
        // One main-executor job per buffer keeps samples, level and chunk together and in order.
        main->post([recorder, converted = std::move(converted), level, chunk = std::move(chunk)]() mutable {
            if (auto self = recorder.lock()) self->receive(std::move(converted), level, std::move(chunk));
        });
    };
}

void DictationRecorder::receive(std::vector<std::int16_t> converted, double level, std::vector<std::uint8_t> chunk) {
    samples_.insert(samples_.end(), converted.begin(), converted.end());
    // The mark is the total including this buffer, so the idle time is counted from the end of the
    // last buffer loud enough to be speech.
    if (level >= kSpeechNormalizedLevel) liveness_.lastSpeechCount = static_cast<std::int64_t>(samples_.size());
    if (onLevel) onLevel(level);
    if (onAudioChunk) onAudioChunk(chunk);
}

// Main executor. An empty result means only that the start was requested, or that a capture is
// already running; a microphone that fails later is reported through onStartFailure.
std::optional<RecorderError> DictationRecorder::start() {
    if (isRunning_) return std::nullopt;
    lastCaptureSpeechWindows_.reset();
    lastCaptureDropoutSeconds_.reset();
    lastCaptureEndedBeforeStop_.reset();
    samples_.clear();  // keeps its capacity for the next long dictation

    const AudioFormat target = dictationFormat();
    if (!target.isUsable()) return RecorderError::formatUnavailable;

    // Two devices are worked out below. `requested` is the one the engine is routed to, and stays
    // empty for the system default; `startDevice` is the one the sound should come from, and
    // serves as the key for reuse.
    const auto device = providers_.inputDeviceProvider ? providers_.inputDeviceProvider() : std::nullopt;
    const runtime::SteadyTime pressed = now();
    std::optional<AudioDeviceID> requested;
    std::optional<AudioDeviceID> startDevice;
    std::optional<double> deadline;
    std::optional<AudioDeviceID> slowDevice;
    const auto systemDefault = [this] {
        return providers_.systemDefaultDeviceProvider ? providers_.systemDefaultDeviceProvider() : std::nullopt;
    };
    if (device && *device != kAudioObjectUnknown && !slowDevices_.isRemembered(*device, uptimeSeconds())) {
        requested = device;
        startDevice = device;
        if (providers_.startDeadlineProvider) deadline = providers_.startDeadlineProvider(*device);
    } else if (device && *device != kAudioObjectUnknown) {
        // A device that recently missed its deadline is skipped without another try. With
        // `requested` left empty nothing is routed, and `slowDevice` lets startFinished() tell the
        // user why the default is used.
        startDevice = systemDefault();
        slowDevice = device;
    } else {
        startDevice = systemDefault();
    }

    engine_.reset();
    converter_.reset();
    pendingSamples_.reset();

    // The kept engine moves into a box shared with the start closure, because that closure runs on
    // a worker and must not touch the recorder's own members. It comes back in startFinished() if
    // the primary wins.
    auto box = std::make_shared<ReuseBox>();
    box->reuse = std::move(reuse_);
    // Needed after the move: a moved-from optional still counts as holding a value, so the key
    // would stay set without an engine.
    reuse_.clear();
    std::weak_ptr<DictationRecorder> weak = weak_from_this();

    pendingStart_ = DeferredCaptureStart::create(deadline, providers_.startQueueFactory(), main_);
    pressedAt_ = pressed;
    captureBeganAt_.reset();
    // Set before the microphone runs, so that a stop() or cancel() during the start finds a
    // capture to end.
    isRunning_ = true;
    log("capture: start requested");

    runtime::Executor* main = &main_;
    auto makeTapBlockFor = [weak, main, target](const std::shared_ptr<TapGate>& gate) -> CaptureStart::MakeTapBlock {
        return [weak, main, target, gate](const AudioFormat& input) {
            // A tap gets its own converter for the input format it was installed with. If none
            // could be made, the handler gets a null one and drops its buffers.
            std::shared_ptr<SampleConverter> converter = SampleConverter::make(input, target);
            return gate->gated(makeTapHandler(weak, main, std::move(converter), input, target));
        };
    };
    // The start closures log through a logger of their own, so they can finish even when the
    // recorder is gone.
    auto startLogger = std::make_shared<runtime::Logger>(runtime::kShellSubsystem, "Recorder");
    CaptureStart::Log startLog = [startLogger](const std::string& text) { startLogger->notice(text); };
    auto engineFactory = providers_.engineFactory;

    DeferredCaptureStart::StartClosure primary = [box, startDevice, requested, engineFactory, makeTapBlockFor,
                                                  startLog](const std::shared_ptr<TapGate>& gate) {
        const bool pinned = requested.has_value();
        const auto makeTapBlock = makeTapBlockFor(gate);
        // Held for the whole start, which may be slow. When the primary wins, the closure has
        // returned and released it before startFinished() asks for it.
        std::lock_guard guard(box->mutex);
        if (auto kept = box->reuse.startOnKeptEngine(startDevice, pinned, makeTapBlock, startLog)) {
            // startOnKeptEngine() has emptied the reuse, so the engine that just restarted is
            // stored again for the next start.
            if (startDevice) box->reuse = EngineReuse{kept->engine, EngineReuse::Key{*startDevice, pinned}};
            return CaptureStart::Outcome(*kept);
        }
        // begin() may fall back to the system default by itself, but no longer once the deadline
        // or a cancel has superseded this gate.
        auto outcome = CaptureStart::begin(requested, engineFactory, makeTapBlock, startLog,
                                           [gate] { return !gate->isSuperseded(); });
        box->reuse.clear();
        if (const auto* started = std::get_if<CaptureStart::Started>(&outcome)) {
            // Only an engine that really records from the device it was asked for is worth keeping.
            if (!started->fellBackFrom && started->routeAccepted.value_or(true) && startDevice) {
                box->reuse = EngineReuse{started->engine, EngineReuse::Key{*startDevice, pinned}};
            }
        }
        return outcome;
    };

    DeferredCaptureStart::StartClosure fallback;
    // This start runs beside a primary that may still be busy and hold the box, so it uses a fresh
    // engine and leaves the box alone. Putting `requested` in fellBackFrom lets startFinished()
    // name the device that was too slow.
    if (deadline) {
        fallback = [engineFactory, makeTapBlockFor, requested](const std::shared_ptr<TapGate>& gate) {
            auto engine = engineFactory();
            const auto format = engine->readInputFormat();
            if (!format) {
                return CaptureStart::Outcome(
                    CaptureStart::Failure{std::nullopt, toAudioError(CaptureStartError::noUsableInputFormat)});
            }
            engine->installInputTap(kTapBufferFrames, *format, makeTapBlockFor(gate)(*format));
            engine->prepare();
            if (auto error = engine->start()) {
                engine->stop();
                engine->removeInputTap();
                return CaptureStart::Outcome(CaptureStart::Failure{std::nullopt, *error});
            }
            // Never routed: it follows the system default, and it is never kept for reuse.
            return CaptureStart::Outcome(CaptureStart::Started{engine, *format, requested, false, std::nullopt});
        };
    }

    pendingStart_->begin(
        std::move(primary), std::move(fallback),
        [weak] {
            if (auto self = weak.lock()) {
                self->log("capture: the chosen microphone has not started yet; starting the system default beside it");
            }
        },
        [weak, box, requested, slowDevice](DeferredCaptureStart::Result result) {
            if (auto self = weak.lock()) self->startFinished(std::move(result), box, requested, slowDevice);
        });

    pendingSamples_.reset();
    liveness_.started = true;
    liveness_.keyWitnessValidated = false;
    liveness_.keyWitnessSuspended = false;
    liveness_.lastCount = 0;
    // The silence limit is counted from the request, so a start that hangs is also caught by the
    // watchdog. If the start succeeds, the first samples move this time forward.
    liveness_.lastGrowthAt = now();
    liveness_.lastSpeechCount = 0;
    liveness_.consecutiveKeyUpPolls = 0;
    // Ends a timer left from before, so that one chain of passes runs at a time.
    cancelWatchdog();
    scheduleWatchdog();
    return std::nullopt;
}

// The race's completion, on the main executor. A failure clears the capture and is reported; a
// success takes over the engine, reports a device change if there was one, and calls
// onCaptureBegan last.
void DictationRecorder::startFinished(DeferredCaptureStart::Result result, const std::shared_ptr<ReuseBox>& box,
                                      std::optional<AudioDeviceID> chosen, std::optional<AudioDeviceID> slowDevice) {
    pendingStart_.reset();
    if (!isRunning_) return;

    if (const auto* failure = std::get_if<CaptureStart::Failure>(&result)) {
        isRunning_ = false;
        engine_.reset();
        converter_.reset();
        cancelWatchdog();
        samples_.clear();
        std::optional<std::string> name;
        // The name is looked up only when a chosen device was tried. Without a name the message
        // speaks of the microphone in general.
        if (failure->triedDevice && providers_.inputDeviceNameProvider) {
            name = providers_.inputDeviceNameProvider(*failure->triedDevice);
        }
        const CaptureCouldNotStart error(std::move(name), failure->underlying);
        if (onStartFailure) onStartFailure(error);
        return;
    }

    auto& winner = std::get<DeferredCaptureStart::Winner>(result);
    const auto& started = winner.started;
    engine_ = started.engine;
    // When the fallback won, the primary may still be starting with the box locked, and waiting
    // for it would block the main executor. The box is then left alone and nothing is kept for
    // reuse.
    if (winner.primary) {
        std::lock_guard guard(box->mutex);
        reuse_ = std::move(box->reuse);
        box->reuse.clear();
    } else {
        reuse_.clear();
    }
    captureBeganAt_ = now();

    // Stamps the device with the current time, also when it was skipped as slow and not tried
    // again, so using it anew within the window renews the entry.
    const auto slowNotice = [this](AudioDeviceID id) {
        slowDevices_.missedAt[id] = uptimeSeconds();
        log("capture: input device " + std::to_string(id) + " was too slow to start, recording on the system default");
        if (onInputDeviceTooSlow) onInputDeviceTooSlow(id);
    };
    if (slowDevice) {
        slowNotice(*slowDevice);
    } else if (started.fellBackFrom && !winner.primary) {
        slowNotice(*started.fellBackFrom);
    } else if (started.fellBackFrom) {
        log("capture: input device " + std::to_string(*started.fellBackFrom) +
            " could not be started, recording on the system default");
        if (onInputDeviceFallback) onInputDeviceFallback(*started.fellBackFrom);
    }
    // Only a chosen device that itself delivered the sound clears its entry. A win on the default
    // says nothing about it.
    if (!started.fellBackFrom && chosen && winner.primary) slowDevices_.forget(*chosen);

    char rate[64];
    std::snprintf(rate, sizeof rate, "%f", started.inputFormat.sampleRate);
    logger_.notice(std::string("recording started at ") + rate + " Hz");
    log("capture: recording started (device " + std::to_string(static_cast<long long>(started.inputFormat.sampleRate)) +
        " Hz \u2192 16000 Hz, " + std::to_string(wholeMilliseconds(*captureBeganAt_ - pressedAt_)) +
        " ms after the press)");
    if (onCaptureBegan) onCaptureBegan();
}

// Silences whatever stage the capture is in: a start still pending is cancelled, a running engine
// is stopped and loses its tap. engine_ is kept, because switchInputDevice() goes on to restart
// that same engine.
void DictationRecorder::quiesceCapture() {
    if (pendingStart_) {
        pendingStart_->cancel();
        pendingStart_.reset();
    }
    if (engine_) {
        engine_->stop();
        engine_->removeInputTap();
    }
}

// Ends the capture but keeps its sound: the samples move to pendingSamples_, and the stop() that
// follows turns them into the WAV. They stay there until stop(), cancel() or the next start().
void DictationRecorder::selfStop(CaptureAutoEndReason reason) {
    quiesceCapture();
    isRunning_ = false;
    converter_.reset();
    pendingSamples_ = std::move(samples_);
    // A moved-from vector has no promised content, so it is set to empty explicitly.
    samples_ = {};
    cancelWatchdog();
    logger_.notice(std::string("recording self-stopped (") + rawValue(reason) + ")");
}

void DictationRecorder::abortCapture() {
    quiesceCapture();
    // The engine went silent under the capture, so the next start should build a new one and not
    // restart this one.
    reuse_.clear();
    isRunning_ = false;
    converter_.reset();
    samples_.clear();
    cancelWatchdog();
    logger_.error("capture aborted: route dead");
}

// Throws away both a running capture and one that ended itself and still waits for stop().
void DictationRecorder::cancel() {
    cancelWatchdog();
    pendingSamples_.reset();
    if (isRunning_) {
        quiesceCapture();
        isRunning_ = false;
        converter_.reset();
        samples_.clear();
    }
}

// Three cases: a running capture is ended and encoded; one that ended itself is encoded from
// pendingSamples_; with neither, the result is empty and carries no error.
AudioRecording::StopResult DictationRecorder::stop() {
    if (isRunning_) {
        const runtime::SteadyTime stoppedAt = now();
        // Taken before quiesceCapture(), so that streamEnded() describes the capture and not our
        // own stop. If sound never began, the whole hold counts as startup: released after 700 ms,
        // both held and startup are 700 ms.
        const StartTiming timing{stoppedAt - pressedAt_, captureBeganAt_.value_or(stoppedAt) - pressedAt_,
                                 engine_ && engine_->streamEnded()};
        quiesceCapture();
        isRunning_ = false;
        converter_.reset();
        cancelWatchdog();
        std::vector<std::int16_t> captured = std::move(samples_);
        samples_ = {};
        // Room for a typical dictation, without holding a half-hour buffer while idle.
        samples_.reserve(std::min<std::size_t>(captured.capacity(), kReservedSamples));
        return finishWav(std::move(captured), timing);
    }
    if (pendingSamples_) {
        auto captured = std::move(*pendingSamples_);
        pendingSamples_.reset();
        // There is no timing for a capture that ended itself, so the startup exemption and the
        // check for an early end of the sound do not apply to it.
        return finishWav(std::move(captured), std::nullopt);
    }
    return {};
}

// The checks go from cheap to costly and each may end the work: too few samples, nothing but
// zeros, then encoding and the summaries. The lastCapture values are set only when a WAV results;
// start() has reset them, so otherwise they stay empty.
AudioRecording::StopResult DictationRecorder::finishWav(std::vector<std::int16_t> captured,
                                                        std::optional<StartTiming> timing) {
    const std::size_t n = captured.size();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", double(n) / kDictationSampleRate);
    logger_.notice(std::string("recording stopped, ") + seconds + "s");

    if (n < kShortestSamples) {
        // A held key whose time went into starting the microphone is not the user's short press.
        if (timing && timing->held >= kShortPressHeld && timing->startup >= kShortPressStartup) {
            log("capture: stop with " + std::to_string(n) + " samples after " +
                std::to_string(wholeMilliseconds(timing->held)) + " ms held, " +
                std::to_string(wholeMilliseconds(timing->startup)) +
                " ms of it spent starting the microphone -> no audio (not a short press)");
            return {};
        }
        log("capture: stop with " + std::to_string(n) + " samples -> tooShort (no file)");
        return {{}, RecorderError::tooShort};
    }
    // One non-zero sample is enough to pass: a quiet room is not digital silence.
    bool anyNonZero = false;
    for (std::int16_t s : captured) {
        if (s != 0) {
            anyNonZero = true;
            break;
        }
    }
    if (!anyNonZero) {
        reuse_.clear();  // the next start builds a fresh engine
        log("capture: stop with " + std::to_string(n) + " all-zero samples -> digital silence (no file)");
        return {{}, RecorderError::digitalSilence};
    }
    // The longest capture (30 minutes) is far inside the WAV header's limits.
    auto wav = WAVFile::encode(captured, kDictationSampleRate).value_or(std::vector<std::uint8_t>{});
    log("capture: stopped " + std::to_string(n) + " samples -> wav " + std::to_string(wav.size()) + " bytes");
    const auto levels = CaptureLevelSummary::of(captured);
    lastCaptureSpeechWindows_ = levels.speechWindows;
    log(levels.logLine());
    const auto dropouts = CaptureDropoutSummary::of(captured);
    lastCaptureDropoutSeconds_ = dropouts.zeroSeconds;
    log(dropouts.logLine());
    if (timing && timing->streamEnded) {
        // The stream ended under the capture (a microphone that is merely quiet still sends
        // silence): what it heard is all the text can hold.
        const double heard = double(n) / kDictationSampleRate;
        // The time from the capture's beginning to the stop. Held 10 s with 0.5 s of startup gives
        // 9.5 s; if 4 s were heard, 5.5 s are missing, and that gap is compared with the limit.
        const double ran = std::chrono::duration<double>(timing->held - timing->startup).count();
        if (ran - heard >= kEndedBeforeStopSeconds) {
            lastCaptureEndedBeforeStop_ = heard;
            char line[96];
            std::snprintf(line, sizeof line, "capture: sound ended before the stop heard=%.2fs ran=%.2fs", heard, ran);
            log(line);
        }
    }
    return {std::move(wav), std::nullopt};
}

// Encodes a copy and leaves the samples where they are, so a later stop() still returns the whole
// dictation. It is empty under the same conditions in which finishWav() makes no file: too few
// samples, or all of them zero.
std::vector<std::uint8_t> DictationRecorder::heardSoFar() const {
    const std::vector<std::int16_t>* heard = isRunning_ ? &samples_ : pendingSamples_ ? &*pendingSamples_ : nullptr;
    if (!heard || heard->size() < kShortestSamples) return {};
    if (std::all_of(heard->begin(), heard->end(), [](std::int16_t s) { return s == 0; })) return {};
    return WAVFile::encode(*heard, kDictationSampleRate).value_or(std::vector<std::uint8_t>{});
}

// Moves the running capture to another device while samples_ stays as it is, so the dictation goes
// on in the same buffer. On a false return after the switch has begun, the engine is silent but
// isRunning_ is still true; stop() can then return what was heard before. The caller must call
// stop(), or the watchdog ends the capture later.
bool DictationRecorder::switchInputDevice(AudioDeviceID device) {
    if (!isRunning_ || !engine_) return false;
    const std::string id = std::to_string(device);
    logger_.notice("switching the running recording to input device " + id);
    quiesceCapture();
    // The kept key names the old device, so it must go before the engine is routed elsewhere.
    reuse_.clear();
    if (!engine_->routeInput(device)) {
        logger_.error("input device switch to " + id + " was refused; falling back to the salvage stop");
        return false;
    }
    const auto format = engine_->readInputFormat();
    if (!format) {
        logger_.error("input device " + id + " offers no usable format; falling back to the salvage stop");
        return false;
    }
    const AudioFormat target = dictationFormat();
    // The new device may have another rate or channel count, so the old converter does not fit.
    // The target stays the same, which lets new samples follow the old ones directly.
    converter_ = SampleConverter::make(*format, target);
    // No gate is needed here, since no second start competes with this engine.
    engine_->installInputTap(kTapBufferFrames, *format,
                             makeTapHandler(weak_from_this(), &main_, converter_, *format, target));
    engine_->prepare();
    if (const auto error = engine_->start()) {
        engine_->removeInputTap();
        logger_.error("engine did not restart on input device " + id + ": " + error->description);
        return false;
    }
    // Marked as pinned, because the engine was explicitly routed to this device.
    reuse_ = EngineReuse{engine_, EngineReuse::Key{device, true}};
    logger_.notice("recording continues on input device " + id);
    return true;
}

// The timer fires once, so each pass that leaves the capture running has to call this again. The
// weak reference lets the recorder go away while a timer is pending.
void DictationRecorder::scheduleWatchdog() {
    std::weak_ptr<DictationRecorder> weak = weak_from_this();
    watchdog_ = main_.postAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(kWatchdogInterval), [weak] {
        if (auto self = weak.lock()) self->watchdogPass();
    });
}

void DictationRecorder::cancelWatchdog() {
    watchdog_.cancel();
    watchdog_ = {};
}

// Order matters: the length limit holds even while the key is down, the key rules then decide
// whether idling counts, and the check for missing samples comes last and applies whatever the key
// does. A pass that ends the capture does not set the next timer.
void DictationRecorder::watchdogPass() {
    if (!isRunning_) return;
    const auto n = static_cast<std::int64_t>(samples_.size());
    const runtime::SteadyTime passAt = now();
    enum class Key { down, up, cannotTell };
    // Stays so when there is no witness or when it gives no answer, which is not the same as a key
    // that is up.
    Key key = Key::cannotTell;
    if (heldKeyWitness) {
        if (const auto answer = heldKeyWitness()) key = *answer ? Key::down : Key::up;
    }
    auto& l = liveness_;
    if (!l.started || !l.lastGrowthAt) {
        scheduleWatchdog();
        return;
    }
    if (n >= l.maxSamples) return endByRule(CaptureAutoEndReason::maxLength);
    // Only a growing count moves the time forward. Silent buffers count as growth too, so a quiet
    // room does not look like a dead route.
    if (n > l.lastCount) {
        l.lastCount = n;
        l.lastGrowthAt = passAt;
    }
    bool idleRuleApplies = true;
    if (!l.keyWitnessSuspended) {
        if (key == Key::down) {
            // The key is held: the speaker is deliberately pausing, not gone.
            l.keyWitnessValidated = true;
            l.consecutiveKeyUpPolls = 0;
            idleRuleApplies = false;
        } else if (key == Key::up && l.keyWitnessValidated) {
            // The key must read as up on several passes in a row, and a single down starts the
            // count again. With a limit of 2 and passes a second apart, one wrong reading does not
            // end the dictation. An up from a witness that has not yet seen the key down is
            // ignored, and the idle rule stays in force.
            if (++l.consecutiveKeyUpPolls >= l.keyUpPollsToEnd) return endByRule(CaptureAutoEndReason::keyRelease);
            idleRuleApplies = false;
        } else if (key == Key::cannotTell && l.keyWitnessValidated) {
            // A witness that stops answering is not trusted again within this capture.
            l.keyWitnessSuspended = true;
            l.consecutiveKeyUpPolls = 0;
        }
    }
    // Measured in samples, not clock time. With idleSamples at 160000, which is 10 s, and the last
    // speech at 48000, the capture ends once 208000 samples are in. If nobody ever speaks, the
    // count runs from 0.
    if (idleRuleApplies && n - l.lastSpeechCount >= l.idleSamples) return endByRule(CaptureAutoEndReason::idle);
    if (std::chrono::duration<double>(passAt - *l.lastGrowthAt).count() >= l.livenessInterval) {
        log("capture: no samples for 30s \u2014 capture route dead, aborting (ticket 196)");
        // What was heard before the route died is the user's dictation: it is kept and finished
        // like any capture that ended itself. Only a capture with nothing worth a file is dropped.
        if (static_cast<std::size_t>(n) >= kShortestSamples) return endByRule(CaptureAutoEndReason::routeDead);
        abortCapture();
        if (onRouteDead) onRouteDead();
        return;
    }
    scheduleWatchdog();
}

void DictationRecorder::endByRule(CaptureAutoEndReason reason) {
    // Whole seconds, rounded down: 40000 samples give 2. This has to be read before selfStop(),
    // which moves the samples away.
    const int seconds = static_cast<int>(static_cast<std::int64_t>(samples_.size()) / kSamplesPerSecond);
    log(std::string("capture: auto-ended reason=") + rawValue(reason) + " audio=" + std::to_string(seconds) + "s");
    // The samples are parked before the callback runs, so onAutoFinish may call stop() right away
    // and get the recording.
    selfStop(reason);
    if (onAutoFinish) onAutoFinish(CaptureAutoEnd{reason, seconds});
}

}  // namespace orvel::audio
