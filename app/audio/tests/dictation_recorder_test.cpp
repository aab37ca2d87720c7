/*
 * Drives DictationRecorder through whole captures with fake engines, a start queue run by hand and
 * a manual clock. A start puts a job on the queue; running it brings up an engine, the outcome
 * arrives through the main executor, and fed samples collect until stop hands them out as a WAV.
 * Passes triggered by the clock can end a capture for its length, silence, a released key or a
 * dead route. The order in which a test runs the queue, drains main and moves the clock is
 * therefore part of what it checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "app/audio/dictation_recorder.h"
#include "app/runtime/delivery_log.h"
#include "app/text/interface_text.h"
#include "testsupport/fake_audio.h"
#include "testsupport/interface_language.h"
#include "testsupport/log_capture.h"

namespace orvel::audio {
namespace {

using testsupport::FakeCaptureEngine;
using testsupport::FakeEngineFactory;
using testsupport::ManualStartRunQueue;

const AudioError kBusy{"PulseAudio", 16, "Device or resource busy"};

// The sign flips at each sample, so peak and average level are the same: 8192 / 32768 = 0.25, or
// -12 dB. That is why the log lines expect -12 for both peak and median.
std::vector<std::int16_t> loud(std::size_t n) {  // about -12 dBFS: speech
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 ? -8192 : 8192;
    return out;
}
std::vector<std::int16_t> quiet(std::size_t n) {  // about -70 dBFS: room noise, never speech
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = i % 2 ? -10 : 10;
    return out;
}

// The providers read chosen, systemDefault and deadlines when they are called, so a test can
// change them between two starts. The callbacks only append to the counters and lists, which the
// tests then compare.
struct DictationRecorderTest : ::testing::Test {
    runtime::ManualExecutor main;
    // The factory function returns this same queue each time. No start proceeds until a test runs
    // its job, so two competing starts can be finished in either order.
    std::shared_ptr<ManualStartRunQueue> queue = std::make_shared<ManualStartRunQueue>();
    FakeEngineFactory factory;
    std::optional<AudioDeviceID> chosen;
    std::optional<AudioDeviceID> systemDefault = 1;
    std::map<AudioDeviceID, double> deadlines;
    std::optional<std::optional<bool>> key;  // none: no witness installed
    std::vector<std::string> log;
    // Where the recorder's log lines go; a test may point it elsewhere.
    std::function<void(const std::string&)> logTo = [this](const std::string& line) { log.push_back(line); };
    std::shared_ptr<DictationRecorder> recorder;

    int began = 0;
    int routeDead = 0;
    std::vector<std::string> startFailures;
    std::vector<AudioDeviceID> fallbacks;
    std::vector<AudioDeviceID> tooSlow;
    std::vector<CaptureAutoEnd> autoEnds;
    std::vector<std::string> order;

    void SetUp() override {
        RecorderProviders providers;
        providers.inputDeviceProvider = [this] { return chosen; };
        providers.inputDeviceNameProvider = [](AudioDeviceID id) -> std::optional<std::string> {
            return "Device " + std::to_string(id);
        };
        providers.systemDefaultDeviceProvider = [this] { return systemDefault; };
        providers.startDeadlineProvider = [this](AudioDeviceID id) -> std::optional<double> {
            auto found = deadlines.find(id);
            if (found == deadlines.end()) return std::nullopt;
            return found->second;
        };
        providers.engineFactory = [this] { return factory.next(); };
        providers.startQueueFactory = [this] { return queue; };
        // The recorder gets a lambda that calls logTo, not a copy of logTo, so a test can still
        // redirect the lines after the recorder has been built.
        recorder = DictationRecorder::create(main, providers, {}, [this](const std::string& line) { logTo(line); });
        recorder->onCaptureBegan = [this] { ++began; };
        recorder->onRouteDead = [this] { ++routeDead; };
        recorder->onStartFailure = [this](const CaptureCouldNotStart& e) { startFailures.push_back(e.description()); };
        recorder->onInputDeviceFallback = [this](AudioDeviceID id) { fallbacks.push_back(id); };
        recorder->onInputDeviceTooSlow = [this](AudioDeviceID id) { tooSlow.push_back(id); };
        recorder->onAutoFinish = [this](const CaptureAutoEnd& end) { autoEnds.push_back(end); };
        recorder->onLevel = [this](double) { order.push_back("level"); };
        recorder->onAudioChunk = [this](const std::vector<std::uint8_t>&) { order.push_back("chunk"); };
    }
    // An empty outer key and an empty inner one both reach the recorder as nullopt. The state is
    // read on each call, so assigning to key changes the next answer.
    void installWitness() {
        recorder->heldKeyWitness = [this]() -> std::optional<bool> { return key ? *key : std::nullopt; };
    }
    void start() { ASSERT_FALSE(recorder->start()); }
    // Starts and lets the start complete at once.
    std::shared_ptr<FakeCaptureEngine> startCapturing() {
        start();
        // The queue has to run before main is drained: the job does the start, and its outcome is
        // delivered on main.
        queue->runAll();
        main.runUntilIdle();
        return factory.made.back();
    }
    void feed(const std::shared_ptr<FakeCaptureEngine>& engine, const std::vector<std::int16_t>& samples) {
        engine->feed(samples);
        main.runUntilIdle();
    }
    // The recorder checks a running capture once a second, so each call brings one pass.
    void pass() { main.advance(runtime::Seconds(1)); }
};

// Sound that stops arriving long before the stop (the sound server killed mid-dictation) is named
// with what was heard; a capture that heard its whole run is not.
TEST_F(DictationRecorderTest, SoundThatStoppedBeforeTheStopIsNamedWithWhatWasHeard) {
    // Audio and clock advance together, 1600 samples per tenth of a second. In the first row 2.1 s
    // are fed and 2.5 s pass in silence, so the capture ran 4.6 s, and as its stream ended it is
    // reported as cut at 2.1. In the last row the stream ended too, but a gap of 0.5 s is too
    // short to be reported.
    struct Case {
        int fedTenths, silentTenths;
        bool streamEnded;
        std::optional<double> ended;
    };
    // A source that merely sends nothing for a while (a pipe, a stalled device) with its stream
    // still up is not a cut: only a stream that ended under the capture is.
    for (const Case c : {Case{21, 25, true, 2.1}, Case{21, 25, false, std::nullopt}, Case{30, 0, false, std::nullopt},
                         Case{30, 5, true, std::nullopt}}) {
        SCOPED_TRACE(std::to_string(c.silentTenths) + (c.streamEnded ? " ended" : " up"));
        log.clear();
        auto engine = startCapturing();
        for (int tenth = 0; tenth < c.fedTenths; ++tenth) {
            feed(engine, loud(1600));
            main.advance(runtime::Seconds(0.1));
        }
        engine->ended = c.streamEnded;
        main.advance(runtime::Seconds(c.silentTenths / 10.0));
        const auto result = recorder->stop();
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.wav.size(), 44u + 2 * 1600 * static_cast<std::size_t>(c.fedTenths));
        const auto ended = recorder->lastCaptureEndedBeforeStop();
        EXPECT_EQ(ended.has_value(), c.ended.has_value());
        if (ended && c.ended) {
            EXPECT_NEAR(*ended, *c.ended, 1e-9);
            EXPECT_EQ(log.back(), "capture: sound ended before the stop heard=2.10s ran=4.60s");
        }
    }
}

// Two buffers of 8000 samples make 16000, and 16000 * 2 + 44 header bytes give the 32044 in the
// log. The clock stands still during the start, hence 0 ms.
TEST_F(DictationRecorderTest, CaptureWritesTheExactDeliveryLogLines) {
    testsupport::LogCapture logs;
    logTo = runtime::systemDeliveryLogWriter();
    auto engine = startCapturing();
    feed(engine, loud(8000));
    feed(engine, loud(8000));
    const auto result = recorder->stop();
    const auto delivered = logs.events();

    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.wav.size(), 44u + 2 * 16000);
    EXPECT_EQ(delivered, (std::vector<std::string>{
                             "capture: start requested",
                             "capture: recording started (device 16000 Hz \u2192 16000 Hz, 0 ms after the press)",
                             "capture: stopped 16000 samples -> wav 32044 bytes",
                             "capture: levels peak=-12dB median=-12dB speech=2/2",
                             "capture: dropouts zero=0.00s runs=0",
                         }));
    EXPECT_EQ(recorder->lastCaptureSpeechWindows(), 2);
    EXPECT_EQ(recorder->lastCaptureDropoutSeconds(), 0.0);
    EXPECT_FALSE(recorder->isRunning());
}

// Time that passes before the queue runs counts as startup. 230.7 ms is logged as 230: the
// fraction is cut off, not rounded.
TEST_F(DictationRecorderTest, DeviceRateAndStartupMillisecondsInTheStartedLine) {
    auto engine = factory.script("48k");
    engine->format = AudioFormat{48000, 2, SampleKind::float32};
    start();
    main.advance(std::chrono::microseconds(230700));
    queue->runAll();
    main.runUntilIdle();
    EXPECT_EQ(log.back(), "capture: recording started (device 48000 Hz \u2192 16000 Hz, 230 ms after the press)");

    // One second of a 48 kHz stereo tone arrives as about one second of 16 kHz samples.
    std::vector<float> tone(48000 * 2);
    for (std::size_t f = 0; f < 48000; ++f)
        tone[2 * f] = tone[2 * f + 1] = 0.5f * std::sin(2 * std::numbers::pi * 440 * f / 48000.0);
    // Four seconds go in, so 4 * 16000 = 64000 samples are due, with a margin for what the rate
    // conversion may hold back.
    for (int i = 0; i < 4; ++i) engine->feedFloat(tone);
    main.runUntilIdle();
    EXPECT_NEAR(double(recorder->sampleCount()), 64000.0, 1000.0);
}

// The chunk handler is replaced for the first buffer, which therefore adds only its level to
// order. That is why the expected list opens with two levels before the first chunk.
TEST_F(DictationRecorderTest, EachBufferReportsLevelThenChunkAndMarksSpeech) {
    auto engine = startCapturing();
    std::vector<std::uint8_t> chunk;
    recorder->onAudioChunk = [&](const std::vector<std::uint8_t>& c) { chunk = c; };
    feed(engine, {-1, 256});
    EXPECT_EQ(chunk, (std::vector<std::uint8_t>{0xFF, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(recorder->liveness().lastSpeechCount, 0);  // too quiet for speech
    recorder->onAudioChunk = [this](const std::vector<std::uint8_t>&) { order.push_back("chunk"); };
    feed(engine, loud(100));
    // The mark is the total sample count at the end of the last buffer with speech, 2 + 100 = 102.
    // The quiet buffer raises the total to 202 but leaves the mark where it is.
    EXPECT_EQ(recorder->liveness().lastSpeechCount, 102);
    feed(engine, quiet(100));
    EXPECT_EQ(recorder->liveness().lastSpeechCount, 102);
    EXPECT_EQ(order, (std::vector<std::string>{"level", "level", "chunk", "level", "chunk"}));
}

TEST_F(DictationRecorderTest, StartWhileRunningChangesNothing) {
    startCapturing();
    const auto lines = log.size();
    start();
    EXPECT_EQ(log.size(), lines);
    EXPECT_EQ(factory.made.size(), 1u);
}

// 7999 samples are one short of the half second a recording needs. Row 1 is excused with neither
// file nor error: of 0.6 s held, 0.3 went into the start. Row 2 differs only in a shorter startup
// and row 3 only in a shorter hold, and both give tooShort, so the excuse needs a slow start as
// well as a long enough hold.
TEST_F(DictationRecorderTest, ShortRecordingsAreTooShortUnlessTheMicrophoneAteTheTime) {
    struct Case {
        double startup;
        double held;
        bool noAudio;
        std::string line;
    };
    const std::vector<Case> cases = {
        {0.3, 0.6, true,
         "capture: stop with 7999 samples after 600 ms held, 300 ms of it spent starting the microphone -> no audio "
         "(not a short press)"},
        {0.2, 0.6, false, "capture: stop with 7999 samples -> tooShort (no file)"},
        {0.3, 0.4, false, "capture: stop with 7999 samples -> tooShort (no file)"},
    };
    for (const auto& c : cases) {
        start();
        main.advance(runtime::Seconds(c.startup));
        queue->runAll();
        main.runUntilIdle();
        feed(factory.made.back(), loud(7999));
        main.advance(runtime::Seconds(c.held - c.startup));
        const auto result = recorder->stop();
        EXPECT_TRUE(result.wav.empty());
        EXPECT_EQ(result.error, c.noAudio ? std::nullopt : std::optional(RecorderError::tooShort)) << c.line;
        EXPECT_EQ(log.back(), c.line);
    }
}

// Half a second of nothing but zeros gets an error of its own, and the engine that delivered it is
// let go so that the next start does not reuse it. A single non-zero sample is enough to count as
// sound.
TEST_F(DictationRecorderTest, AllZeroAudioIsDigitalSilenceAndDropsTheKeptEngine) {
    chosen = 7;
    auto engine = startCapturing();
    EXPECT_TRUE(recorder->hasKeptEngine());
    feed(engine, std::vector<std::int16_t>(8000, 0));
    const auto result = recorder->stop();
    EXPECT_EQ(result.error, RecorderError::digitalSilence);
    EXPECT_EQ(log.back(), "capture: stop with 8000 all-zero samples -> digital silence (no file)");
    EXPECT_FALSE(recorder->hasKeptEngine());

    startCapturing();
    EXPECT_EQ(factory.made.size(), 2u);  // a fresh engine
    std::vector<std::int16_t> oneSample(8000, 0);
    oneSample[4000] = 1;
    feed(factory.made.back(), oneSample);
    EXPECT_EQ(recorder->stop().wav.size(), 16044u);
}

// stop halts the engine but holds on to it for the chosen device, so the next start with that
// device runs the same object again.
TEST_F(DictationRecorderTest, KeptEngineIsRestartedForTheSameChosenDevice) {
    chosen = 7;
    auto engine = startCapturing();
    EXPECT_EQ(engine->routedTo, 7u);
    feed(engine, loud(8000));
    recorder->stop();
    EXPECT_FALSE(engine->running);
    auto again = startCapturing();
    EXPECT_EQ(again, engine);
    EXPECT_EQ(factory.made.size(), 1u);
    EXPECT_TRUE(engine->running);

    // A different device needs a new engine.
    recorder->stop();
    chosen = 8;
    startCapturing();
    EXPECT_EQ(factory.made.size(), 2u);
}

TEST_F(DictationRecorderTest, StopWhileIdleAndCancelLeaveNothing) {
    EXPECT_TRUE(recorder->stop().wav.empty());
    EXPECT_FALSE(recorder->stop().error);
    auto engine = startCapturing();
    feed(engine, loud(16000));
    recorder->cancel();
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(engine->running);
    EXPECT_TRUE(recorder->stop().wav.empty());
}

// Two starts wait in the queue, the chosen device's at index 0 and the system default's at index
// 1, and the first to deliver wins. The loser is torn down by a later job, so until that runs it
// can still send buffers.
TEST_F(DictationRecorderTest, SlowChosenDeviceLosesTheRaceAndItsBuffersNeverReachTheRecording) {
    chosen = 7;
    deadlines[7] = 1.5;
    start();
    main.advance(runtime::Seconds(1.5));
    EXPECT_EQ(log.back(), "capture: the chosen microphone has not started yet; starting the system default beside it");
    ASSERT_EQ(queue->pending.size(), 2u);
    queue->run(1);  // the system default delivers first
    main.runUntilIdle();
    EXPECT_EQ(began, 1);
    EXPECT_EQ(tooSlow, std::vector<AudioDeviceID>{7});
    EXPECT_EQ(log.back().rfind("capture: recording started", 0), 0u);
    EXPECT_EQ(log[log.size() - 2], "capture: input device 7 was too slow to start, recording on the system default");

    // An engine is made when its job runs, not when it is queued, so the fallback comes first in
    // made although its job was second.
    auto fallback = factory.made[0];
    queue->run(0);  // the chosen device finally starts: too late
    auto primary = factory.made[1];
    EXPECT_EQ(primary->routedTo, 7u);
    EXPECT_FALSE(fallback->routedTo);
    feed(primary, loud(4000));  // before its teardown runs: the closed gate keeps it out
    feed(fallback, loud(8000));
    queue->runAll();
    EXPECT_FALSE(primary->running);
    EXPECT_FALSE(primary->feed(loud(10)));
    EXPECT_EQ(recorder->sampleCount(), 8000u);
    EXPECT_EQ(recorder->stop().wav.size(), 16044u);
    EXPECT_FALSE(recorder->hasKeptEngine());  // a fallback's engine is never kept

    // Remembered as slow: 299 s later the start goes straight to the system default.
    main.advance(runtime::Seconds(299 - 1.5));
    startCapturing();
    EXPECT_EQ(factory.made.size(), 3u);
    EXPECT_FALSE(factory.made.back()->routedTo);
    // Going straight to the default sends the notice again and renews the memory of the slow
    // device, so the 300 s below count from this start.
    EXPECT_EQ(tooSlow, (std::vector<AudioDeviceID>{7, 7}));
    recorder->stop();

    // More than 300 s after the last refresh the device is tried again.
    main.advance(runtime::Seconds(300.5));
    start();
    queue->run(0);
    main.runUntilIdle();
    EXPECT_EQ(factory.made.back()->routedTo, 7u);
    EXPECT_EQ(tooSlow.size(), 2u);
}

// A failed start is reported apart from a slow one, through fallbacks and not tooSlow. The engine
// in use belongs to the system default, so it is not kept for device 7.
TEST_F(DictationRecorderTest, ChosenDeviceThatFailsFallsBackWithANotice) {
    chosen = 7;
    factory.script("chosen")->startResults = {kBusy};
    startCapturing();
    EXPECT_EQ(fallbacks, std::vector<AudioDeviceID>{7});
    EXPECT_TRUE(tooSlow.empty());
    EXPECT_EQ(log[log.size() - 2], "capture: input device 7 could not be started, recording on the system default");
    EXPECT_EQ(began, 1);
    EXPECT_FALSE(recorder->hasKeptEngine());
}

// Scripted engines are handed out in the order they were scripted: the first to the chosen device,
// the second to the fallback. Both fail, yet the pair gives a single report that names the chosen
// device.
TEST_F(DictationRecorderTest, NoMicrophoneAtAllReportsWhatCouldNotStart) {
    chosen = 7;
    factory.script("chosen")->startResults = {kBusy};
    factory.script("default")->startResults = {kBusy};
    startCapturing();
    EXPECT_FALSE(recorder->isRunning());
    ASSERT_EQ(startFailures.size(), 1u);
    EXPECT_EQ(startFailures[0],
              "Orvel couldn't start recording from \u201cDevice 7\u201d or from the system default microphone. Check "
              "that no other app is holding the microphone, then try again");

    // With no device chosen there is one attempt and no name to give, so one scripted failure is
    // enough and the text is the general one.
    chosen.reset();
    factory.script("default")->startResults = {kBusy};
    startCapturing();
    ASSERT_EQ(startFailures.size(), 2u);
    EXPECT_EQ(startFailures[1],
              "Orvel couldn't start the microphone. Check that no other app is holding it, then try again");
    EXPECT_EQ(CaptureCouldNotStart(std::nullopt, kBusy).logSummary(), "recording could not start (PulseAudio 16)");
    EXPECT_EQ(began, 0);
}

// Samples belong to the capture, not to the route: 8000 from before the switch and 8000 from after
// it end up in one file. A refused route returns false but leaves what was heard for stop to
// fetch.
TEST_F(DictationRecorderTest, SwitchMovesTheRunningCaptureAndKeepsItsSamples) {
    start();
    EXPECT_FALSE(recorder->switchInputDevice(9));  // still starting: no engine yet
    queue->runAll();
    main.runUntilIdle();
    auto engine = factory.made.back();
    feed(engine, loud(8000));
    EXPECT_TRUE(recorder->switchInputDevice(9));
    EXPECT_EQ(engine->routedTo, 9u);
    EXPECT_TRUE(engine->running);
    feed(engine, loud(8000));
    EXPECT_EQ(recorder->stop().wav.size(), 44u + 2 * 16000);

    auto refused = startCapturing();
    refused->acceptRoute = false;
    feed(refused, loud(8000));
    EXPECT_FALSE(recorder->switchInputDevice(9));
    EXPECT_TRUE(recorder->isRunning());  // stalled until the salvage stop
    EXPECT_EQ(recorder->stop().wav.size(), 16044u);
}

// 28,800,000 samples are 1800 s at 16000 a second. Arriving in one buffer they do not end the
// capture by themselves; the pass does. The audio then waits for stop although the engine is
// already off.
TEST_F(DictationRecorderTest, MaximumLengthEndsTheCaptureAtTheNextPass) {
    auto engine = startCapturing();
    feed(engine, loud(28'800'000));
    pass();
    ASSERT_EQ(autoEnds, (std::vector<CaptureAutoEnd>{{CaptureAutoEndReason::maxLength, 1800}}));
    EXPECT_EQ(log.back(), "capture: auto-ended reason=maxLength audio=1800s");
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(engine->running);
    EXPECT_EQ(recorder->stop().wav.size(), 44u + 2 * 28'800'000);
    EXPECT_TRUE(recorder->stop().wav.empty());  // handed out once
}

// Silence is measured in samples, not by the clock: 90 s are 1,440,000 of them. The first quiet
// buffer is one short, and the single sample after it completes them while the clock has moved
// only a second or two. With the second of speech before it the audio is 91 s long.
TEST_F(DictationRecorderTest, IdleRuleEndsNinetySecondsAfterTheLastSpeechUnlessTheKeyIsHeld) {
    auto engine = startCapturing();
    feed(engine, loud(16000));
    feed(engine, quiet(1'439'999));
    pass();
    EXPECT_TRUE(autoEnds.empty());
    feed(engine, quiet(1));
    pass();
    ASSERT_EQ(autoEnds, (std::vector<CaptureAutoEnd>{{CaptureAutoEndReason::idle, 91}}));
    EXPECT_EQ(log.back(), "capture: auto-ended reason=idle audio=91s");

    installWitness();
    key = std::optional<bool>(true);
    engine = startCapturing();
    feed(engine, quiet(1'600'000));  // 100 s of silence while the key is held
    pass();
    EXPECT_EQ(autoEnds.size(), 1u);
    EXPECT_TRUE(recorder->isRunning());
}

// Only an unbroken row of ups counts. After down, up, down, up, up the count stands at two and the
// capture goes on; one more up makes three and ends it.
TEST_F(DictationRecorderTest, KeySeenUpOnThreePassesInARowEndsTheCapture) {
    installWitness();
    auto engine = startCapturing();
    const auto answer = [&](std::optional<bool> state) {
        key = state;
        feed(engine, quiet(160));
        pass();
    };
    answer(true);
    answer(false);
    answer(true);  // the count restarts at each down
    answer(false);
    answer(false);
    EXPECT_TRUE(autoEnds.empty());
    answer(false);
    ASSERT_EQ(autoEnds.size(), 1u);
    EXPECT_EQ(autoEnds[0].reason, CaptureAutoEndReason::keyRelease);
}

// Until the witness has reported the key down in this capture, its ups prove nothing: five are
// passed over and the idle rule has to do the ending. An answer of cannot tell after a down shuts
// the witness out, so the four ups that follow do not count either.
TEST_F(DictationRecorderTest, KeyWitnessIsIgnoredUntilSeenDownAndAfterItFallsSilent) {
    installWitness();
    auto engine = startCapturing();
    key = std::optional<bool>(false);  // up from the start, never seen down
    for (int i = 0; i < 5; ++i) {
        feed(engine, quiet(160));
        pass();
    }
    EXPECT_TRUE(autoEnds.empty());
    // No speech was heard at all, so the 90 s of silence run from the start of the capture.
    feed(engine, quiet(1'440'000));
    pass();
    ASSERT_EQ(autoEnds.size(), 1u);
    EXPECT_EQ(autoEnds[0].reason, CaptureAutoEndReason::idle);

    engine = startCapturing();
    key = std::optional<bool>(true);
    feed(engine, quiet(160));
    pass();
    key = std::optional<bool>();  // cannot tell: suspended for the rest of the capture
    feed(engine, quiet(160));
    pass();
    key = std::optional<bool>(false);
    for (int i = 0; i < 4; ++i) {
        feed(engine, quiet(160));
        pass();
    }
    EXPECT_TRUE(recorder->liveness().keyWitnessSuspended);
    EXPECT_EQ(autoEnds.size(), 1u);
}

// A route that dies mid-dictation ends the capture with what was heard kept for the dictation;
// one that dies before half a second of audio drops the nothing it had.
TEST_F(DictationRecorderTest, ThirtySecondsWithoutSamplesEndTheCaptureKeepingWhatWasHeard) {
    auto engine = startCapturing();
    feed(engine, loud(20 * 16000));
    main.advance(runtime::Seconds(30));
    EXPECT_TRUE(recorder->isRunning());  // growth was seen at the first pass, 29 s ago
    main.advance(runtime::Seconds(1));
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_FALSE(engine->running);
    // With enough audio for a file the end goes through onAutoFinish alone. The second capture,
    // one sample short of half a second, goes through onRouteDead instead.
    EXPECT_EQ(routeDead, 0);
    ASSERT_EQ(autoEnds, (std::vector<CaptureAutoEnd>{{CaptureAutoEndReason::routeDead, 20}}));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "capture: no samples for 30s \u2014 capture route dead, aborting (ticket 196)");
    EXPECT_EQ(log.back(), "capture: auto-ended reason=routeDead audio=20s");
    const auto result = recorder->stop();
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.wav.size(), 44u + 20u * 16000u * 2u);

    engine = startCapturing();
    feed(engine, loud(7999));
    main.advance(runtime::Seconds(31));
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_EQ(routeDead, 1);
    EXPECT_EQ(autoEnds.size(), 1u);
    EXPECT_EQ(log.back(), "capture: no samples for 30s \u2014 capture route dead, aborting (ticket 196)");
    EXPECT_TRUE(recorder->stop().wav.empty());
}

// No pass has seen a sample, so the 30 s run from the press and are full at 30 s, not at 31 as
// when audio arrived before the first pass.
TEST_F(DictationRecorderTest, ASlowStartCountsItsDeadRouteFromThePress) {
    start();
    main.advance(runtime::Seconds(29));
    EXPECT_TRUE(recorder->isRunning());
    main.advance(runtime::Seconds(1));
    EXPECT_FALSE(recorder->isRunning());
    EXPECT_EQ(routeDead, 1);
    queue->runAll();  // the start finishes after all: torn down, nothing reported
    main.runUntilIdle();
    EXPECT_EQ(began, 0);
    // Tearing down the late engine is a job on the queue too, so the queue is run once more after
    // main.
    queue->runAll();
    EXPECT_FALSE(factory.made.back()->running);
}

// Ending by itself does not lift the half-second minimum: the key release ends the capture with
// 7999 samples, and stop still reports tooShort in place of a file.
TEST_F(DictationRecorderTest, SelfEndedShortCaptureIsTooShortAtStop) {
    auto engine = startCapturing();
    feed(engine, loud(7999));
    installWitness();
    key = std::optional<bool>(true);
    pass();
    for (int i = 0; i < 3; ++i) {
        key = std::optional<bool>(false);
        // The buffer is empty, so the total stays at 7999 and does not reach 8000.
        feed(engine, quiet(0));
        pass();
    }
    ASSERT_EQ(autoEnds.size(), 1u);
    const auto result = recorder->stop();
    EXPECT_EQ(result.error, RecorderError::tooShort);
}

TEST(DictationRecorderErrorTest, UserFacingTexts) {
    runtime::InMemorySettingsStore defaults;
    EXPECT_EQ(describe(RecorderError::tooShort, defaults),
              "Hold Right Alt while you speak and release when done \u2014 that hold was under half a second");
    defaults.set("primaryRecordingShortcut", "rightShift");
    EXPECT_EQ(describe(RecorderError::tooShort, defaults).substr(0, 16), "Hold Right Shift");
    // The stored name is matched by case: rightshift is not recognised, so the text falls back to
    // Right Alt.
    defaults.set("primaryRecordingShortcut", "rightshift");
    EXPECT_EQ(describe(RecorderError::tooShort, defaults).substr(0, 14), "Hold Right Alt");
    // A format failure is a fault of the program, never reported as a missing permission.
    EXPECT_NE(describe(RecorderError::formatUnavailable, defaults), describe(RecorderError::micDenied, defaults));
    EXPECT_EQ(describe(RecorderError::micDenied, defaults),
              "No microphone — connect one or choose an input in the sound settings, then try again");
    EXPECT_TRUE(MicrophonePermission::isGranted());
}

// The short-press notice names the key as the key picker does, in the interface language.
TEST(DictationRecorderErrorTest, TooShortNamesTheKeyInTheInterfaceLanguage) {
    const testsupport::InterfaceLanguageScope interfaceLanguage;
    runtime::InMemorySettingsStore defaults;
    defaults.set("primaryRecordingShortcut", "rightControl");
    ASSERT_TRUE(text::InterfaceText::use("de")) << "the build's German catalog";
    const std::string german = describe(RecorderError::tooShort, defaults);
    // German puts the side after the key. Looking for that name and for the absence of Right shows
    // that the key name was translated along with the sentence around it.
    EXPECT_NE(german.find("Strg rechts"), std::string::npos) << german;
    EXPECT_EQ(german.find("Right"), std::string::npos) << german;
    ASSERT_TRUE(text::InterfaceText::use("zh-Hans"));
    EXPECT_NE(describe(RecorderError::tooShort, defaults).find("\u53f3 Ctrl"), std::string::npos);
}

}  // namespace
}  // namespace orvel::audio
