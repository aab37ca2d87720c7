/*
 * Drives EngineClient over real HTTP against a FakeEngineServer, and calls its static helpers, the
 * stall policy and the peer verifier directly. The usual path is to install a handler on the
 * server, build a client with clientFor for its port, make a call, and then check the result, the
 * server's hit counters or the captured log. A client carries state from one call to the next,
 * namely the last good port and who wrote the latest text, so the order of calls and table rows
 * matters. The stall tests shrink the probe times to milliseconds and hold the upload open in the
 * handler, so that health probes run while a transcription is pending.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

// POSIX leaves it to the program to declare this; posix_spawn in the last test passes it on so the
// spawned process gets this one's environment.
extern char** environ;

#include "app/engineclient/engine_client.h"
#include "app/engineclient/engine_worker_stall_policy.h"
#include "app/engineclient/tests/fake_engine_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/free_port.h"
#include "testsupport/pseudo_language.h"
#include "testsupport/wav_file.h"

namespace orvel::engineclient {
namespace {

using testing::FakeEngineServer;
using testsupport::LogCapture;

// Builds a client that knows just the given ports, in the order they are to be tried. The null
// second argument leaves out the peer verifier, so a fake engine may report any pid or none. With
// the default 5 s probe delay, a fake that replies at once is finished before the first stall
// probe is due.
std::shared_ptr<EngineClient> clientFor(std::vector<int> ports, runtime::Seconds probeDelay = runtime::Seconds(5.0),
                                        runtime::Seconds probeInterval = runtime::Seconds(5.0)) {
    EngineClient::Options options;
    options.portCandidates = std::move(ports);
    options.stallProbeDelay = probeDelay;
    options.stallProbeInterval = probeInterval;
    return EngineClient::make(std::make_shared<CurlHttpTransport>(), nullptr, options);
}

// Begins like a WAV but has no readable format, so its length counts as 0 s and the stall rule
// falls back to its base limit. The zero byte, the CR LF and 0xFF would expose any step that
// treated the recording as text.
const std::vector<std::uint8_t> kWav = {'R', 'I', 'F', 'F', 0, 1, '\r', '\n', 0xFF};

TEST(MultipartBody, IsByteExactWithAndWithoutPrompt) {
    // The expected body is assembled from pieces so that each variant shares the same bytes. The
    // file part has no line break of its own at the end: the CR LF that closes it opens the
    // `fields` string.
    const std::string head =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n";
    // Built from iterators, which keeps the embedded zero byte; a conversion through a C string
    // would stop after "RIFF".
    const std::string wav(kWav.begin(), kWav.end());
    const std::string fields =
        "\r\n--B\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nqwen3-asr\r\n"
        "--B\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n";
    // The prompt's outer spaces are expected back unchanged: the blank test decides whether the
    // part is sent, but does not trim what is sent.
    const std::string prompt = "--B\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n  Orvel, 语音 \r\n";
    const std::string tail = "--B--\r\n";

    EXPECT_EQ(EngineClient::buildMultipartBody("B", kWav, std::string("  Orvel, 语音 ")),
              head + wav + fields + prompt + tail);
    // No prompt, an empty one and one of whitespace alone must give the same body, with the part
    // left out altogether. U+3000 is the ideographic space, so the blank test has to know more
    // than ASCII whitespace.
    for (const auto& none :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{" \n\t\u3000"}}) {
        EXPECT_EQ(EngineClient::buildMultipartBody("B", kWav, none), head + wav + fields + tail);
    }
}

TEST(MultipartBody, BoundaryIsOrvelAndAnUpperCaseUuid) {
    // The fixed 4 and the [89AB] are the version and variant digits of a random UUID; the match
    // also demands upper case.
    const std::regex shape("orvel-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string a = EngineClient::newBoundary();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_NE(a, EngineClient::newBoundary());
}

// Feeds health replies to the policy without a recording length, so just the base limits apply. A
// result names the job and its busy seconds; nullopt means keep waiting.
TEST(WorkerStallPolicy, RuleTable) {
    struct Case {
        const char* health;
        std::optional<EngineWorkerStallPolicy::Stall> expected;
    };
    // Limits are inclusive: 44.9 s passes and 45.0 s is a stall. `_warm_asr` is held to 30 s, but
    // just when asr_loaded is the boolean true; with false, "true" or 1 the 45 s limit stays,
    // which is why 30 s passes there and 45 s does not. A missing or non-string fn still stalls,
    // under the name "unknown", whereas an s that is not a number, or a worker_busy that is not an
    // object, yields no stall.
    const Case cases[] = {
        {R"({"worker_busy": null, "s": 99})", std::nullopt},
        {R"({"status": "ok"})", std::nullopt},
        {R"({"worker_busy": {"fn": "_decode", "s": 44.9}})", std::nullopt},
        {R"({"worker_busy": {"fn": "_decode", "s": 45.0}})", EngineWorkerStallPolicy::Stall{"_decode", 45.0}},
        {R"({"worker_busy": {"fn": "_warm_asr", "s": 30.0}, "asr_loaded": true})",
         EngineWorkerStallPolicy::Stall{"_warm_asr", 30.0}},
        {R"({"worker_busy": {"fn": "_warm_asr", "s": 30.0}, "asr_loaded": false})", std::nullopt},
        {R"({"worker_busy": {"fn": "_warm_asr", "s": 44.0}})", std::nullopt},
        {R"({"worker_busy": {"fn": "_warm_asr", "s": 30.0}, "asr_loaded": "true"})", std::nullopt},
        {R"({"worker_busy": {"fn": "_warm_asr", "s": 45}, "asr_loaded": 1})",
         EngineWorkerStallPolicy::Stall{"_warm_asr", 45}},
        {R"({"worker_busy": {"s": 60}})", EngineWorkerStallPolicy::Stall{"unknown", 60}},
        {R"({"worker_busy": {"fn": 7, "s": 60}})", EngineWorkerStallPolicy::Stall{"unknown", 60}},
        {R"({"worker_busy": {"fn": "_decode", "s": "50"}})", std::nullopt},
        {R"({"worker_busy": "busy"})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineWorkerStallPolicy::stall(nlohmann::json::parse(c.health)), c.expected) << c.health;
    }
    // JSON text cannot express NaN, so this value is built directly. It must count as no stall,
    // not as a time past the limit.
    EXPECT_EQ(EngineWorkerStallPolicy::stall(nlohmann::json{{"worker_busy", {{"fn", "_decode"}, {"s", NAN}}}}),
              std::nullopt);
}

// With a length given, a decode may run for 45 s or for the recording's length, whichever is
// longer.
TEST(WorkerStallPolicy, ALongRecordingMayDecodeForItsOwnLength) {
    struct Case {
        const char* health;
        double recordingSeconds;
        bool stall;
    };
    // For 240 s of audio, 100 s and 239.9 s pass and 240.0 s stalls; for 20 s of audio the 45 s
    // floor holds, as it does for a NaN length. A loaded `_warm_asr` gets no extension and stalls
    // at 30 s. A numeric audio_s replaces the caller's length even when it is 0, so 45 s stalls
    // despite a caller with 3600 s; the string "3600" is ignored and the caller's 5 s counts.
    const Case cases[] = {
        {R"({"worker_busy": {"fn": "_decode", "s": 45.0}})", 20.0, true},
        {R"({"worker_busy": {"fn": "_decode", "s": 100.0}})", 240.0, false},
        {R"({"worker_busy": {"fn": "_decode", "s": 239.9}})", 240.0, false},
        {R"({"worker_busy": {"fn": "_decode", "s": 240.0}})", 240.0, true},
        {R"({"worker_busy": {"fn": "_warm_asr", "s": 30.0}, "asr_loaded": true})", 240.0, true},
        {R"({"worker_busy": {"fn": "_decode", "s": 45.0}})", NAN, true},
        // The busy job's own length, as the engine reports it, decides, not the waiting caller's:
        // a short dictation behind a long import, and a long import behind a short dictation.
        {R"({"worker_busy": {"fn": "_decode", "s": 60.0, "audio_s": 3600.0}})", 5.0, false},
        {R"({"worker_busy": {"fn": "_decode", "s": 3600.0, "audio_s": 3600.0}})", 5.0, true},
        {R"({"worker_busy": {"fn": "_decode", "s": 60.0, "audio_s": 5.0}})", 3600.0, true},
        {R"({"worker_busy": {"fn": "_decode_window", "s": 45.0, "audio_s": 0}})", 3600.0, true},
        {R"({"worker_busy": {"fn": "_decode", "s": 60.0, "audio_s": "3600"}})", 5.0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EngineWorkerStallPolicy::stall(nlohmann::json::parse(c.health), c.recordingSeconds).has_value(),
                  c.stall)
            << c.health << " for " << c.recordingSeconds << " s";
    }
}

TEST(EngineClientStallWatch, RecordingLengthComesFromTheWavItself) {
    EXPECT_DOUBLE_EQ(EngineClient::recordingSeconds(testsupport::silentWav(240.0)), 240.0);
    auto cut = testsupport::silentWav(10.0);
    // silentWav produces 32,000 bytes per second, so removing 16,000 takes off half a second.
    // Trusting the header would grant a truncated file more waiting time than its audio justifies.
    cut.resize(cut.size() - 16000);  // the header claims 10 s, the bytes hold 9.5 s
    EXPECT_DOUBLE_EQ(EngineClient::recordingSeconds(cut), 9.5);
    // Unreadable or empty bytes give 0 rather than an error, which leaves the 45 s floor in force
    // for them.
    EXPECT_EQ(EngineClient::recordingSeconds(kWav), 0.0);
    EXPECT_EQ(EngineClient::recordingSeconds({}), 0.0);
}

// Runs the length rule through the whole client: the same recording is first waited for at 100
// busy seconds and then given up at 241.
TEST(EngineClientStallWatch, ALongRecordingIsWaitedForUntilItsDecodeOutlastsIt) {
    FakeEngineServer server;
    // Atomic because the test thread changes it while the server's threads read it to build health
    // replies.
    std::atomic<double> busy{100.0};
    std::atomic<int> probes{0};
    server.health = [&](const httplib::Request&, httplib::Response& res) {
        ++probes;
        res.set_content(R"({"build":"b","worker_busy":{"fn":"_decode","s":)" + std::to_string(busy.load()) + "}}",
                        "application/json");
    };
    std::atomic<bool> release{false};
    server.transcription = [&](const httplib::Request&, httplib::Response& res) {
        // Holds the upload open until six health requests have come in, so the reply itself proves
        // that the probes went on. The 1000 rounds of 10 ms cap the wait at about 10 s should the
        // probes stop.
        for (int i = 0; i < 1000 && !release && probes < 6; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"text":"four minutes","duration":240.0})", "application/json");
    };
    // Delay and interval of 5 ms let several probes fit into one held upload.
    auto client = clientFor({server.port}, runtime::Seconds(0.005), runtime::Seconds(0.005));
    const auto fourMinutes = testsupport::silentWav(240.0);
    // Busy for 100 s on a four-minute recording: the probes go on and the answer arrives.
    const auto waited = client->transcribe(fourMinutes, std::nullopt);
    ASSERT_TRUE(waited);
    EXPECT_EQ(waited.value(), "four minutes");
    EXPECT_GE(probes, 6);
    // The same job seen busy for longer than the recording lasts is a stall.
    busy = 241.0;
    // Must be reset before the second upload: with the count still at six or more, the handler
    // would answer at once and the watch might not get to see the stall.
    probes = 0;
    const auto stalled = client->transcribe(fourMinutes, std::nullopt);
    // Lets the handler of the abandoned upload leave its loop now instead of sleeping out its full
    // wait.
    release = true;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, EngineFailure::Kind::workerStall);
    EXPECT_DOUBLE_EQ(stalled.error().busySeconds, 241.0);
}

TEST(EngineClientIdentity, ReadsBuildAndPidAndToleratesOtherBodies) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    struct Case {
        std::string body;
        int status;
        std::optional<EngineIdentity> expected;
    };
    // A 200 reply proves that something answers, so even a body that is not JSON, or not an
    // object, gives an identity with empty fields. Fields are judged one by one: an empty build or
    // a string pid is dropped, and 1e12, too large for a pid, is dropped while build "b" stays. A
    // 503 gives no identity at all.
    const Case cases[] = {
        {R"({"build":"57@/opt/Orvel.app","pid":4242})", 200, EngineIdentity{"57@/opt/Orvel.app", 4242}},
        {R"({"build":"","pid":"12"})", 200, EngineIdentity{}},
        {R"({"build":"b","pid":1e12})", 200, EngineIdentity{"b", std::nullopt}},
        {"not json at all", 200, EngineIdentity{}},
        {"[1,2]", 200, EngineIdentity{}},
        {R"({"build":"x"})", 503, std::nullopt},
    };
    for (const auto& c : cases) {
        server.health = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        };
        EXPECT_EQ(client->identity(server.port), c.expected) << c.body;
    }
    // Nothing listens on a free port, so a refused connection reads the same as an unhealthy
    // engine: no identity.
    EXPECT_EQ(client->identity(testsupport::freePort()), std::nullopt);
}

// Both candidate ports are free ones with no listener. Every kind of request must then end in the
// same notRunning failure, not in a transport error of its own.
TEST(EngineClientLocate, NoEngineAnywhereFailsEveryRequestAsNotRunning) {
    LogCapture logs;
    auto client = clientFor({testsupport::freePort(), testsupport::freePort()});
    EXPECT_EQ(client->locate(), std::nullopt);
    EXPECT_FALSE(client->isAvailable());
    const auto transcript = client->transcribe(kWav, std::nullopt);
    ASSERT_FALSE(transcript);
    EXPECT_EQ(transcript.error(), EngineFailure::notRunning());
    EXPECT_EQ(transcript.error().description(), "The engine isn't answering — quit and reopen Orvel");
    const auto reply = client->complete("sys", "user");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), EngineFailure::notRunning());
    client->warmUp();
    // The warm-up runs in the background, so its log line can be relied on only after this wait.
    client->waitForWarmUps();
    EXPECT_TRUE(logs.has("warmup: engine not located — skipped"));
}

TEST(EngineClientLocate, TriesTheRememberedPortFirstAndFollowsAMovedEngine) {
    FakeEngineServer first;
    FakeEngineServer second;
    auto client = clientFor({first.port, second.port});
    EXPECT_EQ(client->locate(), first.port);

    // Lets the test switch the first engine between unhealthy and healthy without replacing its
    // handler. Its 503 makes locate move on to the second port, which then becomes the remembered
    // one.
    std::atomic<bool> firstDown{true};
    first.health = [&](const httplib::Request&, httplib::Response& res) {
        res.status = firstDown ? 503 : 200;
        res.set_content("{}", "application/json");
    };
    EXPECT_EQ(client->locate(), second.port);
    EXPECT_EQ(client->lastGoodPort(), second.port);

    // Both answer now; the remembered port is asked first and the others not at all.
    firstDown = false;
    // Taken just before the call, so that any further request to the first engine would show,
    // although that port stands first in the candidate list.
    const int firstHits = first.healthHits;
    EXPECT_EQ(client->locate(), second.port);
    EXPECT_EQ(first.healthHits, firstHits);
}

TEST(EngineClientTranscribe, SendsTheRecordingAndPromptAsAForm) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    const auto transcript = client->transcribe(kWav, std::string(" Orvel "));
    ASSERT_TRUE(transcript) << transcript.error().description();
    EXPECT_EQ(transcript.value(), "hello");
    // The request is stored by the server's thread, so it is read under the server's mutex.
    std::lock_guard lock(server.mutex);
    const auto& req = server.lastTranscription;
    EXPECT_TRUE(std::regex_match(req.get_header_value("Content-Type"),
                                 std::regex("multipart/form-data; boundary=orvel-[0-9A-F-]{36}")));
    ASSERT_TRUE(req.has_file("file"));
    EXPECT_EQ(req.get_file_value("file").content, std::string(kWav.begin(), kWav.end()));
    EXPECT_EQ(req.get_file_value("file").filename, "dictation.wav");
    EXPECT_EQ(req.get_file_value("model").content, "qwen3-asr");
    EXPECT_EQ(req.get_file_value("response_format").content, "json");
    EXPECT_EQ(req.get_file_value("prompt").content, " Orvel ");
    // The request names the loopback address with its port as host and carries no Origin, the
    // header by which browsers mark the page a request comes from.
    EXPECT_EQ(req.get_header_value("Host"), "127.0.0.1:" + std::to_string(server.port));
    EXPECT_FALSE(req.has_header("Origin"));
}

// An import of hours is sent from where the recording lies: the upload adds no second copy of it.
TEST(EngineClientTranscribe, ALongRecordingIsUploadedWithoutASecondCopy) {
    // The child uploads and measures its own peak; the stand-in engine runs here, started after the
    // fork so the child inherits no thread of it.
    int portPipe[2], report[2];
    // portPipe carries the port from parent to child, and report carries the measured growth back.
    // Each side closes the ends it does not use, so a read ends if the other process dies instead
    // of blocking forever.
    ASSERT_EQ(::pipe(portPipe), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(portPipe[1]);
        ::close(report[0]);
        int port = 0;
        // Stays at -1 if the port does not arrive or the upload fails, which the parent tells
        // apart from a true growth of 0.
        long growthKB = -1;
        // Blocks until the parent has started its server, since the port is written only after
        // that.
        if (::read(portPipe[0], &port, sizeof port) == static_cast<ssize_t>(sizeof port)) {
            // Created before the first measurement, so the recording itself is part of the
            // baseline and not of the growth.
            const auto wav = testsupport::silentWav(3000.0);  // 50 minutes: 96 MB
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            // ru_maxrss is the peak resident size, in kilobytes on Linux. A peak does not fall
            // again, so a copy that was made and freed during the upload still shows in the
            // difference.
            const long before = usage.ru_maxrss;
            const auto transcript = clientFor({port})->transcribe(wav, std::nullopt);
            ::getrusage(RUSAGE_SELF, &usage);
            if (transcript) growthKB = usage.ru_maxrss - before;
        }
        // Sent even after a failure, so the parent gets an answer either way. The child then
        // leaves through _exit, which skips the exit handlers and buffered output it inherited
        // from the test process.
        [[maybe_unused]] const auto written = ::write(report[1], &growthKB, sizeof growthKB);
        ::_exit(0);
    }
    ::close(portPipe[0]);
    ::close(report[1]);
    long growthKB = -1;
    {
        FakeEngineServer server;
        server.transcription = [](const httplib::Request& req, httplib::Response& res) {
            // 3000 s at 32,000 bytes per second is 96,000,000 bytes, above the 90 MiB (94,371,840)
            // asked for here. A truncated upload gets "{}", which has no text and so fails in the
            // child, leaving the growth at -1.
            res.set_content(req.get_file_value("file").content.size() > (90u << 20) ? R"({"text":"hello"})" : "{}",
                            "application/json");
        };
        [[maybe_unused]] const auto sent = ::write(portPipe[1], &server.port, sizeof server.port);
        // Waits for the child's report inside this block, because the server has to outlive the
        // upload. If the child dies first, the read meets the end of the pipe and growthKB keeps
        // its -1.
        [[maybe_unused]] const auto got = ::read(report[0], &growthKB, sizeof growthKB);
    }
    ::close(portPipe[1]);
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_GE(growthKB, 0) << "the upload failed";
    // A second copy would add about 93,750 KB, far past this limit of 32,768 KB, which still
    // leaves room for buffers and the HTTP library.
    EXPECT_LT(growthKB, 32 * 1024) << "the upload grew the client by " << growthKB / 1024
                                   << " MB for a 96 MB recording";
}

TEST(EngineClientTranscribe, MapsRepliesToTextOrFailures) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> text;
        std::optional<EngineFailure::Kind> failure;
        std::string description;
    };
    // The code inside detail outranks the status: empty_audio gives the same failure with 400 and
    // with 500. As a bare string in detail it is not a code, so the 422 row stays a plain
    // badResponse. On a 200, a missing or null duration is harmless and the text keeps its spaces,
    // but a body without text is a decoding failure.
    const Case cases[] = {
        {400, R"({"detail":{"code":"empty_audio"}})", std::nullopt, EngineFailure::Kind::emptyAudio,
         "Orvel didn't hear anything — check whether another app is using the microphone, then try again"},
        {400, R"({"detail":{"code":"too_long"}})", std::nullopt, EngineFailure::Kind::badResponse,
         "The engine returned 400"},
        {400, R"({"detail":{"code":"bad_audio"}})", std::nullopt, EngineFailure::Kind::badAudio,
         "Orvel couldn't read this audio — the recording is damaged or not in a format the engine reads"},
        {413, R"({"detail":{"code":"payload_too_large","limit_bytes":4,"message":"larger than the 4096 MiB limit"}})",
         std::nullopt, EngineFailure::Kind::tooLarge,
         "This recording is too large for the engine — larger than the 4096 MiB limit"},
        {500, R"({"detail":{"code":"empty_audio"}})", std::nullopt, EngineFailure::Kind::emptyAudio, ""},
        {422, R"({"detail":"empty_audio"})", std::nullopt, EngineFailure::Kind::badResponse, "The engine returned 422"},
        // The engine's own account of a failure reaches the user, naming the setting to fix.
        {500, R"({"detail":"speech server ORVEL_SPEECH_SERVER_URL=http://127.0.0.1:9 did not answer within 33 s"})",
         std::nullopt, EngineFailure::Kind::badResponse,
         "The transcription server set by ORVEL_SPEECH_SERVER_URL failed: speech server "
         "ORVEL_SPEECH_SERVER_URL=http://127.0.0.1:9 did not answer within 33 s"},
        {500, R"({"detail":"cannot read the upload: disk full"})", std::nullopt, EngineFailure::Kind::badResponse,
         "The engine couldn't finish the request — the log names the cause"},
        {200, R"({"text":"  spaced  ","duration":null})", "  spaced  ", std::nullopt, ""},
        {200, R"({"text":"no duration"})", "no duration", std::nullopt, ""},
        {200, R"({"transcript":"x"})", std::nullopt, EngineFailure::Kind::decoding, ""},
        {200, "<html>", std::nullopt, EngineFailure::Kind::decoding, ""},
    };
    for (const auto& c : cases) {
        server.transcription = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        };
        const auto result = client->transcribe(kWav, std::nullopt);
        if (c.text) {
            ASSERT_TRUE(result) << c.body;
            EXPECT_EQ(result.value(), *c.text);
        } else {
            ASSERT_FALSE(result) << c.body;
            EXPECT_EQ(result.error().kind, *c.failure) << c.body;
            // An empty description in a row means that the wording is not checked, not that it is
            // expected to be empty.
            if (!c.description.empty()) {
                EXPECT_EQ(result.error().description(), c.description);
            }
        }
    }
}

// Who wrote the text is the latest reply's word: the English recogniser's text is English whatever
// the user speaks, a server's is in the user's languages; a reply naming neither, or no reply yet,
// leaves it not known, and a failed request changes nothing.
TEST(EngineClientTranscribe, TheLatestReplyNamesWhoWroteTheText) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    EXPECT_EQ(client->englishRecogniserWrote(), std::nullopt) << "nothing transcribed yet";
    struct Case {
        int status;
        std::string body;
        std::optional<bool> english;
    };
    // The rows run in order on one client, and the failing ones depend on it: the 500 expects the
    // true left by the row above, the 400 the false above it. An unknown name, a missing one or a
    // non-string such as 7 clears the earlier answer instead of keeping it.
    const Case cases[] = {
        {200, R"({"text":"um okay sounds good","recogniser":"english"})", true},
        {500, R"({"detail":"cannot read the upload: disk full"})", true},
        {200, R"({"text":"eles compraram um carro","recogniser":"server"})", false},
        {400, R"({"detail":{"code":"empty_audio"}})", false},
        {200, R"({"text":"tones","recogniser":"test-tones"})", std::nullopt},
        {200, R"({"text":"an older engine"})", std::nullopt},
        {200, R"({"text":"um okay","recogniser":"english"})", true},
        {200, R"({"text":"x","recogniser":7})", std::nullopt},
    };
    for (const auto& c : cases) {
        server.transcription = [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        };
        (void)client->transcribe(kWav, std::nullopt);
        EXPECT_EQ(client->englishRecogniserWrote(), c.english) << c.body;
    }
    // The streamed road's whole recording is answered the same way.
    server.transcription = [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"text":"okay","recogniser":"server","stream_final":"answered"})", "application/json");
    };
    ASSERT_TRUE(client->transcribeAfterStream(kWav, std::nullopt, "s1"));
    // The last table row left the answer unknown, so this false must come from the reply to
    // transcribeAfterStream.
    EXPECT_EQ(client->englishRecogniserWrote(), false);
}

// Before any transcription, the engine's health reply says who will write the text, so a first
// dictation's streamed sentences are prepared as its transcription will be.
TEST(EngineClientTranscribe, TheHealthReplyNamesWhoWillWriteTheTextBeforeAnyTranscription) {
    FakeEngineServer server;
    server.healthBody =
        "{\"status\":\"ok\",\"build\":\"1@/b\",\"pid\":" + std::to_string(getpid()) + ",\"recogniser\":\"english\"}";
    auto client = clientFor({server.port});
    EXPECT_EQ(client->englishRecogniserWrote(), std::nullopt) << "no engine asked yet";
    // The availability check fetches the health reply, and the recogniser named there is
    // remembered as a side effect; no recording has been sent by then.
    ASSERT_TRUE(client->isAvailable());
    EXPECT_EQ(client->englishRecogniserWrote(), true);
}

// The engine's own account is English: it goes to the log, cut short, and the user reads the failure
// in the interface language.
TEST(EngineClientTranscribe, TheEnginesAccountGoesToTheLogNotIntoTheUsersLanguage) {
    // Has to be in place while description() is called, as this is where the failure turns into
    // text for the user.
    const testsupport::PseudoLanguageScope pseudo;
    ASSERT_TRUE(pseudo.ready()) << "the pseudo-language catalog (the target orvel_pseudo_catalog)";
    LogCapture logs;
    FakeEngineServer server;
    server.transcription = [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_content(R"({"detail":"cannot read the upload: disk full"})", "application/json");
    };
    auto client = clientFor({server.port});
    const auto result = client->transcribe(kWav, std::nullopt);
    ASSERT_FALSE(result);
    // The message must come from the language catalog, and the next check makes sure that none of
    // the engine's English has been mixed into it.
    EXPECT_TRUE(testsupport::lookedUp(result.error().description())) << result.error().description();
    EXPECT_EQ(result.error().description().find("disk full"), std::string::npos);
    EXPECT_TRUE(logs.has("transcribe: the engine returned 500: cannot read the upload: disk full"));

    server.transcription = [](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        // 400 characters is past the log's limit: the line keeps the first 300 and ends in an
        // ellipsis.
        res.set_content("{\"detail\":\"" + std::string(400, 'x') + "\"}", "application/json");
    };
    ASSERT_FALSE(client->transcribe(kWav, std::nullopt));
    EXPECT_TRUE(logs.has("transcribe: the engine returned 500: " + std::string(300, 'x') + "…"));
}

TEST(EngineClientTranscribe, LogsCharactersDurationAndPromptLength) {
    LogCapture logs;
    FakeEngineServer server;
    server.transcription = [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"text":"你好 world","duration":3.271})", "application/json");
    };
    auto client = clientFor({server.port});
    ASSERT_TRUE(client->transcribe(kWav, std::string("语音 Orvel")));
    // Characters are counted, not bytes: "你好 world" is 2 + 1 + 5 = 8 although it takes 12 bytes in
    // UTF-8, and the prompt "语音 Orvel" is 8 in the same way. The duration 3.271 is rounded to two
    // places.
    EXPECT_TRUE(logs.has("decoded 8 chars from 3.27s, prompt 8 chars"));
    // Goes back to the fake's built-in reply, "hello", hence 5 characters. The blank prompt is
    // logged as 0 characters because it is not sent.
    server.transcription = nullptr;
    ASSERT_TRUE(client->transcribe(kWav, std::string("   ")));
    EXPECT_TRUE(logs.has("decoded 5 chars from 1.50s, prompt 0 chars"));
}

TEST(EngineClientStallWatch, AConfirmedStallAbandonsTheUpload) {
    FakeEngineServer server;
    std::atomic<bool> release{false};
    server.transcription = [&](const httplib::Request&, httplib::Response& res) {
        // The upload stays unanswered for up to 5 s, far longer than the watch needs, so the stall
        // decides the result and not the reply.
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res.set_content(R"({"text":"late"})", "application/json");
    };
    std::atomic<int> probes{0};
    server.health = [&](const httplib::Request&, httplib::Response& res) {
        // The first answer is locate's; the watch's probes then see the worker busy, the second past the rule.
        const int n = probes++;
        // Requests 0 and 1 report 10.0 s, below the limit; request 2 reports 47.8 s, past the 45 s
        // that applies to a recording of unreadable length.
        const double seconds = n < 2 ? 10.0 : 47.8;
        res.set_content(R"({"build":"b","worker_busy":{"fn":"_decode","s":)" + std::to_string(seconds) + "}}",
                        "application/json");
    };
    auto client = clientFor({server.port}, runtime::Seconds(0.01), runtime::Seconds(0.01));
    const auto result = client->transcribe(kWav, std::nullopt);
    release = true;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EngineFailure::Kind::workerStall);
    EXPECT_EQ(result.error().fn, "_decode");
    EXPECT_DOUBLE_EQ(result.error().busySeconds, 47.8);
    // One health request from locate and two from the watch: a single probe past the limit is
    // enough, and none follows it.
    EXPECT_EQ(probes, 3);
}

TEST(EngineClientStallWatch, FailingProbesNeverEndTheUploadAndAQuickUploadSendsNoProbe) {
    FakeEngineServer server;
    // A 30 s delay puts the first probe far beyond this quick reply, so any health request besides
    // locate's would show in the counter.
    auto quick = clientFor({server.port}, runtime::Seconds(30.0), runtime::Seconds(30.0));
    ASSERT_TRUE(quick->transcribe(kWav, std::nullopt));
    EXPECT_EQ(server.healthHits, 1);  // locate's only

    std::atomic<int> probes{0};
    server.health = [&](const httplib::Request&, httplib::Response& res) {
        // The first health request is locate's and has to succeed, or no upload would start. Every
        // later one fails with 500.
        if (probes++ == 0) return res.set_content(R"({"build":"b"})", "application/json");
        res.status = 500;
    };
    // Answers only once four health requests have arrived, which means at least three probes were
    // sent and did not end the upload.
    server.transcription = [&](const httplib::Request&, httplib::Response& res) {
        while (probes < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content(R"({"text":"done"})", "application/json");
    };
    auto watched = clientFor({server.port}, runtime::Seconds(0.005), runtime::Seconds(0.005));
    const auto result = watched->transcribe(kWav, std::nullopt);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.value(), "done");
}

TEST(EngineClientComplete, SendsTheChatAndReadsTheFirstChoice) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    const auto reply = client->complete("be brief", "hello there");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value(), "Polished.");
    const auto sent = nlohmann::json::parse(server.lastChatBody);
    EXPECT_EQ(sent["model"], "qwen3-4b-polish");
    EXPECT_DOUBLE_EQ(sent["temperature"].get<double>(), 0.3);
    EXPECT_EQ(
        sent["messages"],
        nlohmann::json::parse(R"([{"role":"system","content":"be brief"},{"role":"user","content":"hello there"}])"));

    server.chat = [](const httplib::Request&, httplib::Response& res) {
        // A 200 without any choice is still a failure, and it keeps the status it came with.
        res.set_content(R"({"choices":[]})", "application/json");
    };
    const auto empty = client->complete("s", "u");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), EngineFailure::badResponse(200));
    server.chat = [](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        res.set_content(R"({"detail":{"code":"empty_audio"}})", "application/json");
    };
    // The chat road does not interpret the detail code: the body that means emptyAudio for a
    // transcription is a plain badResponse here.
    EXPECT_EQ(client->complete("s", "u").error(), EngineFailure::badResponse(400));
}

TEST(EngineClientComplete, ARememberedDeadPortIsDroppedAndTheEngineFoundAgain) {
    auto gone = std::make_unique<FakeEngineServer>();
    FakeEngineServer alive;
    auto client = clientFor({gone->port, alive.port});
    // Makes the client remember the first port, so that stopping this engine leaves it with a
    // stale one.
    ASSERT_EQ(client->locate(), gone->port);
    gone->stop();
    // The caller sees no error: within this one call the client drops the dead port, finds the
    // other engine and sends the chat there once.
    const auto reply = client->complete("s", "u");
    ASSERT_TRUE(reply);
    EXPECT_EQ(alive.chatHits, 1);
    EXPECT_EQ(client->lastGoodPort(), alive.port);

    alive.stop();
    // With both engines gone, the search finds nothing and the result is notRunning rather than a
    // connection error.
    EXPECT_EQ(client->complete("s", "u").error(), EngineFailure::notRunning());
}

TEST(EngineClientHealth, ReportsAConfiguredPolishBackend) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    EXPECT_FALSE(client->polishBackendConfigured());
    // Changing the body between calls shows that the health reply is read afresh each time. Only
    // the boolean true counts, so "yes" is a no, and so is an engine that does not answer.
    server.healthBody = R"({"build":"b","polish_available":true})";
    EXPECT_TRUE(client->polishBackendConfigured());
    server.healthBody = R"({"build":"b","polish_available":"yes"})";
    EXPECT_FALSE(client->polishBackendConfigured());
    server.stop();
    EXPECT_FALSE(client->polishBackendConfigured());
}

TEST(EngineClientWarmUp, LogsWarmOnlyAfterAnAnswer) {
    FakeEngineServer server;
    auto client = clientFor({server.port});
    {
        LogCapture logs;
        client->warmUp();
        client->waitForWarmUps();
        EXPECT_EQ(server.warmupHits, 1);
        EXPECT_TRUE(logs.has("warmup: /v1/warmup posted (timeout 300s) — the ASR load is queued"));
        EXPECT_TRUE(logs.has("warmup: returned — ASR model warm"));
    }
    server.warmup = [](const httplib::Request&, httplib::Response& res) { res.status = 500; };
    // A new capture, so the "returned" line of the successful first warm-up cannot be mistaken for
    // one from this failed attempt.
    LogCapture logs;
    client->warmUp();
    client->waitForWarmUps();
    EXPECT_FALSE(logs.has("warmup: returned — ASR model warm"));
    EXPECT_TRUE(logs.has("warmup: failed — the engine returned 500"));
}

TEST(EnginePeerVerifier, TrustsOnlyTheListenerThatRunsTheEngineExecutable) {
    FakeEngineServer server;
    // The fake server runs inside this test process, so /proc/self/exe is the listener's
    // executable and getpid() its pid. Each refusal below changes one thing: the pid, the port or
    // the expected executable.
    const ProcEnginePeerVerifier ours("/proc/self/exe");
    EXPECT_TRUE(ours.verify(server.port, getpid()).trusted);
    EXPECT_FALSE(ours.verify(server.port, std::nullopt).trusted);
    EXPECT_FALSE(ours.verify(server.port, getppid()).trusted);  // alive, ours, but not the listener
    EXPECT_FALSE(ours.verify(testsupport::freePort(), getpid()).trusted);
    EXPECT_FALSE(ours.verify(server.port, 1).trusted);
    const ProcEnginePeerVerifier other("/usr/bin/env");
    EXPECT_FALSE(other.verify(server.port, getpid()).trusted);

    // The client neither locates nor names an engine that fails the check.
    server.healthBody = R"({"build":"b","pid":)" + std::to_string(getppid()) + "}";
    EngineClient::Options options;
    options.portCandidates = {server.port};
    auto client = EngineClient::make(std::make_shared<CurlHttpTransport>(),
                                     std::make_shared<ProcEnginePeerVerifier>("/proc/self/exe"), options);
    EXPECT_EQ(client->locate(), std::nullopt);
    // The recording is not sent to a listener that fails the check; the hit counter below confirms
    // that no upload reached it.
    EXPECT_EQ(client->transcribe(kWav, std::nullopt).error(), EngineFailure::notRunning());
    EXPECT_EQ(server.transcriptionHits, 0);
    server.healthBody = R"({"build":"b","pid":)" + std::to_string(getpid()) + "}";
    // The same client accepts the engine as soon as it reports the right pid, so an earlier
    // refusal is not remembered.
    EXPECT_EQ(client->locate(), server.port);
}

TEST(EnginePeerVerifier, AcceptsTheOldBuildsEngineAfterAnInPlaceUpdate) {
    namespace fs = std::filesystem;
    // The pid in the path keeps test runs that happen at the same time from sharing the directory.
    const fs::path dir = fs::temp_directory_path() / ("orvel-engineclient-" + std::to_string(getpid())) / "update";
    fs::create_directories(dir);
    const fs::path engine = dir / "OrvelEngine";
    fs::copy_file("/bin/sleep", engine, fs::copy_options::overwrite_existing);
    pid_t pid = 0;
    const char* argv[] = {engine.c_str(), "30", nullptr};
    // posix_spawn returns an error number instead of setting errno; 0 means the process was
    // started.
    ASSERT_EQ(posix_spawn(&pid, engine.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    EXPECT_TRUE(ProcEnginePeerVerifier::runsExecutable(pid, engine));
    fs::remove(engine);  // replaced by an update: the kernel now names it "... (deleted)"
    EXPECT_TRUE(ProcEnginePeerVerifier::runsExecutable(pid, engine));
    // The name must match in full: "OrvelEngin" is a mere prefix of the running file's name, so a
    // loose comparison made to allow for the deleted marker would let it through.
    EXPECT_FALSE(ProcEnginePeerVerifier::runsExecutable(pid, dir / "OrvelEngin"));
    // The running file is a copy of /bin/sleep with the same content, so this shows that the path
    // decides and not the bytes.
    EXPECT_FALSE(ProcEnginePeerVerifier::runsExecutable(pid, "/bin/sleep"));
    EXPECT_TRUE(ProcEnginePeerVerifier::belongsToThisUser(pid));
    ::kill(pid, SIGKILL);
    // Reaps the killed process, which would otherwise stay a zombie until the test program ends.
    waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace orvel::engineclient
