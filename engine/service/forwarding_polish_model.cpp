/*
 * Presents a remote OpenAI-compatible chat server as a local language model by using the bytes of
 * the JSON-rendered chat as tokens. The package checks the configured URL and builds the model;
 * the model renders messages to bytes, and generation joins the cached bytes with the new ones,
 * parses them back into messages and posts them. The server's complete reply is then replayed to
 * the caller one byte at a time. The cache saves no work on the server: it holds the text needed
 * to rebuild the full request when the caller passes only the part after a cached prefix.
 */
#include "engine/service/forwarding_polish_model.h"

#include <nlohmann/json.hpp>

#include "engine/decoding/openai_server_address.h"
#include "engine/decoding/openai_server_post.h"

namespace orvel::engine::service {
namespace {

using Json = nlohmann::ordered_json;

// A prompt cache that is just the byte sequence so far, so its size in bytes equals its token
// count. Cloning copies the whole sequence, and the copies then grow independently.
class ByteState final : public PromptCacheState {
public:
    std::int64_t nbytes() const override { return static_cast<std::int64_t>(tokens.size()); }
    std::size_t tokenCount() const override { return tokens.size(); }
    std::shared_ptr<PromptCacheState> clone() const override { return std::make_shared<ByteState>(*this); }
    bool trimTo(std::size_t count) override {
        // Only ever shortens: trimming 900 tokens to 600 keeps the first 600, while a count of 900
        // or more changes nothing.
        if (count < tokens.size()) tokens.resize(count);
        return true;
    }
    Tokens tokens;  // everything processed so far
};

class ForwardingPolishModel final : public LanguageModel {
public:
    ForwardingPolishModel(decoding::OpenAiServerAddress address, std::string modelName, PolishServerLimits limits)
        : address_(std::move(address)), modelName_(std::move(modelName)), limits_(limits) {}

    // The rendering must stay plain JSON, because streamGenerate parses these same bytes back.
    // Each token is one byte from 0 to 255, so a non-ASCII character takes several tokens.
    decoding::ModelResult<Tokens> applyChatTemplate(const std::vector<ChatMessage>& messages) override {
        Json chat = Json::array();
        for (const ChatMessage& m : messages) chat.push_back({{"role", m.role}, {"content", m.content}});
        const std::string rendered = chat.dump();
        Tokens tokens;
        tokens.reserve(rendered.size());
        for (unsigned char byte : rendered) tokens.push_back(byte);
        return tokens;
    }

    std::shared_ptr<PromptCacheState> makePromptCache() override { return std::make_shared<ByteState>(); }

    std::optional<decoding::ModelError> streamGenerate(
        const Tokens& promptRest, int maxTokens, const std::optional<Sampler>& sampler, PromptCacheState& cache,
        const std::function<bool(const GenerationStep&)>& onStep) override {
        // Unchecked cast: the cache must be one made by makePromptCache of this class or a clone
        // of it.
        auto& state = static_cast<ByteState&>(cache);
        // With 900 bytes cached and 120 in promptRest, the request is built from all 1020. Cached
        // prefix and rest must therefore join into one complete JSON array.
        state.tokens.insert(state.tokens.end(), promptRest.begin(), promptRest.end());
        std::string rendered(state.tokens.size(), '\0');
        for (std::size_t i = 0; i < state.tokens.size(); ++i) rendered[i] = static_cast<char>(state.tokens[i]);
        Json request;
        request["model"] = modelName_;
        // Parsing with exceptions off yields a discarded value for bad JSON, which the next line
        // turns into a returned error.
        request["messages"] = Json::parse(rendered, nullptr, false);
        if (request["messages"].is_discarded()) return decoding::ModelError{"polish prompt is not a rendered chat"};
        request["max_tokens"] = maxTokens;
        request["stream"] = false;
        // Without a sampler the field is left out and the choice of temperature falls to the
        // server.
        if (sampler) request["temperature"] = sampler->temperature;

        auto response =
            decoding::postJsonToOpenaiServer(address_, request.dump(), {limits_.timeoutSeconds, limits_.maxReplyBytes},
                                             "polish server " + address_.schemeHostPort);
        if (!response) return decoding::ModelError{response.error()};
        if (response.value().status != 200) {
            return decoding::ModelError{"polish server answered " + std::to_string(response.value().status)};
        }
        // A body that is not JSON becomes a discarded value; it is no object, so choice stays null
        // and the error below covers it too.
        const Json reply = Json::parse(response.value().body, nullptr, false);
        const Json* choice = nullptr;
        if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() &&
            !reply["choices"].empty()) {
            choice = &reply["choices"][0];
        }
        // The order matters: each test guards the lookup after it, since indexing a const JSON
        // object by a missing key is undefined.
        if (choice == nullptr || !choice->contains("message") || !(*choice)["message"].contains("content") ||
            !(*choice)["message"]["content"].is_string()) {
            return decoding::ModelError{"polish server reply has no choices[0].message.content"};
        }
        const std::string content = (*choice)["message"]["content"].get<std::string>();
        std::string finish = "stop";
        if (choice->contains("finish_reason") && (*choice)["finish_reason"].is_string()) {
            finish = (*choice)["finish_reason"].get<std::string>();
        }
        if (content.empty()) {
            // An empty reply still produces one step, so the caller receives the finish reason;
            // its token 0 is a filler and is not added to the cache.
            onStep({"", 0, finish});
            return std::nullopt;
        }
        // A multi-byte character is spread over several steps, so a single step's text may not be
        // valid UTF-8 alone. The finish reason comes with the last byte only; a caller that stops
        // earlier never sees it.
        for (std::size_t i = 0; i < content.size(); ++i) {
            GenerationStep step{std::string(1, content[i]), static_cast<unsigned char>(content[i]), std::nullopt};
            if (i + 1 == content.size()) step.finish_reason = finish;
            state.tokens.push_back(step.token);  // the state now covers the reply too, like the cache key
            if (!onStep(step)) break;
        }
        return std::nullopt;
    }

private:
    decoding::OpenAiServerAddress address_;
    std::string modelName_;
    PolishServerLimits limits_;
};

}  // namespace

std::optional<decoding::OpenAiServerAddress> parsePolishServerUrl(const std::string& url) {
    return decoding::parseOpenaiServerUrl(url, "/chat/completions");
}

// The URL is only stored here; a missing or malformed one is reported by load.
ForwardingPolishPackage::ForwardingPolishPackage(std::optional<std::string> serverUrl,
                                                 std::optional<std::string> modelName, PolishServerLimits limits)
    : serverUrl_(std::move(serverUrl)), modelName_(modelName.value_or("qwen3-4b-polish")), limits_(limits) {}

// The path argument is ignored, as there are no local weights to read. Success means the URL
// parsed, not that the server answers: the first contact is in streamGenerate.
decoding::ModelResult<std::shared_ptr<LanguageModel>> ForwardingPolishPackage::load(const std::string&) {
    if (!serverUrl_) {
        return decoding::ModelError{
            "no polish model on this machine: set ORVEL_POLISH_SERVER_URL to an OpenAI-compatible "
            "server (for example a local llama.cpp server)"};
    }
    auto address = parsePolishServerUrl(*serverUrl_);
    if (!address) return decoding::ModelError{"ORVEL_POLISH_SERVER_URL is not an http(s) URL: " + *serverUrl_};
    return std::shared_ptr<LanguageModel>(std::make_shared<ForwardingPolishModel>(*address, modelName_, limits_));
}

}  // namespace orvel::engine::service
