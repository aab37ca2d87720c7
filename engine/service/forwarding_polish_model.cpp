#include "engine/service/forwarding_polish_model.h"

#include <nlohmann/json.hpp>

#include "engine/decoding/openai_server_address.h"
#include "engine/decoding/openai_server_post.h"

namespace orvel::engine {
namespace {

using Json = nlohmann::ordered_json;

class ByteState final : public PromptCacheState {
public:
    std::int64_t nbytes() const override { return static_cast<std::int64_t>(tokens.size()); }
    std::size_t token_count() const override { return tokens.size(); }
    std::shared_ptr<PromptCacheState> clone() const override { return std::make_shared<ByteState>(*this); }
    bool trim_to(std::size_t count) override {
        if (count < tokens.size()) tokens.resize(count);
        return true;
    }
    Tokens tokens;  // everything processed so far
};

class ForwardingPolishModel final : public LanguageModel {
public:
    ForwardingPolishModel(OpenAiServerAddress address, std::string model_name, PolishServerLimits limits)
        : address_(std::move(address)), model_name_(std::move(model_name)), limits_(limits) {}

    ModelResult<Tokens> apply_chat_template(const std::vector<ChatMessage>& messages) override {
        Json chat = Json::array();
        for (const ChatMessage& m : messages) chat.push_back({{"role", m.role}, {"content", m.content}});
        const std::string rendered = chat.dump();
        Tokens tokens;
        tokens.reserve(rendered.size());
        for (unsigned char byte : rendered) tokens.push_back(byte);
        return tokens;
    }

    std::shared_ptr<PromptCacheState> make_prompt_cache() override { return std::make_shared<ByteState>(); }

    std::optional<ModelError> stream_generate(const Tokens& prompt_rest, int max_tokens, const std::optional<Sampler>& sampler,
                                              PromptCacheState& cache,
                                              const std::function<bool(const GenerationStep&)>& on_step) override {
        auto& state = static_cast<ByteState&>(cache);
        state.tokens.insert(state.tokens.end(), prompt_rest.begin(), prompt_rest.end());
        std::string rendered(state.tokens.size(), '\0');
        for (std::size_t i = 0; i < state.tokens.size(); ++i) rendered[i] = static_cast<char>(state.tokens[i]);
        Json request;
        request["model"] = model_name_;
        request["messages"] = Json::parse(rendered, nullptr, false);
        if (request["messages"].is_discarded()) return ModelError{"polish prompt is not a rendered chat"};
        request["max_tokens"] = max_tokens;
        request["stream"] = false;
        if (sampler) request["temperature"] = sampler->temperature;

        auto response = post_json_to_openai_server(address_, request.dump(),
                                                   {limits_.timeout_seconds, limits_.max_reply_bytes},
                                                   "polish server " + address_.scheme_host_port);
        if (!response) return ModelError{response.error()};
        if (response.value().status != 200) {
            return ModelError{"polish server answered " + std::to_string(response.value().status)};
        }
        const Json reply = Json::parse(response.value().body, nullptr, false);
        const Json* choice = nullptr;
        if (reply.is_object() && reply.contains("choices") && reply["choices"].is_array() && !reply["choices"].empty()) {
            choice = &reply["choices"][0];
        }
        if (choice == nullptr || !choice->contains("message") || !(*choice)["message"].contains("content") ||
            !(*choice)["message"]["content"].is_string()) {
            return ModelError{"polish server reply has no choices[0].message.content"};
        }
        const std::string content = (*choice)["message"]["content"].get<std::string>();
        std::string finish = "stop";
        if (choice->contains("finish_reason") && (*choice)["finish_reason"].is_string()) {
            finish = (*choice)["finish_reason"].get<std::string>();
        }
        if (content.empty()) {
            on_step({"", 0, finish});
            return std::nullopt;
        }
        for (std::size_t i = 0; i < content.size(); ++i) {
            GenerationStep step{std::string(1, content[i]), static_cast<unsigned char>(content[i]), std::nullopt};
            if (i + 1 == content.size()) step.finish_reason = finish;
            state.tokens.push_back(step.token);  // the state now covers the reply too, like the cache key
            if (!on_step(step)) break;
        }
        return std::nullopt;
    }

private:
    OpenAiServerAddress address_;
    std::string model_name_;
    PolishServerLimits limits_;
};

}  // namespace

std::optional<OpenAiServerAddress> parse_polish_server_url(const std::string& url) {
    return parse_openai_server_url(url, "/chat/completions");
}

ForwardingPolishPackage::ForwardingPolishPackage(std::optional<std::string> server_url,
                                                 std::optional<std::string> model_name, PolishServerLimits limits)
    : server_url_(std::move(server_url)), model_name_(model_name.value_or("qwen3-4b-polish")), limits_(limits) {}

ModelResult<std::shared_ptr<LanguageModel>> ForwardingPolishPackage::load(const std::string&) {
    if (!server_url_) {
        return ModelError{"no polish model on this machine: set ORVEL_POLISH_SERVER_URL to an OpenAI-compatible "
                          "server (for example a local llama.cpp server)"};
    }
    auto address = parse_polish_server_url(*server_url_);
    if (!address) return ModelError{"ORVEL_POLISH_SERVER_URL is not an http(s) URL: " + *server_url_};
    return std::shared_ptr<LanguageModel>(std::make_shared<ForwardingPolishModel>(*address, model_name_, limits_));
}

}  // namespace orvel::engine
