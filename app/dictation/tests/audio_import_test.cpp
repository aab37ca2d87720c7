// Audio files into the engine's WAV (real files written with libsndfile), the import flow over
// fakes, the retranscribe availability on real files, and an import through the real engine with
// the PocketSphinx recogniser and the real text chain into a real history store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <future>
#include <thread>

#include "app/dictation/audio_import_flow.h"
#include "app/dictation/tests/dictation_fakes.h"
#include "app/engineclient/engine_client.h"
#include "app/engineclient/http_transport.h"
#include "app/engineclient/threaded_transcription_engine.h"
#include "app/history/dictation_history_writer.h"
#include "app/history/sqlite_history_store.h"
#include "app/lexicon/system_lexicon.h"
#include "app/textcleanup/textcleanup_text_passes.h"
#include "orvel_build_paths.h"

extern char** environ;

namespace orvel::dictation {
namespace {

namespace fs = std::filesystem;
using namespace orvel::dictation::testing;
using DecodeError = AudioFileDecoder::DecodeError;

class ScratchFolder {
public:
    // The name joins the process id and a counter, so folders made by parallel test processes or
    // by one test run after another do not collide: process 4242 gets orvel-import-4242-0, then
    // orvel-import-4242-1.
    ScratchFolder() {
        path = fs::temp_directory_path() /
               ("orvel-import-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    // Everything written below the folder goes with it, so anything still using those files has to
    // be finished before this object is destroyed.
    ~ScratchFolder() { fs::remove_all(path); }
    fs::path path;

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
};

// Writes `frames` frames of a 440 Hz tone in the given format; the samples are the same in every channel.
void writeTone(const fs::path& file, int format, int rate, int channels, sf_count_t frames) {
    // libsndfile takes the rate, channel count and format for a new file from this struct; the
    // other fields start at zero.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
    // A fatal assertion returns from this helper only, not from the test that called it. With a
    // null handle, sf_strerror gives the reason the last open failed.
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    // Samples are interleaved: channel c of frame f sits at f * channels + c, so in stereo the
    // right sample of frame 10 is element 21. Zero frames give an empty buffer and a file with a
    // header alone.
    std::vector<float> data(static_cast<std::size_t>(frames * channels));
    for (sf_count_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            data[static_cast<std::size_t>(f * channels + c)] = 0.3f * std::sin(2 * M_PI * 440.0 * f / rate);
    // This call counts frames, not single samples, so a stereo buffer of 88200 floats is written
    // as 44100 frames.
    sf_writef_float(sound, data.data(), frames);
    // Closing flushes the data and completes the header, so the file can be decoded only after
    // this.
    sf_close(sound);
}

// The engine's WAV has a 44-byte header and two bytes for each sample, so 32044 bytes are 16000
// samples. The vector must hold at least the header, because the subtraction is unsigned and would
// wrap.
std::size_t samplesOf(const std::vector<std::uint8_t>& wav) { return (wav.size() - 44) / 2; }

TEST(AudioFileDecoderTest, DecodesCommonFormatsToSixteenKilohertzMono) {
    ScratchFolder scratch;
    struct Case {
        const char* name;
        int format, rate, channels;
        sf_count_t frames;
        std::size_t expected;
        std::size_t tolerance;
    };
    // In each case the frame count equals the rate, so the sound lasts one second and should come
    // out as 16000 samples. The tolerance grows with what the path may add or drop: none without
    // resampling, two samples for resampling, and more for the lossy codecs, where 600 samples are
    // 37.5 ms and 2000 are 125 ms.
    std::vector<Case> cases = {
        {"same.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 16000, 16000, 0},
        {"cd.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100, 16000, 2},
        {"phone.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, 8000, 16000, 2},
        {"speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 1, 48000, 16000, 2},
        {"speech.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, 22050, 16000, 600},
        {"speech.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 1, 44100, 16000, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = scratch.path / c.name;
        writeTone(file, c.format, c.rate, c.channels, c.frames);
        auto result = AudioFileDecoder::engineWAV(file);
        // The streamed message is evaluated only when the assertion fails, and then the variant
        // does hold a DecodeError; evaluated on success, std::get would throw.
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(result))
            << std::get<DecodeError>(result).description();
        const auto& wav = std::get<std::vector<std::uint8_t>>(result);
        EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
        EXPECT_EQ(wav[22], 1);                       // mono
        // The rate is stored low byte first: 16000 is 0x3E80, so byte 24 is 0x80 and byte 25 is
        // 0x3E.
        EXPECT_EQ(wav[24] | (wav[25] << 8), 16000);  // 16 kHz
        EXPECT_NEAR(double(samplesOf(wav)), double(c.expected), double(c.tolerance));
    }
}

TEST(AudioFileDecoderTest, RefusesWhatIsNotAudioEmptyOrAbsurd) {
    ScratchFolder scratch;
    auto text = scratch.path / "notes.wav";
    // The temporary stream is destroyed at the end of the statement, which closes it, so the text
    // is on disk before the decode starts.
    std::ofstream(text) << "this is not audio";
    auto notAudio = AudioFileDecoder::engineWAV(text);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(notAudio));
    EXPECT_EQ(std::get<DecodeError>(notAudio).kind, DecodeError::Kind::unreadable);
    EXPECT_FALSE(std::get<DecodeError>(notAudio).description().empty());

    auto empty = scratch.path / "empty.wav";
    // A well-formed header with no samples behind it: the file opens as audio, and the result has
    // to be the empty error rather than the unreadable one.
    writeTone(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 0);
    auto none = AudioFileDecoder::engineWAV(empty);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(none));
    EXPECT_EQ(std::get<DecodeError>(none), DecodeError::empty());
    EXPECT_EQ(std::get<DecodeError>(none).description(), "No speech was found in this file");

    // A header that claims a 1 Hz rate and four billion frames must not size a buffer from them.
    auto absurd = scratch.path / "absurd.wav";
    writeTone(absurd, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, 100);
    {
        // Opening for both reading and writing keeps the existing bytes, where writing alone would
        // truncate the file. The enclosing block closes the stream, so the patch is flushed before
        // the decode.
        std::fstream patch(absurd, std::ios::in | std::ios::out | std::ios::binary);
        // The byte rate agrees with the false rate: 1 Hz times one channel times two bytes. The
        // data size claims 4294967280 bytes, or 2147483640 frames of two bytes, while the file
        // really holds 100.
        std::uint32_t rate = 1, byteRate = 2, dataSize = 0xFFFFFFF0u;
        // In this 44-byte header the sample rate is at offset 24 and the byte rate follows at 28,
        // so two writes in a row cover both. The size of the data chunk is at offset 40.
        patch.seekp(24);
        patch.write(reinterpret_cast<const char*>(&rate), 4);
        patch.write(reinterpret_cast<const char*>(&byteRate), 4);
        patch.seekp(40);
        patch.write(reinterpret_cast<const char*>(&dataSize), 4);
    }
    auto refused = AudioFileDecoder::engineWAV(absurd);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(refused));
    // The impossible rate decides the answer: the error is the unsupported format, not the
    // recording's length.
    EXPECT_EQ(std::get<DecodeError>(refused), DecodeError::unsupportedFormat());
    EXPECT_EQ(std::get<DecodeError>(refused).description(), "This audio format isn't supported");
}

// What is not a regular file is refused without reading it (a pipe would block the decode for good),
// and a recording past the longest import is refused as soon as its length shows, naming the limit.
TEST(AudioFileDecoderTest, RefusesPipesFoldersAndRecordingsPastTheLongestImport) {
    ScratchFolder scratch;
    // The pipe has an ordinary audio name, so the refusal has to come from the kind of file and
    // not from its extension.
    const auto pipe = scratch.path / "speech.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening a pipe for reading waits until a writer appears. The decode therefore runs on its
    // own thread, where a blocked open can be noticed and ended instead of hanging the test.
    auto pending = std::async(std::launch::async, [&] { return AudioFileDecoder::engineWAV(pipe); });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // This failure is not fatal, so the next line still runs. Without a writer the blocked
        // reader would never return, and neither would the wait for its result below.
        ADD_FAILURE() << "the decode blocked on a pipe";
        ::close(::open(pipe.c_str(), O_WRONLY));  // a writer that leaves at once lets the reader end
    }
    const auto fromPipe = pending.get();
    ASSERT_TRUE(std::holds_alternative<DecodeError>(fromPipe));
    EXPECT_EQ(std::get<DecodeError>(fromPipe), DecodeError::notAFile());

    const auto folder = AudioFileDecoder::engineWAV(scratch.path);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(folder));
    EXPECT_EQ(std::get<DecodeError>(folder), DecodeError::notAFile());
    EXPECT_EQ(std::get<DecodeError>(folder).description(),
              "Only an audio file can be imported, not a folder, pipe or device");

    // Four hours and a second at the lowest rate read: 14 MB on disk, 460 MB once decoded.
    const auto longest = scratch.path / "meeting.wav";
    // The length is (4 * 3600 + 1) seconds times the rate, just one second over the limit.
    // Starting the product as sf_count_t keeps the whole calculation in 64 bits.
    writeTone(longest, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, AudioFileDecoder::kMinSampleRate, 1,
              sf_count_t{AudioFileDecoder::kMaxHours} * 3600 * AudioFileDecoder::kMinSampleRate +
                  AudioFileDecoder::kMinSampleRate);
    const auto tooLong = AudioFileDecoder::engineWAV(longest);
    ASSERT_TRUE(std::holds_alternative<DecodeError>(tooLong));
    EXPECT_EQ(std::get<DecodeError>(tooLong), DecodeError::tooLong());
    EXPECT_EQ(std::get<DecodeError>(tooLong).description(), "Orvel imports recordings of up to 4 hours");
}

// A file whose header gives no length is judged by its decoded size as it grows, and the growing
// recording is never held twice: the decode stays within the longest import's size.
TEST(AudioFileDecoderTest, AFileWithoutALengthIsRefusedWithinTheLongestImportsSize) {
    ScratchFolder scratch;
    // Four hours and a second of FLAC whose stream info says "length unknown" (total samples 0).
    const auto endless = scratch.path / "stream.flac";
    writeTone(endless, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, AudioFileDecoder::kMinSampleRate, 1,
              sf_count_t{AudioFileDecoder::kMaxHours} * 3600 * AudioFileDecoder::kMinSampleRate +
                  AudioFileDecoder::kMinSampleRate);
    {
        std::fstream patch(endless, std::ios::in | std::ios::out | std::ios::binary);
        char packed = 0;
        // The stream info starts at byte 8, after the four-byte marker and a four-byte block
        // header. Ten bytes of block and frame sizes follow, then 28 bits for rate, channels and
        // sample depth from byte 18, so the sample count begins in the middle of byte 21.
        patch.seekg(21);
        patch.read(&packed, 1);
        // The high four bits belong to the sample depth and must survive, or the file would no
        // longer describe its own audio.
        packed = static_cast<char>(packed & 0xF0);  // the low four bits begin the 36-bit sample count
        const char zeros[4] = {};
        // The read moved the position to 22, so it is set back before writing. The changed byte
        // goes to 21 and the four zero bytes to 22 through 25, which clears all 36 bits of the
        // count.
        patch.seekp(21);
        patch.write(&packed, 1);
        patch.write(zeros, 4);
    }
    {
        // This proves the patch worked. If the library still reported a length, the decode could
        // refuse the file from its header, and the test would pass without the decoded recording
        // ever growing.
        SF_INFO info{};
        SNDFILE* sound = sf_open(endless.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        sf_close(sound);
        ASSERT_TRUE(info.frames <= 0 || info.frames == SF_COUNT_MAX) << "the reader still knows the length";
    }
    // Decoded in a child, whose peak resident size is its own.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // A process's peak never falls, and the parent's already includes the float buffer writeTone
    // filled, four bytes for each sample. Measuring there would mix that in with the decode.
    const pid_t child = ::fork();
    // The child reports plain numbers through the pipe, since a failed assertion here would not
    // reach the parent's results. It has to leave through _exit: falling through would run the
    // rest of the test twice and delete the scratch folder under the parent.
    if (child == 0) {
        ::close(report[0]);
        const auto result = AudioFileDecoder::engineWAV(endless);
        const auto* error = std::get_if<DecodeError>(&result);
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // The first number is 1 only for the too-long error; a successful decode leaves the error
        // pointer null and gives 0. The second is the peak resident size, which Linux reports in
        // kilobytes.
        const long values[2] = {error && *error == DecodeError::tooLong() ? 1L : 0L, usage.ru_maxrss};
        // A failed write needs no handling here, because the parent then reads fewer bytes than it
        // expects.
        [[maybe_unused]] const auto written = ::write(report[1], values, sizeof values);
        ::_exit(0);
    }
    ::close(report[1]);
    long values[2] = {};
    const auto got = ::read(report[0], values, sizeof values);
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    // A child that died before reporting gives a read of zero bytes, not a hang, because the
    // parent closed its own copy of the write end first.
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof values));
    EXPECT_EQ(values[0], 1L) << "not refused as too long";
    const double peakMB = static_cast<double>(values[1]) / 1024.0;
    // The limit, and room for the test process itself; a recording copied to grow holds far more.
    // The limit and room for the test process itself; a recording copied to grow holds 80 MB more.
    const double limitMB = static_cast<double>(AudioFileDecoder::kMaxOutputSamples) * 2 / (1024.0 * 1024.0);
    // The limit is two bytes for each output sample. The margin of 40 MB is half the 80 MB a
    // copying growth would add, so such a decode still fails here.
    EXPECT_LT(peakMB, limitMB + 40) << "the decode held " << peakMB << " MB for a " << limitMB << " MB limit";
}

class AudioImportFlowTest : public ::testing::Test {
protected:
    // The engine, polisher and history are handed over as they are at this call, so a test that
    // replaces one must do so first. The dictating flag and the decode error are read through the
    // fixture each time the flow asks, so they can change later.
    std::shared_ptr<AudioImportFlow> makeFlow(bool withPolisher = true,
                                              AudioImportFlow::Hooks hooks = AudioImportFlow::Hooks()) {
        // Set last, so it replaces any isDictating the caller's hooks carried.
        hooks.isDictating = [this] { return dictating; };
        auto flow = AudioImportFlow::make(
            [this](const fs::path&) -> AudioFileDecoder::Result {
                if (decodeError) return *decodeError;
                return wavOfSeconds(3);
            },
            engine, withPolisher ? polisher : nullptr, history, main.sharedClock(), std::move(hooks));
        return flow;
    }
    bool dictating = false;
    std::optional<AudioImportFlow::Outcome> run(AudioImportFlow& flow) {
        std::optional<AudioImportFlow::Outcome> outcome;
        flow.run("/music/note.mp3", [&](AudioImportFlow::Outcome o) { outcome = o; });
        // These are ten simulated seconds, with no real waiting. They cover the fakes' 1.0 s
        // transcription and 0.2 s polish. The callback writes to a local variable, so it has to
        // come within them; an import that has not ended by then returns an empty outcome.
        main.advance(runtime::Seconds(10));
        return outcome;
    }
    // Declared before the fakes that are built on it, since members are constructed in this order
    // and destroyed in reverse.
    runtime::ManualExecutor main;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>(main);
    std::shared_ptr<FakePolisher> polisher = std::make_shared<FakePolisher>(main);
    std::shared_ptr<FakeHistory> history = std::make_shared<FakeHistory>();
    std::optional<DecodeError> decodeError;
};

TEST_F(AudioImportFlowTest, FilesTheTranscriptAndItsPolishWithTheDecodedAudio) {
    auto flow = makeFlow();
    std::vector<AudioImportFlow::Stage> stages;
    flow->onStageChange = [&](AudioImportFlow::Stage s) { stages.push_back(s); };
    auto outcome = run(*flow);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, AudioImportFlow::Outcome::imported("hello world", "hello world."));
    ASSERT_EQ(history->rows.size(), 1u);
    EXPECT_EQ(history->rows[0].enhancedText, "hello world.");
    // The three seconds come from the decoded audio, not from the path, which names no real file.
    // The two durations below are measured on the manual executor's clock, so they match the
    // fakes' delays apart from rounding.
    EXPECT_DOUBLE_EQ(history->rows[0].duration, 3.0);
    EXPECT_NEAR(*history->rows[0].transcriptionDuration, 1.0, 1e-6);
    EXPECT_NEAR(*history->rows[0].enhancementDuration, 0.2, 1e-6);
    EXPECT_EQ(history->rows[0].dynamicContext, std::nullopt);
    EXPECT_EQ(engine->calls[0].prompt, std::nullopt);
    using S = AudioImportFlow::Stage;
    EXPECT_EQ(stages, (std::vector<S>{S::transcribing, S::polishing, S::idle}));
}

TEST_F(AudioImportFlowTest, EveryFailureEndsIdleWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        AudioImportFlow::Outcome expected;
        std::size_t rows;
    };
    // The engine and polisher are shared by the cases. A queued reply is meant for its own case's
    // run, but the changed polisher stays changed, so the skipped polish has to remain the last
    // entry.
    std::vector<Case> cases = {
        {"undecodable", [&] { decodeError = DecodeError::unsupportedFormat(); },
         AudioImportFlow::Outcome::failed("Couldn't read this audio file: This audio format isn't supported"), 0},
        {"silence", [&] { engine->replies.push_back(engineclient::EngineFailure::emptyAudio()); },
         AudioImportFlow::Outcome::failed(std::string("Couldn't transcribe this file: ") +
                                          engineclient::kEmptyAudioText),
         0},
        {"blank transcript", [&] { engine->replies.push_back(std::string(" \n\t ")); },
         AudioImportFlow::Outcome::noSpeech(), 0},
        {"save failed", [&] { history->saveFails = true; },
         AudioImportFlow::Outcome::failedToFile("The text could not be saved to History"), 0},
        {"skipped polish", [&] { polisher->make = [](const std::string& t) { return PolishOutcome::skipped(t); }; },
         AudioImportFlow::Outcome::imported("hello world", "hello world"), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        decodeError.reset();
        // A new history comes before arrange, which may set its save to fail, and before makeFlow,
        // which passes the pointer on. It also keeps one case's rows and save failure out of the
        // next.
        history = std::make_shared<FakeHistory>();
        c.arrange();
        auto flow = makeFlow();
        auto outcome = run(*flow);
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, c.expected);
        EXPECT_EQ(history->rows.size(), c.rows);
        EXPECT_EQ(flow->stage(), AudioImportFlow::Stage::idle);
        if (c.rows) {
            // A skipped polish still files the transcript but records no polish duration, unlike
            // the 0.2 s of a real one.
            EXPECT_EQ(history->rows[0].enhancementDuration, std::nullopt);
        }
    }
}

TEST_F(AudioImportFlowTest, RefusesWhileBusyAndRetranscribeAvailabilityFollows) {
    ScratchFolder scratch;
    auto kept = scratch.path / "kept.wav";
    // Four bytes are no playable recording, yet the answer below is ready: availability looks at
    // whether the file is there, not at whether it decodes.
    std::ofstream(kept) << "RIFF";
    auto url = "file://" + kept.string();

    auto flow = makeFlow();
    EXPECT_EQ(RetranscribeAvailability::decide(*flow, url),
              (RetranscribeAvailability{RetranscribeAvailability::Kind::ready, kept}));
    EXPECT_EQ(RetranscribeAvailability::decide(*flow, std::nullopt).kind,
              RetranscribeAvailability::Kind::noRecordingKept);
    EXPECT_EQ(RetranscribeAvailability::decide(*flow, std::string("not a url")).kind,
              RetranscribeAvailability::Kind::noRecordingKept);

    std::optional<AudioImportFlow::Outcome> first, second;
    flow->run("/a.wav", [&](AudioImportFlow::Outcome o) { first = o; });
    flow->run("/b.wav", [&](AudioImportFlow::Outcome o) { second = o; });
    // The refusal arrives inside the call, before the executor moves, and the first import still
    // finishes afterwards.
    EXPECT_EQ(second, AudioImportFlow::Outcome::busy());
    EXPECT_EQ(RetranscribeAvailability::decide(*flow, url).kind, RetranscribeAvailability::Kind::busy);
    main.advance(runtime::Seconds(10));
    EXPECT_EQ(first->kind, AudioImportFlow::Outcome::Kind::imported);

    dictating = true;
    EXPECT_EQ(RetranscribeAvailability::decide(*flow, url).kind, RetranscribeAvailability::Kind::busy);
    EXPECT_EQ(run(*flow), AudioImportFlow::Outcome::busy());
    // Cleared before the file is removed, so that the missing recording is the only reason left to
    // refuse.
    dictating = false;
    fs::remove(kept);
    EXPECT_EQ(RetranscribeAvailability::decide(*flow, url).kind, RetranscribeAvailability::Kind::recordingGone);
}

// Only the file the user picked is named while its import runs (what a quit keeps for the next
// launch); a retranscription's or a recovery's run names none, and the name goes with the import's end,
// a failed one's too.
TEST_F(AudioImportFlowTest, OnlyAPickedFileIsNamedWhileItsImportRuns) {
    auto flow = makeFlow();
    std::optional<AudioImportFlow::Outcome> outcome;
    flow->run("/recordings/kept.wav", [&](AudioImportFlow::Outcome o) { outcome = o; });
    EXPECT_EQ(flow->pickedFileUnderWay(), std::nullopt);
    main.advance(runtime::Seconds(10));
    ASSERT_TRUE(outcome);

    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "imported");
        if (fails) engine->replies.push_back(engineclient::EngineFailure::emptyAudio());
        // Without this, the outcome of the previous run would satisfy the check below even if this
        // run never ended.
        outcome.reset();
        flow->runPicked("/music/note.mp3", [&](AudioImportFlow::Outcome o) { outcome = o; });
        EXPECT_EQ(flow->pickedFileUnderWay(), fs::path("/music/note.mp3"));
        flow->runPicked("/music/other.mp3", [](AudioImportFlow::Outcome) {});
        EXPECT_EQ(flow->pickedFileUnderWay(), fs::path("/music/note.mp3")) << "a refused import took its place";
        main.advance(runtime::Seconds(10));
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind,
                  fails ? AudioImportFlow::Outcome::Kind::failed : AudioImportFlow::Outcome::Kind::imported);
        EXPECT_EQ(flow->pickedFileUnderWay(), std::nullopt);
    }
}

