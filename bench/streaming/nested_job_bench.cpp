// A 3 s dictation's plain request beside an import, alone and with a 180 s recording sent whole
// meanwhile (a retranscription, or the whole-recording fallback of a stream): the 180 s job runs at
// the import's breaks and gives way at its own pieces, so the dictation should answer within the
// import-alone figure plus a piece. Also the 180 s job's own time and how long a SIGTERM takes to end
// the engine during it. PocketSphinx, flite speech. A timing tool.
//
//   taskset -c 0,1 nested_job_bench [--runs N] [--engine PATH]
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/engineclient/engine_client.h"
#include "bench/streaming/spoken_recordings.h"
#include "testsupport/engine_process.h"
#include "orvel_build_paths.h"

using namespace orvel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::shared_ptr<engineclient::EngineClient> clientFor(int port) {
    engineclient::EngineClient::Options options;
    options.portCandidates = {port};
    return engineclient::EngineClient::make(std::make_shared<engineclient::CurlHttpTransport>(), nullptr, options);
}

// Whether the engine's worker runs a whole-file decode of at least `seconds` of audio now.
bool decodingAtLeast(int port, double seconds) {
    httplib::Client health("127.0.0.1", port);
    auto reply = health.Get("/healthz");
    if (!reply) return false;
    const auto body = nlohmann::json::parse(reply->body, nullptr, false);
    if (!body.is_object() || !body["worker_busy"].is_object()) return false;
    return body["worker_busy"]["audio_s"].get<double>() >= seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    std::string executable = ORVEL_ENGINE_EXECUTABLE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--engine") == 0) executable = argv[i + 1];
    }
    char pattern[] = "/tmp/orvel-nested-job-bench-XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    const std::vector<std::string> text = {
        "good morning everyone and thank you for joining the weekly planning meeting.",
        "first we will look at the numbers from last month and then at the plans for the next quarter.",
        "the team in the north office finished the new warehouse two weeks ahead of time.",
        "we still need to hire three more engineers before the end of the summer.",
        "please send your ideas for the training program to the office manager by thursday.",
        "if you have any questions please write them down and bring them to the next meeting.",
    };
    const bench::Recording block = bench::speak(folder, text, 0.8);
    if (block.pcm.empty()) return std::fprintf(stderr, "flite is needed\n"), 1;
    std::vector<std::int16_t> importPcm, longPcm;
    for (int i = 0; i < 20; ++i) importPcm.insert(importPcm.end(), block.pcm.begin(), block.pcm.end());
    while (static_cast<double>(longPcm.size()) / 16000.0 < 180.0)
        longPcm.insert(longPcm.end(), block.pcm.begin(), block.pcm.end());
    longPcm.resize(180 * 16000);
    const bench::Recording three =
        bench::speakBriefly(folder, {"please call me back when you have a moment."}, 3.0, 0.5);
    const auto importWav = bench::wavBytes(importPcm), longWav = bench::wavBytes(longPcm),
               threeWav = bench::wavBytes(three.pcm);
    const double importSeconds = static_cast<double>(importPcm.size()) / 16000.0;
    std::printf("import %.0f s, long job 180 s, dictation %.1f s, %d runs each\n", importSeconds,
                static_cast<double>(three.pcm.size()) / 16000.0, runs);

    testsupport::EngineProcess engine(executable, {"ORVEL_SPEECH_BACKEND=pocketsphinx"});
    if (!engine.ready()) return std::fprintf(stderr, "the engine did not start\n"), 1;
    const int port = engine.port();
    clientFor(port)->transcribe(threeWav, std::nullopt);  // the model loaded
    std::atomic<bool> stopping{false};
    std::thread importLoop([&] {
        const auto client = clientFor(port);
        while (!stopping) client->transcribe(importWav, std::nullopt);
    });
    auto waitForImport = [&] {
        while (!decodingAtLeast(port, importSeconds - 1)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(2));
    };
    std::vector<double> alone, nested, longJob;
    for (int r = 0; r < runs; ++r) {
        waitForImport();
        auto began = Clock::now();
        clientFor(port)->transcribe(threeWav, std::nullopt);
        alone.push_back(since(began));

        waitForImport();
        const auto longBegan = Clock::now();
        auto job = std::async(std::launch::async, [&] {
            clientFor(port)->transcribe(longWav, std::nullopt);
            return since(longBegan);
        });
        // The dictation comes once the 180 s job runs nested at the import's break.
        while (!decodingAtLeast(port, 179) || since(longBegan) < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        began = Clock::now();
        clientFor(port)->transcribe(threeWav, std::nullopt);
        nested.push_back(since(began));
        longJob.push_back(job.get());
        std::printf("run %d: beside the import %.2f s, beside it and the 180 s job %.2f s (180 s job %.1f s)\n", r + 1,
                    alone.back(), nested.back(), longJob.back());
    }
    // A stop during the nested job.
    waitForImport();
    auto job = std::async(std::launch::async, [&] { clientFor(port)->transcribe(longWav, std::nullopt); });
    while (!decodingAtLeast(port, 179)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto term = Clock::now();
    stopping = true;
    engine.stop(SIGTERM);
    const double termSeconds = since(term);
    job.wait();
    importLoop.join();
    std::printf(
        "\n3 s dictation: beside the import %.2f s (median), beside it and a nested 180 s job %.2f s "
        "(median; slowest %.2f); 180 s job %.1f s; SIGTERM during the nested job ended the engine in %.2f s\n",
        median(alone), median(nested), *std::max_element(nested.begin(), nested.end()), median(longJob), termSeconds);
    fs::remove_all(folder);
    return 0;
}
