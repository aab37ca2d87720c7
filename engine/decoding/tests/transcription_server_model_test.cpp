// The transcription-server recogniser over real HTTP on loopback against the stub server: whatever
// the server does (an error status, no text, a reply that drips or never ends, one too large as sent
// or once inflated), the request ends within its deadline in a model error naming
// ORVEL_SPEECH_SERVER_URL, and never holds more than the reply cap in memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/decoding/openai_server_post.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "engine/decoding/transcription_server_model.h"
#include "testsupport/eventually.h"
#include "testsupport/stub_transcription_server.h"
#include "testsupport/wav_samples.h"

namespace orvel::engine::decoding {
namespace {

using testing::samplesOf;

using Clock = std::chrono::steady_clock;

std::string gzipped(const std::string& plain) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct TranscriptionServer : ::testing::Test {
    // Read by a reply still dripping or held when a test body ends: they outlive the server's threads.
    std::atomic<bool> done{false};
    std::atomic<bool> jobOver{false};
    testsupport::StubTranscriptionServer server{"hello world", "你好"};
    TempWavFile wav;
    void SetUp() override {
        ASSERT_FALSE(testsupport::writeSamples(wav, synthesizeTones({"hello", "world"}), kToneSampleRate));
    }

    // A recogniser whose requests may take 1 s in all, with a 64 KiB reply cap.
    std::shared_ptr<SpeechModel> model() {
        TranscriptionServerLimits limits;
        limits.deadlineFloorSeconds = 1.0;
        limits.deadlinePerAudioSecond = 0.0;
        limits.maxReplyBytes = 64 * 1024;
        TranscriptionServerPackage package(server.url(), std::nullopt, limits);
        auto loaded = package.load("");
        EXPECT_TRUE(loaded) << loaded.error().message;
        return loaded.take();
    }
};

TEST_F(TranscriptionServer, TheServersTextIsTheTranscript) {
    auto result = model()->transcribe(samplesOf(wav.path()), std::string("Kubernetes"), std::string("Chinese"));
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result.value().text, "你好");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].at("language"), "zh");
    EXPECT_EQ(requests[0].at("prompt"), "Kubernetes");
}

TEST_F(TranscriptionServer, EveryBadReplyEndsInAnErrorNamingTheSettingWithinTheDeadline) {
    const std::string big = R"({"text": ")" + std::string(200 * 1024, 'a') + R"("})";
    const struct Case {
        const char* name;
        std::function<void(httplib::Response&)> answer;
    } cases[] = {
        {"an error status", [](httplib::Response& res) { res.status = 503; }},
        {"a reply without text",
         [](httplib::Response& res) { res.set_content(R"({"language": "en"})", "application/json"); }},
        {"a reply that is not JSON", [](httplib::Response& res) { res.set_content("<html>", "text/html"); }},
        // One blank every 100 ms, then the text: alive to any per-read time-out, done only after 5 s.
        {"a slow drip",
         [this](httplib::Response& res) {
             res.set_chunked_content_provider("application/json", [this](std::size_t offset, httplib::DataSink& sink) {
                 if (offset >= 50 || done) {
                     sink.write(R"({"text": "late"})", 16);
                     sink.done();
                     return true;
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                 return sink.write(" ", 1);
             });
         }},
        {"a reply past the cap", [&big](httplib::Response& res) { res.set_content(big, "application/json"); }},
        {"a reply past the cap once inflated",
         [&big](httplib::Response& res) {
             res.set_header("Content-Encoding", "gzip");
             res.set_content(gzipped(big), "application/json");
         }},
    };
    auto recogniser = model();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answerWith(c.answer);
        const auto started = Clock::now();
        auto result = recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
        const auto took = std::chrono::duration<double>(Clock::now() - started).count();
        if (result) {
            ADD_FAILURE() << "transcribed as: " << result.value().text.substr(0, 40);
            continue;
        }
        EXPECT_NE(result.error().message.find("ORVEL_SPEECH_SERVER_URL"), std::string::npos) << result.error().message;
        EXPECT_LT(took, 4.0);
    }
    done = true;
}