// The file is decoded where the composition root says (a worker), never inside the call that starts
// the import: the stage shows the import at work meanwhile, and the outcome comes back on main.
TEST_F(AudioImportFlowTest, DecodesOffTheCallersThreadWhileTheStageShowsTheImport) {
    std::vector<std::function<void()>> offMain;
    AudioImportFlow::Hooks hooks;
    // The work is only stored, so the test can look at the flow between the start of the import
    // and its decode.
    hooks.decodeRunner = [&](std::function<void()> work) { offMain.push_back(std::move(work)); };
    hooks.toMain = [this](std::function<void()> work) { main.post(std::move(work)); };
    auto flow = makeFlow(true, std::move(hooks));
    std::optional<AudioImportFlow::Outcome> outcome;
    flow->run("/music/long.flac", [&](AudioImportFlow::Outcome o) { outcome = o; });
    EXPECT_EQ(flow->stage(), AudioImportFlow::Stage::transcribing);
    ASSERT_EQ(offMain.size(), 1u);
    EXPECT_TRUE(engine->calls.empty());
    // The decode runs on a real second thread. Joining it before any check means the fakes and the
    // executor are not used from two threads at once. Its result then waits in the main executor,
    // so the engine is not asked until that advances.
    std::thread worker(offMain.front());
    worker.join();
    EXPECT_TRUE(engine->calls.empty()) << "the engine was asked off the main executor";
    main.advance(runtime::Seconds(10));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, AudioImportFlow::Outcome::Kind::imported);
    EXPECT_EQ(flow->stage(), AudioImportFlow::Stage::idle);
}

