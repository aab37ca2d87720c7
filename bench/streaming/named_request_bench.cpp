// A short dictation's own request against its plain whole-file request on the engine's roads
// that hear no stream live: the speech-server backend (a scripted server answering each post in
// 0.8 s) and the test recogniser (1 s a decode). The dictation is streamed at recorder pace through
// the application's stream client; at the release its recording is sent naming the stream while
// the stream ends beside it, as the application's whole-file road after a stream that typed
// nothing. The plain request is the same recording sent whole with no stream. Also the number of
// recordings the speech server received for each. A timing tool: each run takes as long as its
// recording.
//
//   taskset -c 0,1 named_request_bench [--runs N] [--engine PATH]
//
// --engine: another build's engine (one built before a change), in place of this build's.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "app/livedelivery/live_stream_run.h"
#include "bench/streaming/spoken_recordings.h"
#include "engine/decoding/tone_test_model.h"
#include "testsupport/engine_process.h"
#include "testsupport/stub_transcription_server.h"
#include "orvel_build_paths.h"

using namespace orvel;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::shared_ptr<engineclient::EngineClient> clientFor(int port) {
    engineclient::EngineClient::Options options;
    options.portCandidates = {port};
    return engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, options);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// About 3.2 s of the test recogniser's words.
std::vector<std::int16_t> phrase() {
    std::vector<std::string> words;
    const char* cycle[] = {"hello", "world", "one", "two", "three", "orvel", "test", "quick", "fox", "hello"};
    for (const char* w : cycle) words.emplace_back(w);
    std::vector<std::int16_t> pcm;
    for (float s : engine::decoding::synthesizeTones(words))
        pcm.push_back(static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f)));
    return pcm;
}

struct Figures {
    std::vector<double> named, plain;
    std::string how;
};

Figures measure(int port, const std::vector<std::int16_t>& pcm, int runs) {
    Figures f;
    const auto client = clientFor(port);
    const std::vector<std::uint8_t> wav = bench::wavBytes(pcm);
    for (int r = 0; r < runs; ++r) {
        livedelivery::LiveStreamRun::Options options;
        options.port = port;
        Clock::time_point released;
        std::future<double> named;
        options.onRelease = [&](const std::optional<std::string>& session) {
            released = Clock::now();
            if (!session) return;
            named = std::async(std::launch::async, [&, session] {
                auto answer = client->transcribeAfterStream(wav, std::nullopt, *session);
                if (answer) f.how = answer.value().streamFinal;
                return since(released);
            });
        };
        livedelivery::LiveStreamRun::run(pcm, options);
        if (named.valid()) f.named.push_back(named.get());
        const auto began = Clock::now();
        client->transcribe(wav, std::nullopt);
        f.plain.push_back(since(began));
    }
    return f;
}

void report(const char* road, const Figures& f, const char* extra) {
    std::printf("%-34s named %.2f s (slowest %.2f)  plain %.2f s (slowest %.2f)  %s  [%s]\n", road, median(f.named),
                f.named.empty() ? 0 : *std::max_element(f.named.begin(), f.named.end()), median(f.plain),
                f.plain.empty() ? 0 : *std::max_element(f.plain.begin(), f.plain.end()), extra, f.how.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string executable = ORVEL_ENGINE_EXECUTABLE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--engine") == 0) executable = argv[i + 1];
    }
    const std::vector<std::int16_t> pcm = phrase();
    std::printf("a %.1f s phrase, %d runs each, medians\n", static_cast<double>(pcm.size()) / 16000.0, runs);
    {
        testsupport::StubTranscriptionServer server("hello world one two three orvel test quick fox hello", "");
        server.answerWith([](httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            res.set_content(R"({"text":"hello world one two three orvel test quick fox hello"})", "application/json");
        });
        testsupport::EngineProcess engine(executable,
                                          {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
        if (!engine.ready()) return std::fprintf(stderr, "the engine did not start\n"), 1;
        const Figures f = measure(engine.port(), pcm, runs);
        // Every post the server received: the stream's windows, the named and the plain requests.
        std::size_t whole = 0;
        for (const auto& request : server.requests())
            if (request.count("file") && std::stoul(request.at("file")) >= bench::wavBytes(pcm).size()) ++whole;
        char extra[96];
        std::snprintf(extra, sizeof extra, "whole recordings received %zu for %d runs", whole, runs);
        report("speech server, 0.8 s a post", f, extra);
    }
    {
        testsupport::EngineProcess engine(
            executable, {"ORVEL_SPEECH_BACKEND=test-tones", "ORVEL_TONES_MODEL_DELAY_S=1.0"},
            std::getenv("ORVEL_BENCH_ENGINE_LOG") ? std::getenv("ORVEL_BENCH_ENGINE_LOG") : "/dev/null");
        if (!engine.ready()) return std::fprintf(stderr, "the engine did not start\n"), 1;
        report("test recogniser, 1 s a decode", measure(engine.port(), pcm, runs), "");
    }
    return 0;
}
