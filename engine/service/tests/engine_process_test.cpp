// The OrvelEngine executable as the application starts it: environment in, health on the loopback
// port out, a clean exit on SIGTERM (during an import too), and a refused start with a clear message.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/free_port.h"
#include "engine/decoding/temp_wav_file.h"
#include "engine/decoding/tone_test_model.h"
#include "orvel_build_paths.h"
#include "testsupport/wav_samples.h"

extern char** environ;

namespace {

using orvel::testsupport::freePort;

struct Spawned {
    pid_t pid = -1;
    std::string stderrPath;
};

Spawned spawnEngine(const std::vector<std::string>& envEntries, const std::string& stderrPath) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HOME=" + std::string(getenv("HOME") ? getenv("HOME") : "/tmp"),
                                    "ORVEL_SPEECH_BACKEND=test-tones"};
    env.insert(env.end(), envEntries.begin(), envEntries.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = ORVEL_ENGINE_EXECUTABLE;
    std::string launcher = "engine/orvel_engine.py";
    char* argv[] = {exe.data(), launcher.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Spawned spawned;
    spawned.stderrPath = stderrPath;
    posix_spawn(&spawned.pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned;
}

// Waits for `pid` to end. `heldBack`, when given, gets how long this process was kept from running
// meanwhile: the sum of its polls' overshoots. The engine runs at the same priority beside it, so time
// the machine gave neither of them is not the engine's.
int waitExit(pid_t pid, double timeoutS = 10.0, double* heldBack = nullptr) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + duration<double>(timeoutS);
    int status = 0;
    while (steady_clock::now() < deadline) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const auto asleep = steady_clock::now();
        std::this_thread::sleep_for(10ms);
        const auto over = steady_clock::now() - asleep - 10ms;
        if (heldBack && over > 2ms) *heldBack += duration<double>(over).count();
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(EngineProcess, ServesHealthOnTheLoopbackPortAndEndsOnSigterm) {
    const int port = freePort();
    orvel::engine::decoding::TempWavFile stderrFile;
    Spawned engine = spawnEngine({"ORVEL_ENGINE_PORT=" + std::to_string(port), "ORVEL_BUILD_ID=b1"}, stderrFile.path());
    ASSERT_GT(engine.pid, 0);
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/healthz");
    for (int i = 0; i < 500 && !res; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        res = client.Get("/healthz");
    }
    ASSERT_TRUE(res) << readFile(engine.stderrPath);
    EXPECT_EQ(
        res->body,
        "{\"status\":\"ok\",\"build\":\"b1\",\"pid\":" + std::to_string(engine.pid) +
            ",\"asr_loaded\":false,\"asr_load_stuck_s\":null,\"worker_busy\":null,\"mel\":\"not-loaded\","
            "\"zhde_adapter\":\"not-loaded\",\"zhde_last_routes\":[],\"polish_loaded\":false,\"bind\":\"127.0.0.1:" +
            std::to_string(port) +
            "\",\"bias\":{\"last_prompt_chars\":0,\"decodes\":0,\"unbiased\":0},\"client_disconnects\":0,"
            "\"prompt_cache\":{\"last_reuse_tokens\":0,\"entries\":0,\"mb\":0.0},\"polish_available\":false,"
            "\"recogniser\":\"test-tones\"}");
    // No polish server configured: the chat fails as a request, so the application keeps the raw text.
    auto chat = client.Post("/v1/chat/completions", R"({"model":"m","messages":[{"role":"user","content":"x"}]})",
                            "application/json");
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->status, 500);
    EXPECT_NE(chat->body.find("ORVEL_POLISH_SERVER_URL"), std::string::npos);

    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitExit(engine.pid), 0);
}

TEST(EngineProcess, RefusesToStartOnAPortThatIsNotANumber) {
    orvel::engine::decoding::TempWavFile stderrFile;
    Spawned engine = spawnEngine({"ORVEL_ENGINE_PORT=87a5"}, stderrFile.path());
    EXPECT_EQ(waitExit(engine.pid), 1);
    const std::string err = readFile(engine.stderrPath);
    EXPECT_NE(err.find("ORVEL_ENGINE_PORT=\"87a5\" is not a base-10 integer"), std::string::npos) << err;
}

// A SIGTERM while an import is decoded ends the engine at the import's next piece, not after the
// whole import (the application ends an engine that does not go within 2 s).
TEST(EngineProcess, ASigtermDuringAnImportEndsTheEngineAtTheNextPiece) {
    std::vector<float> samples;
    for (int i = 0; i < 60; ++i) {
        const std::vector<float> word = orvel::engine::decoding::synthesizeTones({i % 2 ? "hello" : "world"});
        samples.insert(samples.end(), word.begin(), word.end());
        samples.resize(samples.size() + 16000, 0.0f);  // a pause: each word is a piece of its own
    }
    orvel::engine::decoding::TempWavFile import;
    ASSERT_FALSE(orvel::testsupport::writeSamples(import, samples, 16000));
    const int port = freePort();
    orvel::engine::decoding::TempWavFile stderrFile;
    // Each piece takes half a second: the whole import, 30 s.
    Spawned engine =
        spawnEngine({"ORVEL_ENGINE_PORT=" + std::to_string(port), "ORVEL_TONES_MODEL_DELAY_S=0.5"}, stderrFile.path());
    ASSERT_GT(engine.pid, 0);
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < 500 && !client.Get("/healthz"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::thread importing([&] {
        httplib::Client uploader("127.0.0.1", port);
        uploader.set_read_timeout(std::chrono::seconds(60));
        uploader.Post("/v1/audio/transcriptions",
                      httplib::MultipartFormDataItems{{"file", readFile(import.path()), "import.wav", "audio/wav"}});
    });
    bool decoding = false;
    for (int i = 0; i < 1000 && !decoding; ++i) {
        auto health = client.Get("/healthz");
        decoding = health && health->body.find("\"fn\":\"_decode\"") != std::string::npos;
        if (!decoding) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(decoding) << readFile(engine.stderrPath);
    double heldBack = 0;
    const auto signalled = std::chrono::steady_clock::now();
    kill(engine.pid, SIGTERM);
    EXPECT_EQ(waitExit(engine.pid, 20.0, &heldBack), 0);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    // A piece takes 0.5 s; the whole import would take 30 s.
    EXPECT_LT(took - heldBack, 2.0) << "the engine took " << took << " s to end, " << heldBack
                                    << " s of them with this test held back by a busy machine";
    importing.join();
}

}  // namespace