// The deterministic text chain stands in for the polish pipeline: it cleans and never calls a model.
class TextChainPolisher final : public TextPolisher {
public:
    void polish(const std::string& transcript, std::function<void(PolishOutcome)> completion) override {
        std::string text = transcript;
        // Each pass works on the text the previous one returned, so the order of the list matters.
        for (const auto& pass : passes_) text = pass.run(text);
        // The completion is called before polish returns. The outcome counts as skipped but
        // carries the cleaned text, which is how that text reaches the history row.
        completion(PolishOutcome::skipped(text));
    }

private:
    const text::TextPassList passes_ = [] {
        textcleanup::TextPassOptions options;
        options.lexicon = lexicon::SystemLexicon::system();
        return textcleanup::textPasses(options);
    }();
};

#ifdef ORVEL_TEST_ENGINE
class RealEngineImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ports run from 18900 to 19499 by process id, so parallel runs rarely meet: process 4242
        // gives 4242 % 600 = 42 and port 18942.
        port = 18900 + static_cast<int>(::getpid() % 600);
        std::string portText = std::to_string(port);
        fs::path engine = ORVEL_TEST_ENGINE;
        // Three steps up from the program: from /r/a/b/python the root is /r and the script is
        // /r/engine/orvel_engine.py.
        auto launcher = engine.parent_path().parent_path().parent_path() / "engine" / "orvel_engine.py";
        // This is the engine's whole environment; nothing is inherited from the test's own. HOME
        // points into the scratch folder, so files the engine puts there are removed with it.
        std::vector<std::string> env = {"ORVEL_ENGINE_PORT=" + portText, "ORVEL_BUILD_ID=dictation-test",
                                        "ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string(),
                                        "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        // The pointers refer to the strings in env, which must stay unchanged until the spawn. The
        // list has to end with a null pointer.
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = engine.string(), launcherText = launcher.string();
        char* argv[] = {program.data(), launcherText.data(), nullptr};
        ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
        engineclient::EngineClient::Options options;
        // With a single candidate port, the client cannot attach to another engine running on the
        // same machine.
        options.portCandidates = {port};
        client =
            engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, options);
        // Up to 200 tries with 100 ms between them give the engine at least 20 seconds to start
        // listening.
        for (int i = 0; i < 200 && !client->isAvailable(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(client->isAvailable());
    }
    void TearDown() override {
        // The id stays -1 when the spawn failed, and kill with -1 would signal every process this
        // user may signal. This also runs after a failed SetUp, so an engine that never became
        // available is still stopped.
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            // Waiting reaps the process and makes sure it has ended before the fixture's scratch
            // folder, its HOME, is deleted.
            waitpid(pid, &status, 0);
        }
    }
    ScratchFolder scratch;
    pid_t pid = -1;
    int port = 0;
    std::shared_ptr<engineclient::EngineClient> client;
};

