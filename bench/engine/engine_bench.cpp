// Starts OrvelEngine (tone test model, each transcription held 0.5 s) as a separate process and
// measures /healthz round trips from this process: with the engine idle, and while a stream of
// transcriptions keeps the decode worker busy. Reports the engine's resident memory when idle. With
// 1,000 other loopback sockets open, compares a round trip with the cost of the engine's check of the
// sender's user, which runs on every request.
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

#include "app/runtime/linux/loopback_socket_owner.h"
#include "testsupport/free_port.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "orvel_build_paths.h"
#include "testsupport/wav_samples.h"

namespace {

using orvel::testsupport::freePort;

// Measures how long a health request takes against a real engine process, and what the lookup of a
// socket's owner costs alone. The first benchmark to call engine() starts the process, outside its
// timed loop, and later ones reuse it until this program exits. The health cases send the same
// request and differ in what surrounds it: nothing, four threads posting audio, or a thousand
// further sockets held open by a helper object.
class Engine {
public:
    // Gives the child only these four variables instead of this process's environment, then polls
    // /healthz until it answers. The wait is bounded: 500 tries with 10 ms between them add up to
    // about 5 s of sleeping.
    Engine() : port_(freePort()) {
        std::vector<std::string> env = {"PATH=/usr/bin:/bin", "ORVEL_SPEECH_BACKEND=test-tones",
                                        "ORVEL_TONES_MODEL_DELAY_S=0.5", "ORVEL_ENGINE_PORT=" + std::to_string(port_)};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string exe = ORVEL_ENGINE_EXECUTABLE, launcher = "engine/orvel_engine.py";
        char* argv[] = {exe.data(), launcher.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 1 is the child's standard output; sending it to /dev/null keeps it out of the
        // benchmark's report.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        httplib::Client client("127.0.0.1", port_);
        for (int i = 0; i < 500 && !client.Get("/healthz"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // waitpid blocks until the engine has exited and collects its status, so no zombie process is
    // left behind.
    ~Engine() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    // The kernel gives VmRSS in kB, so a line with 51200 kB yields 50.0. substr(6) skips the
    // label, and stod passes over the blanks and stops at the unit. Without such a line the result
    // is 0.0.
    double rssMb() const {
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
    state.counters["engine_idle_rss_mb"] = engine().rssMb();
}
BENCHMARK(BM_HealthzIdle)->Unit(benchmark::kMicrosecond);

void BM_HealthzWhileDecoding(benchmark::State& state) {
    std::string wav;
    {
        orvel::engine::decoding::TempWavFile file;
        orvel::testsupport::writeSamples(file, orvel::engine::decoding::synthesizeTones({"hello", "world"}), 16000);
        std::ifstream in(file.path(), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        wav = out.str();
    }
    std::atomic<bool> stop{false};
    // Four clients keep transcriptions queued, so the worker is never idle while health is measured.
    std::vector<std::thread> load;
    // Each thread waits for its answer before posting again, so at most four requests are
    // outstanding. The threads use wav and stop by reference and must be joined before either goes
    // out of scope.
    for (int i = 0; i < 4; ++i) {
        load.emplace_back([&] {
            httplib::Client client("127.0.0.1", engine().port());
            client.set_read_timeout(std::chrono::seconds(60));
            while (!stop)
                client.Post("/v1/audio/transcriptions",
                            httplib::MultipartFormDataItems{{"file", wav, "d.wav", "audio/wav"}});
        });
    }
    httplib::Client client("127.0.0.1", engine().port());
    client.set_keep_alive(true);
    // Timing starts once the health answer shows worker_busy as an object; otherwise the first
    // samples could still meet an idle engine.
    while (client.Get("/healthz")->body.find("worker_busy\":{") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (auto _ : state) {
        auto res = client.Get("/healthz");
        if (!res || res->status != 200) state.SkipWithError("no health answer");
    }
    stop = true;
    for (std::thread& t : load) t.join();
}
// The measuring thread mostly waits on its socket and uses little processor time, so wall time has
// to decide the result and the number of iterations.
BENCHMARK(BM_HealthzWhileDecoding)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 500 loopback connections (1,000 sockets besides the listener), as on a busy machine.
class OtherLoopbackSockets {
public:
    // Binding to port 0 lets the kernel choose, and getsockname reads the port back for the
    // clients. connect can finish before accept is called because the kernel completes the
    // handshake through the listen queue, so one thread can open both ends in turn. The process
    // needs 1,001 free descriptors for this.
    OtherLoopbackSockets() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1024);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        for (int i = 0; i < 500; ++i) {
            const int client = socket(AF_INET, SOCK_STREAM, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fds_.push_back(client);
            fds_.push_back(accept(listener_, nullptr, nullptr));
        }
    }
    ~OtherLoopbackSockets() {
        for (int fd : fds_) close(fd);
        close(listener_);
    }

private:
    int listener_ = -1;
    std::vector<int> fds_;
};

void BM_HealthzIdleWithManySockets(benchmark::State& state) {
    OtherLoopbackSockets others;
    httplib::Client client("127.0.0.1", engine().port());
    client.set_keep_alive(true);
    for (auto _ : state) {
        auto res = client.Get("/healthz");
        if (!res || res->status != 200) state.SkipWithError("no health answer");
    }
}
BENCHMARK(BM_HealthzIdleWithManySockets)->Unit(benchmark::kMicrosecond);

// The check alone: the owner of one connection's far end, among 1,000 other loopback sockets.
void BM_SenderCheckWithManySockets(benchmark::State& state) {
    OtherLoopbackSockets others;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener, 1);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // This connection is never accepted: it stays established in the listener's queue while its
    // owner is looked up.
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    sockaddr_in own{};
    length = sizeof own;
    getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    const orvel::runtime::TcpEnd server{"127.0.0.1", ntohs(address.sin_port)};
    const orvel::runtime::TcpEnd sender{"127.0.0.1", ntohs(own.sin_port)};
    for (auto _ : state) {
        // This process opened the client socket itself, so its own effective user is the expected
        // answer.
        if (orvel::runtime::connectionPeerOwner(server, sender) != geteuid()) state.SkipWithError("owner not found");
    }
    close(client);
    close(listener);
}
BENCHMARK(BM_SenderCheckWithManySockets)->Unit(benchmark::kMicrosecond);

}  // namespace
