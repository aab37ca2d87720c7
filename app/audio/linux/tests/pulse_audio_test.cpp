// The system layer against a real PulseAudio server (scripts/test-desktop starts one with a null sink
// "null", whose monitor is a source, and a pipe microphone "mic" fed from ORVEL_TEST_MIC_FIFO).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "app/audio/dictation_recorder.h"
#include "app/audio/dictation_sound.h"
#include "app/audio/linux/system_audio.h"
#include "app/audio/linux/pulse_audio_input_hardware.h"
#include "app/audio/linux/pulse_capture_engine.h"
#include "app/audio/linux/pulse_connection.h"
#include "app/audio/shell_audio_input.h"
#include "app/audio/wav_file.h"
#include "orvel_build_paths.h"

// POSIX leaves this declaration to the program. spawn() passes the environment on unchanged, while
// OwnSoundServer::start() copies it with some variables left out.
extern char** environ;

namespace orvel::audio {
namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// before anything that needs the server.
#define REQUIRE_DESKTOP()                                                        \
    if (std::getenv("ORVEL_TEST_DESKTOP") == nullptr) {                          \
        GTEST_SKIP() << "needs a sound server: run inside scripts/test-desktop"; \
    }

namespace fs = std::filesystem;

// The folder carries the process id, so test processes running side by side never write to each
// other's files. It is created on each call, which lets a test remove the whole folder and a later
// one in the same process still use it.
fs::path scratch(const std::string& name) {
    const auto folder = fs::temp_directory_path() / ("orvel-audio-test-" + std::to_string(getpid()));
    fs::create_directories(folder);
    return folder / name;
}

// The pointers in argv lead into `args`, which outlives the call. Gives -1 when the program could
// not be started; otherwise the caller owns the child and has to reap it with waitFor().
pid_t spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Blocks until the child ends and reaps it. A child ended by a signal gives -1, the same as a
// failed wait, so only a normal exit with code 0 can pass for success.
int waitFor(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty, so callers check the size before they look at the
// bytes.
std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the little-endian byte pairs after the header: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF
// becomes 65535, which the cast turns into -1. An odd last byte is dropped, and data shorter than
// the header gives no samples.
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& wav) {
    std::vector<std::int16_t> out;
    for (std::size_t i = WAVFile::kHeaderBytes; i + 1 < wav.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8)));
    }
    return out;
}

// A server module loaded for one test, so tests running side by side never share a sink or a source.
class PulseModule {
public:
    explicit PulseModule(const std::string& arguments) {
        // pactl prints the index of the loaded module on its standard output. When loading fails
        // nothing is printed there, fgets finds no line, and `index_` stays empty, which is what
        // loaded() reports.
        if (FILE* pipe = popen(("pactl load-module " + arguments).c_str(), "r")) {
            char line[64] = {};
            // Cuts the newline off the end, since the index goes into the unload command as it
            // stands.
            if (fgets(line, sizeof line, pipe)) index_ = std::string(line).substr(0, std::strlen(line) - 1);
            pclose(pipe);
        }
    }
    // Unloading here also covers a test that a failed ASSERT leaves early, so its sink or source
    // does not stay on the shared server.
    ~PulseModule() {
        if (!index_.empty()) std::system(("pactl unload-module " + index_).c_str());
    }
    bool loaded() const { return !index_.empty(); }

private:
    std::string index_;
};

// The process id keeps the names of parallel test processes apart; within one process each test
// has to bring a stem of its own.
std::string uniqueName(const std::string& stem) { return stem + "_" + std::to_string(getpid()); }

