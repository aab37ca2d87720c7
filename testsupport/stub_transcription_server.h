// An OpenAI-style transcription server on loopback for tests of the "server" speech backend: it
// answers /v1/audio/transcriptions with `pinned` when the request pins Chinese ("language" zh), else
// with `free`, and records each request's form fields (the file as its byte count). `answerWith`
// replaces the answer (a status, a reply without text, a slow or oversized reply).
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace orvel::testsupport {

class StubTranscriptionServer {
public:
    StubTranscriptionServer(std::string free, std::string pinned) : free_(std::move(free)), pinned_(std::move(pinned)) {
        server_.Post("/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
            std::map<std::string, std::string> fields;
            for (const auto& [name, item] : req.files) {
                fields[name] = name == "file" ? std::to_string(item.content.size()) : item.content;
            }
            const bool chinese = fields.count("language") && fields["language"] == "zh";
            std::function<void(httplib::Response&)> answer;
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(fields);
                answer = answer_;
            }
            if (answer) return answer(res);
            res.set_content(nlohmann::json{{"text", chinese ? pinned_ : free_}}.dump(), "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~StubTranscriptionServer() {
        server_.stop();
        thread_.join();
    }
    StubTranscriptionServer(const StubTranscriptionServer&) = delete;
    StubTranscriptionServer& operator=(const StubTranscriptionServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answerWith(std::function<void(httplib::Response&)> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    std::vector<std::map<std::string, std::string>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    std::string free_, pinned_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::map<std::string, std::string>> requests_;
    std::function<void(httplib::Response&)> answer_;
};

}  // namespace orvel::testsupport
