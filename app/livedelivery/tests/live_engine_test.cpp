// The streamed road against the real engine on loopback: a flite recording streamed through the
// client and the service comes back as its final text; an engine that dies, or that loses the
// stream session (as after a restart), mid-dictation gives a final text marked incomplete.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/text/unicode_text.h"
#include "app/livedelivery/live_stream_run.h"
#include "engine/decoding/wav_io.h"
#include "testsupport/engine_process.h"
#include "testsupport/flite_speech.h"
#include "orvel_build_paths.h"

namespace orvel::livedelivery {
namespace {

namespace fs = std::filesystem;

#ifdef ORVEL_TEST_ENGINE

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/orvel-livestream-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~Scratch() { fs::remove_all(path); }
    fs::path path;
};

// `words` spoken by flite as 16 kHz samples; empty, with `failure` saying why, when they could not be
// made or read.
std::vector<std::int16_t> speak(const fs::path& folder, const std::string& words, std::string& failure) {
    const fs::path wav = folder / "speech.wav";
    const std::string command = "flite -voice slt -t \"" + words + "\" -o " + wav.string();
    if (const int status = std::system(command.c_str()); status != 0) {
        failure = "flite failed (wait status " + std::to_string(status) + "): " + command;
        return {};
    }
    auto samples = engine::decoding::wav_io::readMono16k(wav.string());
    if (!samples) {
        failure = "flite's recording could not be read: " + samples.error();
        return {};
    }
    if (samples.value().empty()) {
        failure = "flite's recording holds no samples";
        return {};
    }
    std::vector<std::int16_t> pcm;
    for (float s : samples.value()) pcm.push_back(static_cast<std::int16_t>(std::lround(s * 32767.0f)));
    // A second of quiet after the words, as a user pauses before letting go of the key.
    pcm.insert(pcm.end(), 16000, 0);
    return pcm;
}

class LiveEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/share/pocketsphinx/model/en-us")) GTEST_SKIP() << "the recogniser's model is not installed";
        if (!testsupport::commandInstalled("flite")) GTEST_SKIP() << "flite is not installed";
        std::string failure;
        pcm = speak(scratch.path, "please send a report to michael jackson before friday. we need twenty five percent more time.",
                    failure);
        ASSERT_FALSE(pcm.empty()) << failure;
        engine = std::make_unique<testsupport::EngineProcess>(
            ORVEL_TEST_ENGINE, std::vector<std::string>{"ORVEL_SPEECH_BACKEND=pocketsphinx", "HOME=" + scratch.path.string()});
        ASSERT_TRUE(engine->ready());
    }
    Scratch scratch;
    std::vector<std::int16_t> pcm;
    std::unique_ptr<testsupport::EngineProcess> engine;
};

TEST_F(LiveEngine, StreamedRecordingGivesItsFinalText) {
    LiveStreamRun::Options options;
    options.port = engine->port();
    options.realTime = false;
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(result.started) << result.error.value_or("");
    EXPECT_TRUE(result.complete) << text::join(result.gaps, "; ");
    EXPECT_TRUE(result.acknowledged);
    const std::string lower = text::toLower(result.finalText);
    for (const char* word : {"report", "michael", "jackson", "friday", "percent", "time"}) {
        EXPECT_NE(lower.find(word), std::string::npos) << word << " missing from: " << result.finalText;
    }
}

TEST_F(LiveEngine, EngineDyingMidStreamGivesAnIncompleteFinal) {
    LiveStreamRun::Options options;
    options.port = engine->port();
    bool killed = false;
    options.onChunkFed = [&](double seconds) {
        if (!killed && seconds >= 1.5) {
            killed = true;
            engine->stop(SIGKILL);
        }
    };
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(killed);
    EXPECT_FALSE(result.complete);
}

TEST_F(LiveEngine, StreamSessionLostMidDictationGivesAnIncompleteFinal) {
    // A restarted engine, or another stream start, no longer knows the session: posts get 404 and
    // the end is answered empty and unfinalised.
    LiveStreamRun::Options options;
    options.port = engine->port();
    bool dropped = false;
    options.onChunkFed = [&](double seconds) {
        if (!dropped && seconds >= 1.5) {
            dropped = true;
            httplib::Client client("127.0.0.1", engine->port());
            client.Post("/v1/stream/start", "{}", "application/json");
        }
    };
    const auto result = LiveStreamRun::run(pcm, options);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(result.started);
    EXPECT_FALSE(result.complete);
    EXPECT_NE(std::find(result.gaps.begin(), result.gaps.end(), "the engine did not finalise the stream"), result.gaps.end())
        << text::join(result.gaps, "; ");
}

#endif

}  // namespace
}  // namespace orvel::livedelivery
