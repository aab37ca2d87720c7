// The polish model of this build: the chat is forwarded to an OpenAI-compatible server the user
// runs (a local llama.cpp server or similar), named by ORVEL_POLISH_SERVER_URL. Without that setting
// no polish model exists: every load fails, so the application delivers the raw text.
//
// The "tokens" of this model are the bytes of the chat rendered as JSON: the prompt cache then
// measures how much of a request's beginning matches the last one, and a warm-up sends the last
// chat with a one-token limit so the server's own prompt cache holds it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/service/language_model.h"

namespace orvel::engine {

struct PolishServerAddress {
    std::string scheme_host_port;  // "http://127.0.0.1:8080"
    std::string completions_path;  // "/v1/chat/completions"
};

// nullopt for a URL that is not http(s)://host[:port][/path].
std::optional<PolishServerAddress> parse_polish_server_url(const std::string& url);

class ForwardingPolishPackage final : public LanguageModelPackage {
public:
    ForwardingPolishPackage(std::optional<std::string> server_url, std::optional<std::string> model_name,
                            double timeout_seconds = 300.0);
    ModelResult<std::shared_ptr<LanguageModel>> load(const std::string& repo_id) override;
    bool available() const override { return server_url_.has_value(); }

private:
    std::optional<std::string> server_url_;
    std::string model_name_;
    double timeout_seconds_;
};

}  // namespace orvel::engine