// One engine job may ask the server several times (a recording in pieces, its re-checks) while the
// application waits for the job as a whole: the calls share the job's time, and a job whose requester
// has gone stops asking, also in the middle of a call.
TEST_F(TranscriptionServer, AJobsCallsShareItsTimeAndEndWhenItsRequesterHasGone) {
    TranscriptionServerLimits roomy;  // each request alone may take the usual 33.75 s
    TranscriptionServerPackage package(server.url(), std::nullopt, roomy);
    auto recogniser = package.load("").take();
    // The first call is answered at once; the later ones are held until the job is over, so however
    // slowly the machine runs, one answer fits the job's 2.5 s and the second call meets its end.
    std::atomic<int> asked{0};
    server.answerWith([this, &asked](httplib::Response& res) {
        if (asked++ > 0)
            while (!jobOver && !done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"text": "slow"})", "application/json");
    });
    {
        RemoteCallScope job({Clock::now() + std::chrono::milliseconds(2500), {}});
        const auto started = Clock::now();
        const auto seconds = [&started] { return std::chrono::duration<double>(Clock::now() - started).count(); };
        const auto first = recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
        EXPECT_TRUE(first) << "answered at once, yet failed " << seconds()
                           << " s into the job: " << first.error().message;
        auto second = recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
        const double secondEnded = seconds();
        auto third = recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
        ASSERT_FALSE(second);
        ASSERT_FALSE(third);
        EXPECT_NE(third.error().message.find("ORVEL_SPEECH_SERVER_URL"), std::string::npos) << third.error().message;
        // The held call ends at the job's end, not the usual 33.75 s, and the third, with at most a
        // sliver of the job's time left, at once (a fresh 2.5 s for each call would take 5 s).
        EXPECT_LT(seconds(), 3.5) << "the held call ended " << secondEnded << " s into the job";
    }
    jobOver = true;
    server.answerWith([this](httplib::Response& res) {
        for (int i = 0; i < 150 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"text": "slow"})", "application/json");
    });
    // Outside the scope the usual bounds hold again.
    EXPECT_TRUE(recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt));

    server.answerWith([this](httplib::Response& res) {
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"text": "late"})", "application/json");
    });
    // The requester goes while the server holds its request.
    std::atomic<bool> gone{false};
    std::atomic<Clock::time_point> goneAt{};
    const std::size_t before = server.requests().size();
    std::thread leaves([&] {
        // A call that never asks fails below.
        orvel::testsupport::eventually([&] { return server.requests().size() != before; }, std::chrono::seconds(20),
                                       std::chrono::milliseconds(1));
        goneAt = Clock::now();
        gone = true;
    });
    {
        RemoteCallScope job({std::nullopt, [&gone] { return gone.load(); }});
        auto abandoned = recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt);
        ASSERT_FALSE(abandoned);
        EXPECT_NE(abandoned.error().message.find("requester has gone"), std::string::npos) << abandoned.error().message;
        EXPECT_LT(Clock::now() - goneAt.load(), std::chrono::seconds(2));
        const auto requests = server.requests().size();
        EXPECT_FALSE(recogniser->transcribe(samplesOf(wav.path()), std::nullopt, std::nullopt));
        EXPECT_EQ(server.requests().size(), requests) << "a gone requester's job asked the server again";
    }
    leaves.join();
    done = true;
}

// The application counts the engine as stalled when one transcription has run for 45 s, or for the
// recording's length when that is longer; each request must give up before that, with time to answer.
TEST(TranscriptionServerDeadline, EndsBeforeTheApplicationsStallRule) {
    const TranscriptionServerLimits limits;
    for (const double seconds : {0.0, 2.0, 30.0, 44.0, 45.0, 60.0, 600.0, 3600.0}) {
        const double deadline = limits.deadlineSeconds(seconds);
        EXPECT_GE(deadline, 30.0) << seconds;
        EXPECT_LE(deadline, std::max(45.0, seconds) - 5.0) << seconds;
        // A test's shorter wait holds for every length; a longer one never passes the usual limit.
        TranscriptionServerLimits shortened = limits, lengthened = limits;
        shortened.deadlineCapSeconds = 3.0;
        lengthened.deadlineCapSeconds = 7200.0;
        EXPECT_EQ(shortened.deadlineSeconds(seconds), 3.0) << seconds;
        EXPECT_EQ(lengthened.deadlineSeconds(seconds), deadline) << seconds;
    }
}

}  // namespace
}  // namespace orvel::engine::decoding