// Power of one frequency in 16 kHz samples (Goertzel).
double powerAt(const std::vector<std::int16_t>& samples, double hz) {
    // The factor depends only on the frequency as a share of the sample rate: for 880 Hz it is
    // 2·cos(2π·0.055), about 1.882.
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / 16000.0);
    double s1 = 0, s2 = 0;
    for (std::int16_t x : samples) {
        const double s = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The result grows with both loudness and length, so it means something only next to another
    // frequency measured over the same samples.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

TEST(PulseAudioTest, RecordCommandCapturesTheToneThatPlaysIntoTheSink) {
    REQUIRE_DESKTOP();
    ASSERT_TRUE(fs::exists(ORVEL_RECORD_TOOL)) << "build the orvel-record target";
    // Five seconds of tone for a two-second recording, so the tone is still playing when the
    // recorder, started after the player, takes its last sample.
    std::vector<std::int16_t> tone(16000 * 5);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 880 * double(i) / 16000.0));
    }
    const auto toneFile = scratch("tone.wav");
    const auto recorded = scratch("recorded.wav");
    {
        // The stream is a temporary that closes at the end of its statement, so the whole file is
        // written before paplay opens it.
        const auto bytes = *WAVFile::encode(tone, 16000);
        std::ofstream(toneFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    const std::string sink = uniqueName("orvel_tone");
    PulseModule module("module-null-sink sink_name=" + sink);
    ASSERT_TRUE(module.loaded());
    const pid_t player = spawn({"paplay", "--device=" + sink, toneFile.string()});
    ASSERT_GT(player, 0);
    // A sink's monitor source carries what is played into that sink, so the recorder hears the
    // tone without a microphone.
    const pid_t record =
        spawn({ORVEL_RECORD_TOOL, "--source", sink + ".monitor", "--seconds", "2", "--out", recorded.string()});
    ASSERT_GT(record, 0);
    // Waits for the recorder before the player is stopped; the other way round, the end of the
    // recording could be silence.
    EXPECT_EQ(waitFor(record), 0);
    kill(player, SIGTERM);  // the rest of the tone is not needed
    // Reaps the player. Until this call its process id stays reserved even if it has already
    // exited, so the kill above cannot hit an unrelated process.
    waitFor(player);

    const auto wav = readFile(recorded);
    // Two seconds at 16000 samples of 2 bytes are 64000 bytes after the header. It is an ASSERT
    // because the header comparison below reads from `wav` without checking its length.
    ASSERT_EQ(wav.size(), WAVFile::kHeaderBytes + 2 * 32000);  // exactly two seconds
    // Encodes silence of the same length, 32000 samples, because the header depends on the sample
    // count and the rate and not on the sound; only the first 44 bytes are compared.
    const auto header = *WAVFile::encode(std::vector<std::int16_t>((wav.size() - 44) / 2), 16000);
    EXPECT_TRUE(std::equal(header.begin(), header.begin() + 44, wav.begin())) << "canonical 16 kHz mono header";

    const auto samples = samplesOf(wav);
    const double signal = powerAt(samples, 880);
    // The other frequencies are half, one and a half times and twice the tone, and one unrelated
    // to it. Each fits a whole number of cycles into two seconds, so a clean 880 Hz tone adds
    // almost nothing to them, and distortion or a wrong rate would show. A factor of 100 in power
    // is 20 dB.
    for (double other : {440.0, 1320.0, 1760.0, 3000.0}) {
        EXPECT_GT(signal, 100 * powerAt(samples, other)) << other << " Hz";
    }
    fs::remove_all(toneFile.parent_path());
}

TEST(PulseAudioTest, RecorderReceivesTheChosenMicrophonesSamplesUnchanged) {
    REQUIRE_DESKTOP();
    const std::string name = uniqueName("orvel_mic");
    const auto fifo = scratch(name + ".fifo");
    // The source is set to 16 kHz mono, the rate and channel count of the recording, so no
    // resampling stands between the written samples and the compared ones.
    PulseModule module("module-pipe-source source_name=" + name + " file=" + fifo.string() +
                       " format=s16le rate=16000 channels=1");
    ASSERT_TRUE(module.loaded());
    runtime::MainLoop main;
    auto hardware = PulseAudioInputHardware::system(main);
    // A source's name on the server serves as the device's UID, which is how the test finds the
    // source it has just loaded.
    const auto chosen = hardware->deviceWithUID(name);
    ASSERT_TRUE(chosen);
    RecorderProviders providers;
    providers.inputDeviceProvider = [chosen] { return chosen; };
    providers.systemDefaultDeviceProvider = [hardware] { return hardware->defaultInputDeviceID(); };
    providers.engineFactory = [] { return PulseCaptureEngine::system(); };
    std::vector<std::string> lines;
    auto recorder =
        DictationRecorder::create(main, providers, {}, [&](const std::string& line) { lines.push_back(line); });

    // A second of pseudo-random speech-level samples, written once the microphone is live.
    std::vector<std::int16_t> spoken(16000);
    // A fixed seed gives the same samples on each run, and their irregular sequence makes a lost,
    // doubled or shifted sample show up as a large difference.
    std::uint32_t state = 12345;
    for (auto& s : spoken) {
        state = state * 1664525u + 1013904223u;
        // The top 16 bits, shifted to be signed and divided by 4, give values from -8192 to 8191.
        // The first state is 87628868, whose top bits are 1337; less 32768 that is -31431, and the
        // sample is -7857.
        s = static_cast<std::int16_t>(int(state >> 16) - 32768) / 4;
    }
    std::thread writer;
    std::size_t received = 0;
    AudioRecording::StopResult result;
    recorder->onCaptureBegan = [&] {
        // Writes on a thread of its own, because opening a FIFO or writing to it can block, and
        // that must not hold up the callback's caller.
        writer = std::thread([&] {
            std::ofstream(fifo, std::ios::binary)
                .write(reinterpret_cast<const char*>(spoken.data()), spoken.size() * sizeof(std::int16_t));
        });
    };
    recorder->onAudioChunk = [&](const std::vector<std::uint8_t>& chunk) {
        // A chunk is bytes of 16-bit mono audio, so half its size is the number of samples.
        received += chunk.size() / 2;
        if (received >= spoken.size()) {
            // Stopping is posted rather than done here, so that the recorder is not stopped from
            // inside its own chunk callback.
            main.post([&] {
                result = recorder->stop();
                main.quit();
            });
        }
    };
    recorder->onStartFailure = [&](const CaptureCouldNotStart& error) {
        ADD_FAILURE() << error.description();
        main.quit();
    };
    // Without this limit a microphone that stays silent would leave run() waiting forever; now the
    // test fails and goes on to its end.
    main.postAfter(runtime::Seconds(20), [&] {
        ADD_FAILURE() << "no audio from the microphone";
        main.quit();
    });
    // start() gives back an error, or nothing when it went well. The ASSERT leaves only this
    // lambda, so after a failure here the loop runs on until the time limit quits it.
    main.post([&] { ASSERT_FALSE(recorder->start()); });
    main.run();
    // The thread exists only if the capture began, hence the check. Destroying a std::thread that
    // is still joinable would end the whole test program.
    if (writer.joinable()) writer.join();

    ASSERT_FALSE(result.error);
    const auto samples = samplesOf(result.wav);
    // More samples than were written are allowed, since the last chunk may run past them; fewer
    // would put the loop below out of range.
    ASSERT_GE(samples.size(), spoken.size());
    // Float on the wire and back to 16-bit: every sample within one step of what was spoken.
    int worst = 0;
    // Compares from the very first sample, so silence put in front or a dropped beginning fails as
    // well as a changed value.
    for (std::size_t i = 0; i < spoken.size(); ++i) worst = std::max(worst, std::abs(samples[i] - spoken[i]));
    EXPECT_LE(worst, 1);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "capture: start requested");
    // Searching backwards from position 0 can match only at the start, so this checks a prefix and
    // leaves the rest of the line open.
    EXPECT_EQ(lines[1].rfind("capture: recording started (device 16000 Hz \u2192 16000 Hz, ", 0), 0u);
}

