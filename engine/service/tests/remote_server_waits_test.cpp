// Servers the user runs, inside the application's waits: a real OrvelEngine process against scripted
// servers on loopback. A warm-up of the remote recogniser asks nothing of the server, and a polish
// request whose client has gone stops holding the polish lane, so the next one is answered.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "testsupport/engine_process.h"
#include "testsupport/stub_transcription_server.h"
#include "orvel_build_paths.h"

namespace orvel::engine::service {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A chat server whose first request hangs until the server ends; every later one is answered at once.
class HangsOncePolishServer {
public:
    HangsOncePolishServer() {
        server_.Post("/v1/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            if (++requests_ == 1) {
                released_.wait(lock, [this] { return ending_; });
                return;
            }
            res.set_content(
                Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", "Answered."}}},
                                                   {"finish_reason", "stop"}}})}}
                    .dump(),
                "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~HangsOncePolishServer() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    int requests_ = 0;
    bool ending_ = false;
};

std::string chatBody() {
    return Json{{"model", "qwen3-4b"}, {"messages", Json::array({Json{{"role", "user"}, {"content", "fix this"}}})}}
        .dump();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    while (Clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

TEST(RemoteServerWaits, AWarmUpOfTheRemoteRecogniserAsksNothingOfTheServer) {
    testsupport::StubTranscriptionServer server("hello", "hello");
    testsupport::EngineProcess engine(ORVEL_ENGINE_EXECUTABLE,
                                      {"ORVEL_SPEECH_BACKEND=server", "ORVEL_SPEECH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(engine.ready());
    httplib::Client client("127.0.0.1", engine.port());
    auto warm = client.Post("/v1/warmup", "", "application/json");
    ASSERT_TRUE(warm);
    ASSERT_EQ(warm->status, 200);
    // Done warming: the recogniser is loaded and the worker has nothing left to do.
    ASSERT_TRUE(eventually(
        [&] {
            auto health = client.Get("/healthz");
            if (!health || health->status != 200) return false;
            const Json reply = Json::parse(health->body);
            return reply.value("asr_loaded", false) &&
                   (!reply.contains("worker_busy") || reply["worker_busy"].is_null());
        },
        10s));
    EXPECT_TRUE(server.requests().empty()) << "the warm-up sent " << server.requests().size() << " request(s)";
}

TEST(RemoteServerWaits, APolishWhoseClientHasGoneNoLongerHoldsTheLane) {
    HangsOncePolishServer server;
    testsupport::EngineProcess engine(ORVEL_ENGINE_EXECUTABLE,
                                      {"ORVEL_SPEECH_BACKEND=test-tones", "ORVEL_POLISH_SERVER_URL=" + server.url()});
    ASSERT_TRUE(engine.ready());
    {
        // The application gives up on its request (here sooner than it would) and closes the connection.
        httplib::Client impatient("127.0.0.1", engine.port());
        impatient.set_read_timeout(1s);
        EXPECT_FALSE(impatient.Post("/v1/chat/completions", chatBody(), "application/json"));
    }
    ASSERT_EQ(server.requests(), 1);
    httplib::Client next("127.0.0.1", engine.port());
    next.set_read_timeout(20s);
    const auto started = Clock::now();
    auto res = next.Post("/v1/chat/completions", chatBody(), "application/json");
    ASSERT_TRUE(res) << "no answer within 20 s";
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Json::parse(res->body)["choices"][0]["message"]["content"], "Answered.");
    EXPECT_LT(Clock::now() - started, 5s);
}

}  // namespace
}  // namespace orvel::engine::service