TEST_F(RealEngineImportTest, WavFlacAndMp3FilesBecomeHistoryRowsWithTheirText) {
    // "go forward ten meters", 16 kHz mono 16-bit raw, from the recogniser's own test data.
    std::ifstream raw("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
    if (!raw) GTEST_SKIP() << "pocketsphinx-testdata is not installed";
    std::vector<std::int16_t> speech;
    std::int16_t sample;
    while (raw.read(reinterpret_cast<char*>(&sample), 2)) speech.push_back(sample);

    runtime::MainLoop main;
    auto engine = engineclient::ThreadedTranscriptionEngine::make(client, main);
    auto storeFile = scratch.path / "default.store";
    history::DictationHistoryWriter::Options options;
    options.makeContainer = [storeFile] { return history::DictationHistoryWriter::openStore(storeFile); };
    options.audio.emplace(scratch.path / "Recordings");
    // No recording expires, so the audio checked at the end is still kept.
    options.retention = [] { return history::AudioRetentionPreference::forever; };
    options.log = [](const std::string&) {};
    auto writer = std::make_shared<history::DictationHistoryWriter>(options);
    // A second store object on the same file, so the checks see what was really written to disk
    // and not the writer's own state.
    history::SQLiteHistoryStore reader(storeFile);
    auto flow = AudioImportFlow::make(AudioFileDecoder::engineWAV, engine, std::make_shared<TextChainPolisher>(),
                                      writer, runtime::SystemClock::shared());

    struct Case {
        const char* name;
        int format;
        int rate;
    };
    for (Case c : {Case{"speech.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000},
                   Case{"speech.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000},
                   Case{"speech.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 16000}}) {
        SCOPED_TRACE(c.name);
        auto file = scratch.path / c.name;
        SF_INFO info{};
        info.samplerate = c.rate;
        info.channels = 1;
        info.format = c.format;
        SNDFILE* sound = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        sf_write_short(sound, speech.data(), static_cast<sf_count_t>(speech.size()));
        sf_close(sound);

        std::optional<AudioImportFlow::Outcome> outcome;
        // Posted, so the import starts on the main loop once it runs. The loop ends at the outcome
        // or at the deadline, and an empty outcome afterwards means the deadline came first.
        main.post([&] {
            flow->run(file, [&](AudioImportFlow::Outcome o) {
                outcome = o;
                main.quit();
            });
        });
        // Each file has its own deadline: one left from an earlier file would end this file's wait.
        const runtime::TaskHandle deadline = main.postAfter(std::chrono::seconds(60), [&] { main.quit(); });
        main.run();
        deadline.cancel();
        ASSERT_TRUE(outcome);
        ASSERT_EQ(outcome->kind, AudioImportFlow::Outcome::Kind::imported) << outcome->text;
        EXPECT_NE(outcome->text.find("forward"), std::string::npos) << outcome->text;
        auto rows = reader.page("", 0, 10);
        ASSERT_TRUE(rows.ok());
        ASSERT_FALSE(rows.value().empty());
        // Rows of the earlier files stay in the store, so the first row of the page has to be the
        // newest for this comparison to concern the current file.
        EXPECT_EQ(rows.value().front().text, outcome->text);
        ASSERT_TRUE(rows.value().front().audioFileURL);
    }
}
#endif

}  // namespace
}  // namespace orvel::dictation