TEST(PulseAudioTest, DeviceListHidesMonitorsAndFollowsChanges) {
    REQUIRE_DESKTOP();
    runtime::ManualExecutor main;
    runtime::InMemorySettingsStore defaults;
    runtime::NotificationCenter center;
    auto hardware = PulseAudioInputHardware::system(main);
    // One hardware object fills three of the manager's roles, so the list, the default device and
    // the news of changes all come from the same server.
    auto manager = ShellAudioInput::makeManager(defaults, hardware, hardware, hardware, center, main);
    // This executor does its work only when driven, so what the manager posted while it was made
    // has to run before the list is read.
    main.runUntilIdle();
    std::vector<std::string> uids;
    for (const auto& device : manager->availableDevices()) uids.push_back(device.uid);
    EXPECT_NE(std::find(uids.begin(), uids.end(), "mic"), uids.end());
    for (const auto& uid : uids) EXPECT_FALSE(uid.ends_with(".monitor")) << uid;
    ASSERT_TRUE(manager->getSystemDefaultDevice());
    EXPECT_EQ(hardware->uid(*manager->getSystemDefaultDevice()), "mic");

    // A microphone that appears is listed once the server's news reaches the main executor.
    const std::string name = uniqueName("orvel_new_mic");
    PulseModule module("module-null-source source_name=" + name);
    ASSERT_TRUE(module.loaded());
    bool listed = false;
    // Up to 250 rounds of 20 ms, about five seconds. Each round has to drive the executor, because
    // the sleep alone lets the server's news arrive but does not deliver it to the manager.
    for (int i = 0; i < 250 && !listed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waiting for the server, not a rule
        main.runUntilIdle();
        for (const auto& device : manager->availableDevices()) listed = listed || device.uid == name;
    }
    EXPECT_TRUE(listed);
}

TEST(PulseAudioTest, OutputMuteReadsTheDefaultSinkAndTogglesASink) {
    REQUIRE_DESKTOP();
    auto hardware = PulseOutputMuteHardware::system();
    EXPECT_TRUE(hardware->defaultOutputDeviceID());
    const std::string sink = uniqueName("orvel_mute");
    PulseModule module("module-null-sink sink_name=" + sink);
    ASSERT_TRUE(module.loaded());
    // Muting the shared default sink would silence other tests: this test mutes a sink of its own.
    std::optional<AudioDeviceID> id;
    if (FILE* pipe = popen("pactl list short sinks", "r")) {
        char line[512];
        while (fgets(line, sizeof line, pipe)) {
            // Each line of the short list begins with the sink's index, and atoi stops at the tab
            // after it. pulseDeviceID turns that server index into the id the hardware interface
            // uses.
            if (std::strstr(line, sink.c_str())) id = pulseDeviceID(static_cast<std::uint32_t>(std::atoi(line)));
        }
        pclose(pipe);
    }
    ASSERT_TRUE(id);
    // The name is what a crash repair finds the sink by in a later server session.
    EXPECT_EQ(hardware->persistentName(*id), sink);
    // The way back from the name has to end at the same id, and the next check makes sure that a
    // name no sink has finds nothing instead of some other sink.
    EXPECT_EQ(hardware->deviceNamed(sink), id);
    EXPECT_FALSE(hardware->deviceNamed(sink + "_gone"));
    EXPECT_EQ(hardware->isMuted(*id), false);
    // Both directions are read back through isMuted, so a setMuted that answers true without
    // changing the sink fails the test.
    EXPECT_TRUE(hardware->setMuted(*id, true));
    EXPECT_EQ(hardware->isMuted(*id), true);
    EXPECT_TRUE(hardware->setMuted(*id, false));
    EXPECT_EQ(hardware->isMuted(*id), false);
    EXPECT_FALSE(hardware->isMuted(999999));
}

