// The polish model of this build: the chat is forwarded to an OpenAI-compatible server the user
// runs (a local llama.cpp server or similar), named by ORVEL_POLISH_SERVER_URL. Without that setting
// no polish model exists: every load fails, so the application delivers the raw text.
//
// The "tokens" of this model are the bytes of the chat rendered as JSON: the prompt cache then
// measures how much of a request's beginning matches the last one, and a warm-up sends the last
// chat with a one-token limit so the server's own prompt cache holds it.
//
// Each request is bounded: it ends by its deadline however the server paces its reply, and a reply
// past the cap is cut off as it arrives, so a faulty server holds neither a polish nor memory for ever.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "engine/decoding/openai_server_address.h"
#include "engine/service/engine_constants.h"
#include "engine/service/language_model.h"

namespace orvel::engine::service {

// The server and its chat path ("http://127.0.0.1:8080", "/v1/chat/completions"); nullopt for a URL
// that is not http(s)://host[:port][/path].
std::optional<decoding::OpenAiServerAddress> parsePolishServerUrl(const std::string& url);

struct PolishServerLimits {
    // The whole request: connecting, sending and the reply, inside the application's wait for it.
    double timeoutSeconds = kRemoteShareOfAppWait * kAppChatWaitSeconds;
    // A polish reply is a few kilobytes of text; it is never inflated, so this caps its memory.
    std::size_t maxReplyBytes = 1 << 20;
};

class ForwardingPolishPackage final : public LanguageModelPackage {
public:
    ForwardingPolishPackage(std::optional<std::string> serverUrl, std::optional<std::string> modelName,
                            PolishServerLimits limits = {});
    decoding::ModelResult<std::shared_ptr<LanguageModel>> load(const std::string& repoId) override;
    bool available() const override { return serverUrl_.has_value(); }

private:
    std::optional<std::string> serverUrl_;
    std::string modelName_;
    PolishServerLimits limits_;
};

}  // namespace orvel::engine::service
