// Starts OrvelEngine (tone test model, each transcription held 0.5 s) as a separate process and
// measures /healthz round trips from this process: with the engine idle, and while a stream of
// transcriptions keeps the decode worker busy. Reports the engine's resident memory when idle.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/free_port.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"

namespace {

using orvel::testsupport::free_port;

class Engine {
public:
    Engine() : port_(free_port()) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ORVEL_SPEECH_BACKEND=test-tones",
                                        "ORVEL_TEST_MODEL_DELAY_S=0.5", "ORVEL_ENGINE_PORT=" + std::to_string(port_)};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = ORVEL_ENGINE_EXECUTABLE, launcher = "engine/orvel_engine.py";
        char* argv[] = {exe.data(), launcher.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        httplib::Client client("127.0.0.1", port_);
        for (int i = 0; i < 500 && !client.Get("/healthz"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Engine() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    double rss_mb() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        }
        return 0.0;
    }

private:
    int port_;
    pid_t pid_ = -1;
};

Engine& engine() {
    static Engine instance;
    return instance;
}

void BM_HealthzIdle(benchmark::State& state) {
    httplib::Client client("127.0.0.1", engine().port());
    client.set_keep_alive(true);
    for (auto _ : state) {
        auto res = client.Get("/healthz");
        if (!res || res->status != 200) state.SkipWithError("no health answer");
    }
    state.counters["engine_idle_rss_mb"] = engine().rss_mb();
}
BENCHMARK(BM_HealthzIdle)->Unit(benchmark::kMicrosecond);

void BM_HealthzWhileDecoding(benchmark::State& state) {
    std::string wav;
    {
        orvel::engine::TempWavFile file;
        file.write_samples(orvel::engine::synthesize_tones({"hello", "world"}), 16000);
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        wav = out.str();
    }
    std::atomic<bool> stop{false};
    // Four clients keep transcriptions queued, so the worker is never idle while health is measured.
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i) {
        load.emplace_back([&] {
            httplib::Client client("127.0.0.1", engine().port());
            client.set_read_timeout(std::chrono::seconds(60));
            while (!stop) client.Post("/v1/audio/transcriptions", httplib::MultipartFormDataItems{{"file", wav, "d.wav", "audio/wav"}});
        });
    }
    httplib::Client client("127.0.0.1", engine().port());
    client.set_keep_alive(true);
    while (client.Get("/healthz")->body.find("worker_busy\":{") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto _ : state) {
        auto res = client.Get("/healthz");
        if (!res || res->status != 200) state.SkipWithError("no health answer");
    }
    stop = true;
    for (std::thread& t : load) t.join();
}
BENCHMARK(BM_HealthzWhileDecoding)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