TEST(PulseAudioTest, ShippedCuePlaysThroughTheServer) {
    REQUIRE_DESKTOP();
    const auto player = SystemAudio::makeSoundPlayer();
    EXPECT_TRUE(player->play(DictationSound::tink));
    EXPECT_TRUE(player->play(DictationSound::glass));
    // With no sound to play the answer is false, the same as for a playback that a stalled server
    // refuses, so the result alone does not tell the two apart.
    EXPECT_FALSE(player->play(DictationSound::none));
}

}  // namespace
}  // namespace orvel::audio

namespace orvel::audio {
namespace {

TEST(PulseAudioTest, SystemAudioStartsTheDefaultMicrophone) {
    REQUIRE_DESKTOP();
    // Opened as the application opens its audio at launch, over a loop and a center of this test's own.
    const auto main = std::make_shared<runtime::MainLoop>();
    const SystemAudio systemAudio = SystemAudio::open(*main, std::make_shared<runtime::InMemorySettingsStore>(),
                                                      std::make_shared<runtime::NotificationCenter>());
    const auto manager = systemAudio.manager;
    // Asked in the turn the manager was made, before its first list is published, as a launch does.
    EXPECT_TRUE(systemAudio.hasMicrophone()());
    std::vector<std::string> lines;
    auto recorder = DictationRecorder::create(*main, SystemAudio::recorderProviders(manager), {},
                                              [&](const std::string& line) { lines.push_back(line); });
    bool began = false;
    recorder->onCaptureBegan = [&] {
        began = true;
        // The test needs to know only that the capture began, so the recording is dropped instead
        // of being stopped for its audio.
        recorder->cancel();
        main->quit();
    };
    recorder->onStartFailure = [&](const CaptureCouldNotStart& error) {
        ADD_FAILURE() << error.description();
        main->quit();
    };
    // Running out of time only quits the loop; the failure is then reported by the check on
    // `began`.
    const runtime::TaskHandle limit = main->postAfter(runtime::Seconds(20), [&] { main->quit(); });
    main->post([&] { ASSERT_FALSE(recorder->start()); });
    main->run();
    limit.cancel();
    EXPECT_TRUE(began);
    // The settings store starts empty, so no microphone was chosen and the manager follows the
    // system's default.
    EXPECT_EQ(manager->inputMode(), AudioInputMode::systemDefault);
    ASSERT_GE(lines.size(), 2u);
    // The default source "mic" records 16 kHz itself.
    EXPECT_EQ(lines[1].rfind("capture: recording started (device 16000 Hz", 0), 0u);
}

}  // namespace
}  // namespace orvel::audio

