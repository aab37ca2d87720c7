// A stand-in engine on a free loopback port: the test sets each route's answer and reads what came in.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace orvel::engineclient::testing {

// Each route counts the hit, then runs the test's handler or, when none is set, gives a fixed
// answer. Requests are served on other threads, so a test holds the mutex while it sets a handler
// or reads a recorded request; the counters are atomic and need no lock.
class FakeEngineServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeEngineServer() {
        // Four workers let other routes answer while one handler waits. The server takes ownership
        // of the pool.
        server_.new_task_queue = [] { return new httplib::ThreadPool(4); };
        healthBody = "{\"status\":\"ok\",\"build\":\"1@/b\",\"pid\":" + std::to_string(getpid()) + "}";
        server_.Get("/healthz", [this](const httplib::Request& req, httplib::Response& res) {
            ++healthHits;
            // Held until the answer is done, unlike in the other routes, so a health handler must
            // not lock this mutex itself.
            std::lock_guard lock(mutex);
            if (health) return health(req, res);
            res.set_content(healthBody, "application/json");
        });
        server_.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            ++transcriptionHits;
            Handler handler;
            {
                // The handler is copied under the lock and run outside it, so a slow one does not
                // block the test or the other routes.
                std::lock_guard lock(mutex);
                lastTranscription = req;
                handler = transcription;
            }
            if (handler) return handler(req, res);
            res.set_content("{\"text\":\"hello\",\"duration\":1.5,\"language\":\"English\"}", "application/json");
        });
        server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            ++chatHits;
            Handler handler;
            {
                std::lock_guard lock(mutex);
                lastChatBody = req.body;
                handler = chat;
            }
            if (handler) return handler(req, res);
            res.set_content("{\"choices\":[{\"message\":{\"role\":\"assistant\",\"content\":\"Polished.\"}}]}",
                            "application/json");
        });
        server_.Post("/v1/warmup", [this](const httplib::Request& req, httplib::Response& res) {
            ++warmupHits;
            Handler handler;
            {
                std::lock_guard lock(mutex);
                handler = warmup;
            }
            if (handler) return handler(req, res);
            res.set_content("{\"warming\":true}", "application/json");
        });
        // Binding before the thread starts makes the port known to the test without a lock.
        port = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeEngineServer() { stop(); }

    // May be called by a test and again by the destructor: a thread already joined is skipped. The
    // join is required, since destroying a joinable thread ends the program.
    void stop() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }

    int port = 0;
    std::mutex mutex;
    std::string healthBody;
    Handler health, transcription, chat, warmup;
    httplib::Request lastTranscription;
    std::string lastChatBody;
    std::atomic<int> healthHits{0}, transcriptionHits{0}, chatHits{0}, warmupHits{0};

private:
    httplib::Server server_;
    std::thread thread_;
};

}  // namespace orvel::engineclient::testing
