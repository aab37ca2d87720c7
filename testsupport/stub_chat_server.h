// A scripted OpenAI-style chat server on loopback, standing in for the engine: it answers the health
// route (saying whether a polish backend is configured) and gives each chat request the next scripted
// reply, recording every request body. Used by orvel-polish and the polish tests.
#pragma once

#include <httplib.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace orvel::testsupport {

class StubChatServer {
public:
    explicit StubChatServer(bool polishAvailable = true) : polishAvailable_(polishAvailable) {
        server_.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
            nlohmann::json reply{
                {"build", "stub"}, {"pid", static_cast<int>(::getpid())}, {"polish_available", polishAvailable_}};
            res.set_content(reply.dump(), "application/json");
        });
        server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
            std::string reply;
            std::function<std::string(const std::string&)> answer;
            {
                std::lock_guard<std::mutex> guard(lock_);
                requests_.push_back(req.body);
                if (!polishAvailable_ || failRequests_) {
                    res.status = 500;
                    res.set_content(R"({"detail":"no polish server is configured"})", "application/json");
                    return;
                }
                answer = answer_;
                if (!answer) {
                    if (!replies_.empty()) {
                        last_ = replies_.front();
                        replies_.pop_front();
                    }
                    reply = last_;
                }
            }
            // Outside the lock: an answer may take its time while the test reads the requests.
            if (answer) reply = answer(req.body);
            nlohmann::json body{{"choices", {{{"message", {{"role", "assistant"}, {"content", reply}}}}}}};
            res.set_content(body.dump(), "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // A stop before the loop has started would be missed and the join would wait forever.
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~StubChatServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    StubChatServer(const StubChatServer&) = delete;
    StubChatServer& operator=(const StubChatServer&) = delete;

    int port() const { return port_; }
    // Replies in order; the last one repeats once the script is used up.
    void script(std::vector<std::string> replies) {
        std::lock_guard<std::mutex> guard(lock_);
        replies_.assign(replies.begin(), replies.end());
    }
    // Every reply made from its request's body instead of the script.
    void answerWith(std::function<std::string(const std::string& body)> answer) {
        std::lock_guard<std::mutex> guard(lock_);
        answer_ = std::move(answer);
    }
    // A configured backend that fails: every chat request is answered with an error.
    void failRequests() {
        std::lock_guard<std::mutex> guard(lock_);
        failRequests_ = true;
    }
    std::vector<std::string> requests() const {
        std::lock_guard<std::mutex> guard(lock_);
        return requests_;
    }

private:
    bool polishAvailable_;
    bool failRequests_ = false;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::deque<std::string> replies_;
    std::function<std::string(const std::string&)> answer_;
    std::string last_;
    std::vector<std::string> requests_;
};

}  // namespace orvel::testsupport