namespace orvel::audio {
namespace {

// Repeatable noise from -8192 to 8191, different for each seed, so that samples from two
// microphones can be told apart. Seed 1 begins with -4318, seed 2 with -4311, and the sequences
// part from there.
std::vector<std::int16_t> pattern(std::uint32_t seed, std::size_t count) {
    std::vector<std::int16_t> out(count);
    for (auto& s : out) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<std::int16_t>((int(seed >> 16) - 32768) / 4);
    }
    return out;
}

// Opening a FIFO for writing waits until something has it open for reading, so the pipe source
// over `fifo` has to be loaded before this is called.
void writeTo(const fs::path& fifo, const std::vector<std::int16_t>& samples) {
    std::ofstream(fifo, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(std::int16_t));
}

TEST(PulseAudioTest, RunningCaptureMovesToAnotherMicrophoneWhenItsOwnGoesAway) {
    REQUIRE_DESKTOP();
    const std::string first = uniqueName("orvel_first_mic");
    const std::string second = uniqueName("orvel_second_mic");
    const auto firstFifo = scratch(first + ".fifo");
    const auto secondFifo = scratch(second + ".fifo");
    // Held by pointer so that the test can unload this source in the middle of the capture; the
    // second one stays until the end.
    auto firstModule =
        std::make_unique<PulseModule>("module-pipe-source source_name=" + first + " file=" + firstFifo.string() +
                                      " format=s16le rate=16000 channels=1");
    PulseModule secondModule("module-pipe-source source_name=" + second + " file=" + secondFifo.string() +
                             " format=s16le rate=16000 channels=1");
    ASSERT_TRUE(firstModule->loaded() && secondModule.loaded());

    runtime::MainLoop main;
    auto hardware = PulseAudioInputHardware::system(main);
    const auto firstID = hardware->deviceWithUID(first);
    const auto secondID = hardware->deviceWithUID(second);
    ASSERT_TRUE(firstID && secondID);
    RecorderProviders providers;
    providers.inputDeviceProvider = [firstID] { return firstID; };
    providers.systemDefaultDeviceProvider = [hardware] { return hardware->defaultInputDeviceID(); };
    providers.engineFactory = [] { return PulseCaptureEngine::system(); };
    auto recorder = DictationRecorder::create(main, providers);

    const auto before = pattern(1, 8000);
    const auto after = pattern(2, 8000);
    std::size_t received = 0;
    bool switched = false;
    bool moved = false;
    AudioRecording::StopResult result;
    // Writes on the callback's own thread. The 8000 samples are 16000 bytes, which fit into the 64
    // KiB that a Linux pipe holds by default.
    recorder->onCaptureBegan = [&] { writeTo(firstFifo, before); };
    recorder->onAudioChunk = [&](const std::vector<std::uint8_t>& chunk) {
        received += chunk.size() / 2;
        // `switched` lets the move happen once, although later chunks meet the first condition
        // too. With 8000 samples on each side, the move comes at 8000 received and the end at
        // 16000.
        if (received >= before.size() && !switched) {
            switched = true;
            main.post([&] {
                // The order matters: the source goes first, so that the recorder has to leave a
                // device that no longer exists, and the second part is written only after the
                // move, when the capture is there to receive it.
                firstModule.reset();  // the microphone is unplugged
                moved = recorder->switchInputDevice(*secondID);
                writeTo(secondFifo, after);
            });
        } else if (received >= before.size() + after.size()) {
            main.post([&] {
                // Several chunks can pass the mark before the first posted stop runs. The check
                // keeps a later one from stopping again and replacing the result.
                if (recorder->isRunning()) result = recorder->stop();
                main.quit();
            });
        }
    };
    main.postAfter(runtime::Seconds(20), [&] {
        ADD_FAILURE() << "the capture did not finish";
        main.quit();
    });
    main.post([&] { ASSERT_FALSE(recorder->start()); });
    main.run();

    EXPECT_TRUE(moved);
    ASSERT_FALSE(result.error);
    const auto samples = samplesOf(result.wav);
    // Exactly 16000 samples: nothing is lost at the move, and no silence is put in to fill the
    // gap.
    ASSERT_EQ(samples.size(), before.size() + after.size());
    int worst = 0;
    for (std::size_t i = 0; i < before.size(); ++i) worst = std::max(worst, std::abs(samples[i] - before[i]));
    for (std::size_t i = 0; i < after.size(); ++i) {
        // The second part follows the first without a break, so after[0] is compared with
        // samples[8000].
        worst = std::max(worst, std::abs(samples[before.size() + i] - after[i]));
    }
    EXPECT_LE(worst, 1) << "what was said on both microphones is kept, in order";
}

}  // namespace
}  // namespace orvel::audio

namespace orvel::audio {
namespace {

// A sound server of the test's own, so that it can be stopped and restarted for real without
// touching the desktop's, which other tests use.
class OwnSoundServer {
public:
    // The outcome of start() is not kept here, so a test asks running() before it goes on.
    explicit OwnSoundServer(std::vector<std::string> modules) : folder_(scratch(uniqueName("server"))) {
        fs::create_directories(folder_);
        start(std::move(modules));
    }
    // The server ends before its folder goes, because its socket, its log and its home directory
    // are in there.
    ~OwnSoundServer() {
        end();
        fs::remove_all(folder_);
    }
    // A copy would hold the same process id and folder, and both objects would end the server and
    // delete its files.
    OwnSoundServer(const OwnSoundServer&) = delete;
    OwnSoundServer& operator=(const OwnSoundServer&) = delete;

    // The socket's path stays the same from one start to the next, so a PulseConnection made for
    // the first server also reaches the restarted one.
    std::string address() const { return "unix:" + (folder_ / "pulse.sock").string(); }
    // Tells of the process, not of its answers: it holds from a successful spawn until end(), also
    // while the server is paused.
    bool running() const { return pid_ > 0; }

    // Starts the server with the null sink "speaker" and `modules`; true once it answers.
    bool start(std::vector<std::string> modules) {
        // With -n no default script is loaded, so the server has only the modules named here.
        // Staying in the foreground keeps it this process's child, so the signals reach the server
        // itself, and an idle time of -1 keeps it from exiting when no client is connected.
        std::vector<std::string> args = {
            "pulseaudio",
            "-n",
            "--daemonize=no",
            "--exit-idle-time=-1",
            "--use-pid-file=no",
            "--disable-shm=yes",
            "-L",
            "module-native-protocol-unix auth-anonymous=1 socket=" + (folder_ / "pulse.sock").string(),
            "-L",
            "module-null-sink sink_name=speaker"};
        for (auto& module : modules) {
            args.push_back("-L");
            args.push_back(std::move(module));
        }
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view line(*entry);
            // Leaves out what would tie the server to the desktop's session: its display, message
            // bus, runtime folder, home and sound settings. The runtime folder and home are added
            // again below, pointing into this server's own folder.
            if (line.starts_with("DISPLAY=") || line.starts_with("DBUS_SESSION_BUS_ADDRESS=") ||
                line.starts_with("XDG_RUNTIME_DIR=") || line.starts_with("HOME=") || line.starts_with("PULSE_")) {
                continue;
            }
            env.emplace_back(line);
        }
        env.push_back("XDG_RUNTIME_DIR=" + folder_.string());
        env.push_back("HOME=" + folder_.string());
        // These pointers lead into `args` and `env`, so neither list may change between here and
        // the spawn.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = (folder_ / "server.log").string();
        // The actions run in the order they are added: standard output is opened on the log first,
        // then standard error is made a copy of it.
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return false;
        // Kept before the server has answered, so that end() can also stop one that never does.
        pid_ = pid;
        // Asks up to 200 times with 50 ms in between, at least ten seconds, as the process exists
        // well before its socket accepts clients.
        for (int i = 0; i < 200; ++i) {
            if (pactl("info >/dev/null 2>&1")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // waiting for the server, not a rule
        }
        return false;
    }
    void end() {
        // Lets the destructor follow an explicit end() without harm, and a restart follow either.
        if (pid_ <= 0) return;
        // A stopped process acts on SIGTERM only once it is continued, so without this the wait
        // below would never return for a paused server.
        kill(pid_, SIGCONT);
        kill(pid_, SIGTERM);
        waitFor(pid_);
        pid_ = -1;
    }
    // A stopped server keeps its socket and its connections but answers nothing, which is a stall;
    // end() instead closes them. Only for a running server, as `pid_` goes to kill as it is.
    void pause() { kill(pid_, SIGSTOP); }
    void resume() { kill(pid_, SIGCONT); }

    // True only when pactl ran and exited with 0. It waits for pactl to finish, so the tests ask
    // nothing this way while the server is paused.
    bool pactl(const std::string& arguments) const {
        return std::system(("pactl --server=" + address() + " " + arguments).c_str()) == 0;
    }
    // The first line pactl prints (a loaded module's index), empty when it fails.
    std::string pactlLine(const std::string& arguments) const {
        std::string out;
        if (FILE* pipe = popen(("pactl --server=" + address() + " " + arguments).c_str(), "r")) {
            char line[512] = {};
            if (fgets(line, sizeof line, pipe)) out = line;
            pclose(pipe);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

private:
    fs::path folder_;
    pid_t pid_ = -1;
};

// Runs `main` until `done` holds, for at most ten seconds; whether it held.
bool runUntil(runtime::ManualExecutor& main, const std::function<bool()>& done) {
    for (int i = 0; i < 500; ++i) {
        main.runUntilIdle();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waiting for the server, not a rule
    }
    return false;
}

// Looks devices up by UID, because the ids come from the server's numbering and may differ after a
// restart.
bool lists(AudioDeviceManager& manager, const std::string& uid) {
    for (const auto& device : manager.availableDevices()) {
        if (device.uid == uid) return true;
    }
    return false;
}

TEST(SoundServerTest, AStoppedServerCostsOneBoundedWaitAndReadsAsNoMicrophone) {
    REQUIRE_DESKTOP();
    OwnSoundServer server({"module-null-source source_name=desk_mic"});
    ASSERT_TRUE(server.running());
    runtime::ManualExecutor main;
    // One connection is shared by the audio objects and the capture engine below, so a wait that
    // one of them has paid for spares the others theirs.
    const auto connection = std::make_shared<PulseConnection>(server.address());
    const SystemAudio audio = SystemAudio::open(main, std::make_shared<runtime::InMemorySettingsStore>(),
                                                std::make_shared<runtime::NotificationCenter>(), connection);
    // Turned on so that the refused mute further down comes from the stalled server and not from a
    // setting that is off.
    audio.outputMute->setSystemMuteEnabled(true);
    main.runUntilIdle();
    ASSERT_TRUE(audio.hasMicrophone()());

    server.pause();
    // What a press asks on the interface thread, one after another: whether there is a microphone
    // (no: the press shows the missing microphone's notice), the cue, the output's mute, the list.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(audio.hasMicrophone()());
    // The first query waits its bound (1 s, more on a busy machine, far from the sound server's own
    // minutes); every one after it fails at once.
    const auto waited = std::chrono::steady_clock::now();
    EXPECT_LT(waited - began, std::chrono::seconds(3));
    EXPECT_FALSE(audio.hasMicrophone()());
    EXPECT_FALSE(audio.soundPlayer->play(DictationSound::tink));
    EXPECT_FALSE(audio.outputMute->muteSystemAudio());
    EXPECT_FALSE(audio.manager->hardware().deviceIDs());
    // start() answers with an error when it fails, so true here means that the capture did not
    // start.
    EXPECT_TRUE(PulseCaptureEngine(connection).start()) << "a capture start fails instead of waiting";
    EXPECT_LT(std::chrono::steady_clock::now() - waited, std::chrono::seconds(1)) << "a second wait";

    // Once the server goes on, it is asked again and answers.
    server.resume();
    EXPECT_TRUE(runUntil(main, [&] { return audio.hasMicrophone()(); }));
    EXPECT_TRUE(audio.soundPlayer->play(DictationSound::tink));
}

TEST(SoundServerTest, AfterARestartTheListIsReadAgainAndAChosenMicrophonesLossIsSeen) {
    REQUIRE_DESKTOP();
    OwnSoundServer server({"module-null-source source_name=desk_mic"});
    ASSERT_TRUE(server.running());
    runtime::ManualExecutor main;
    auto settings = std::make_shared<runtime::InMemorySettingsStore>();
    auto center = std::make_shared<runtime::NotificationCenter>();
    const SystemAudio audio =
        SystemAudio::open(main, settings, center, std::make_shared<PulseConnection>(server.address()));
    const auto& manager = audio.manager;
    // Loaded after the manager was opened, so it can be listed only through the server's news of a
    // change.
    const std::string usbModule = server.pactlLine("load-module module-null-source source_name=usb_mic");
    ASSERT_FALSE(usbModule.empty());
    ASSERT_TRUE(runUntil(main, [&] { return lists(*manager, "usb_mic"); }));
    for (const auto& device : manager->availableDevices()) {
        if (device.uid == "usb_mic") manager->selectDeviceAndSwitchToCustomMode(device.id);
    }
    main.runUntilIdle();
    ASSERT_EQ(manager->hardware().uid(manager->getCurrentDevice()), "usb_mic");

    // An idle restart: the new server numbers its sources anew, and the microphone comes back on it.
    server.end();
    // late_mic is loaded ahead of desk_mic to shift the numbering: usb_mic was the third source,
    // after the speaker's monitor and desk_mic, and is now the fourth. An id remembered from the
    // first server would no longer lead to it.
    ASSERT_TRUE(server.start({"module-null-source source_name=late_mic", "module-null-source source_name=desk_mic"}));
    const std::string usbAgain = server.pactlLine("load-module module-null-source source_name=usb_mic");
    ASSERT_FALSE(usbAgain.empty());
    ASSERT_TRUE(runUntil(main, [&] {
        return lists(*manager, "late_mic") && lists(*manager, "usb_mic") &&
               manager->hardware().uid(manager->getCurrentDevice()) == "usb_mic";
    })) << "the restarted server's devices are listed and the chosen one is found again";

    // Unplugged: the loss is seen as it is on the first server.
    int changes = 0;
    // Observed only from here on, so that the changes announced during the restart do not count as
    // news of the unplugging.
    const auto token =
        center->addObserver(runtime::notifications::kAudioDeviceChanged, [&](const auto&, const auto&) { ++changes; });
    ASSERT_TRUE(server.pactl("unload-module " + usbAgain));
    EXPECT_TRUE(runUntil(main, [&] { return !lists(*manager, "usb_mic") && changes > 0; }));
    EXPECT_NE(manager->hardware().uid(manager->getCurrentDevice()), "usb_mic");
    // The observer refers to `changes`, a local that is destroyed before the center, so it must
    // not stay registered.
    center->removeObserver(token);
}

// The sound server stalls (stopped for real) while a dictation ends: the unmute is refused, the
// device stays owned and listed, and the output is unmuted once the server answers again, without a
// new dictation; one that comes meanwhile takes the mute for its own, not for the user's.
TEST(SoundServerTest, AnUnmuteTheStalledServerRefusedIsDoneWhenItAnswersAgain) {
    REQUIRE_DESKTOP();
    OwnSoundServer server({});
    ASSERT_TRUE(server.running());
    runtime::ManualExecutor main;
    auto settings = std::make_shared<runtime::InMemorySettingsStore>();
    const auto connection = std::make_shared<PulseConnection>(server.address());
    const SystemAudio audio =
        SystemAudio::open(main, settings, std::make_shared<runtime::NotificationCenter>(), connection);
    audio.outputMute->setSystemMuteEnabled(true);
    const auto speakerMuted = [&] { return server.pactlLine("get-sink-mute speaker") == "Mute: yes"; };
    // Waits, on the interface thread's clock, for the state; the retries are due on that clock.
    const auto advanceUntil = [&](const std::function<bool()>& done) {
        // Sixty steps of half a second are 30 seconds on the executor's own clock, which moves
        // only when advanced, so the retries come due without a real wait of that length.
        for (int i = 0; i < 60; ++i) {
            main.advance(std::chrono::milliseconds(500));
            if (done()) return true;
        }
        return false;
    };

    // Both rounds use the same server and objects; the checks at the end of a round make sure that
    // nothing owned or muted is left over for the next.
    for (const bool anotherDictationComesFirst : {false, true}) {
        SCOPED_TRACE(anotherDictationComesFirst ? "another dictation first" : "no dictation");
        ASSERT_TRUE(audio.outputMute->muteSystemAudio());
        ASSERT_TRUE(speakerMuted());
        server.pause();
        audio.outputMute->unmuteSystemAudio();
        EXPECT_FALSE(audio.outputMute->appMutedDevices().empty()) << "the refused device is forgotten";
        // The name is also still in the settings, so a later run could find the sink and unmute it
        // if this process ended now.
        EXPECT_EQ(SystemOutputMute::readStoredNames(*settings), std::set<std::string>{"speaker"});
        server.resume();
        if (anotherDictationComesFirst) {
            // The next dictation, once the server answers again, before the retry is due.
            ASSERT_TRUE(runUntil(main, [&] { return connection->server().has_value(); }));
            // The sink is still muted from before the stall. Only if the mute is recognised as the
            // application's own does the unmute that follows really switch the sound back on.
            ASSERT_TRUE(audio.outputMute->muteSystemAudio());
            audio.outputMute->unmuteSystemAudio();
            EXPECT_FALSE(speakerMuted()) << "the next dictation took the mute for the user's";
        } else {
            EXPECT_TRUE(advanceUntil([&] { return !speakerMuted(); })) << "the computer stays muted";
        }
        // Whichever way the unmute came about, both records must be empty, the one in memory and
        // the one in the settings; a leftover name would have a later run unmute a sink this
        // application no longer holds.
        EXPECT_TRUE(audio.outputMute->appMutedDevices().empty());
        EXPECT_TRUE(SystemOutputMute::readStoredNames(*settings).empty());
    }
}

// The sound server killed under a running capture: the capture's stream says it ended, which the
// recorder names to the user; a quiet microphone with its stream up never does.
TEST(SoundServerTest, ACaptureWhoseServerIsKilledKnowsItsStreamEnded) {
    REQUIRE_DESKTOP();
    OwnSoundServer server({"module-null-source source_name=desk_mic"});
    ASSERT_TRUE(server.running());
    runtime::ManualExecutor main;
    PulseCaptureEngine engine(std::make_shared<PulseConnection>(server.address()));
    const auto format = engine.readInputFormat();
    ASSERT_TRUE(format);
    // Atomic because the tap may count on another thread while the test reads.
    std::atomic<int> buffers{0};
    engine.installInputTap(1600, *format, [&buffers](const PcmBufferView&, AudioTime) { ++buffers; });
    ASSERT_FALSE(engine.start());
    // Waits for a few buffers, so that the stream is known to be flowing before the server goes.
    ASSERT_TRUE(runUntil(main, [&] { return buffers > 2; }));
    // Checked while the server is still up, so that the true seen after its end can come only from
    // the loss of the stream.
    EXPECT_FALSE(engine.streamEnded());

    server.end();
    EXPECT_TRUE(runUntil(main, [&] { return engine.streamEnded(); }));
    // The tap refers to `buffers`, which is destroyed before `engine`, so it is taken off before
    // the test returns.
    engine.removeInputTap();
    engine.stop();
}

TEST(SoundServerTest, ACuesPlaybackStreamGoesOnceTheCueHasPlayed) {
    REQUIRE_DESKTOP();
    OwnSoundServer server({});
    ASSERT_TRUE(server.running());
    const auto player = SystemAudio::makeSoundPlayer(std::make_shared<PulseConnection>(server.address()));
    for (const auto sound : {DictationSound::tink, DictationSound::glass}) {
        ASSERT_TRUE(player->play(sound));
        bool gone = false;
        for (int i = 0; i < 500 && !gone; ++i) {
            // Each playback stream on the server is one line of this list, so an empty answer
            // means that the cue's stream has gone.
            gone = server.pactlLine("list short sink-inputs").empty();
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // waiting for the server
        }
        EXPECT_TRUE(gone) << "a stream left connected keeps the output from suspending";
    }
}

TEST(SoundServerTest, AnOutputsMonitorIsNeverTheDefaultMicrophone) {
    REQUIRE_DESKTOP();
    OwnSoundServer server({});  // the speaker's monitor is the server's only source, and its default
    ASSERT_TRUE(server.running());
    runtime::ManualExecutor main;
    const SystemAudio audio = SystemAudio::open(main, std::make_shared<runtime::InMemorySettingsStore>(),
                                                std::make_shared<runtime::NotificationCenter>(),
                                                std::make_shared<PulseConnection>(server.address()));
    main.runUntilIdle();
    EXPECT_FALSE(audio.hasMicrophone()());
    EXPECT_FALSE(audio.manager->getSystemDefaultDevice());
    // With no microphone to fall back on, the current device is the unknown object and not the
    // monitor the server names as its default.
    EXPECT_EQ(audio.manager->getCurrentDevice(), kAudioObjectUnknown);
}

}  // namespace
}  // namespace orvel::audio
