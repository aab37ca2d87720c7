// A deterministic language model for tests: its tokens are the code points of the rendered chat,
// its prompt-cache state is the token list it has processed, and its reply is scripted. It records
// what it was asked (tokens processed, budget, sampler) and can be held or made to fail.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/text/unicode_text.h"
#include "engine/service/language_model.h"

namespace orvel::engine::service::testing {

// The settings and records shared by the test, the package and the models it loads. They live
// outside the model, so counts and scripts carry on when a model is evicted and loaded again. The
// mutex covers only the records; reply, finishReasonOnLastStep and onStage are read without it, so
// set them while no load or generation is running.
struct ScriptedControls {
    // By default answers with the last user message, wrapped in white space that the caller is
    // expected to trim.
    std::function<std::string(const std::vector<ChatMessage>&)> reply = [](const std::vector<ChatMessage>& messages) {
        std::string user;
        for (const ChatMessage& m : messages) {
            if (m.role == "user") user = m.content;
        }
        return "\nPolished: " + user + "  ";
    };
    bool finishReasonOnLastStep = true;
    std::function<void(const std::string& stage)> onStage;  // "load", "generate"
    std::atomic<int> failNextLoads{0};
    std::atomic<int> failNextGenerations{0};
    std::atomic<int> loads{0};
    std::mutex mutex;                    // guards the records below
    std::vector<std::size_t> processed;  // prompt tokens processed by each generation
    std::vector<int> maxTokens;
    std::vector<std::optional<double>> temperatures;
    std::vector<int> stepsTaken;
};

class ScriptedState final : public PromptCacheState {
public:
    // Counts four bytes a token, the size of its 32-bit value: 10 tokens give 40.
    std::int64_t nbytes() const override { return static_cast<std::int64_t>(tokens.size() * 4); }
    std::size_t tokenCount() const override { return tokens.size(); }
    // Copies the token list, so trimming or extending the clone leaves the original as it was.
    std::shared_ptr<PromptCacheState> clone() const override { return std::make_shared<ScriptedState>(*this); }
    // Only shortens. A count at or above the present size changes nothing and still reports
    // success.
    bool trimTo(std::size_t count) override {
        if (count < tokens.size()) tokens.resize(count);
        return true;
    }
    Tokens tokens;
};

class ScriptedLanguageModel final : public LanguageModel {
public:
    explicit ScriptedLanguageModel(std::shared_ptr<ScriptedControls> controls) : controls_(std::move(controls)) {}

    // System "s" and user "u" become "<system>s\n<user>u\n<assistant>", 29 tokens. Chats that
    // begin alike therefore share a token prefix, which is what prompt reuse works on.
    decoding::ModelResult<Tokens> applyChatTemplate(const std::vector<ChatMessage>& messages) override {
        std::string rendered;
        for (const ChatMessage& m : messages) rendered += "<" + m.role + ">" + m.content + "\n";
        rendered += "<assistant>";
        Tokens tokens;
        for (char32_t c : text::toU32(rendered)) tokens.push_back(static_cast<std::int32_t>(c));
        // streamGenerate receives only the tokens that are not cached yet, so the messages for the
        // scripted reply are kept here. The template must be applied on the same model before it
        // generates.
        lastMessages_ = messages;
        return tokens;
    }

    std::shared_ptr<PromptCacheState> makePromptCache() override { return std::make_shared<ScriptedState>(); }

    // Takes the uncached rest of the prompt, adds it to the cache state and then sends the reply
    // one code point at a time, until the reply ends, maxTokens is reached or onStep returns
    // false.
    std::optional<decoding::ModelError> streamGenerate(
        const Tokens& rest, int maxTokens, const std::optional<Sampler>& sampler, PromptCacheState& cache,
        const std::function<bool(const GenerationStep&)>& onStep) override {
        // Called before the mutex is taken, so a test that holds the generation here can still
        // read the records.
        if (controls_->onStage) controls_->onStage("generate");
        {
            std::lock_guard lock(controls_->mutex);
            controls_->processed.push_back(rest.size());
            controls_->maxTokens.push_back(maxTokens);
            controls_->temperatures.push_back(sampler ? std::optional<double>(sampler->temperature) : std::nullopt);
        }
        // A scripted failure comes after the request is recorded and before the cache is touched.
        // It leaves an entry in processed, maxTokens and temperatures but none in stepsTaken.
        if (controls_->failNextGenerations.load() > 0) {
            --controls_->failNextGenerations;
            return decoding::ModelError{"scripted model: generation failed on request"};
        }
        // The cast relies on the cache having come from makePromptCache or from a clone of such a
        // state.
        auto& state = static_cast<ScriptedState&>(cache);
        state.tokens.insert(state.tokens.end(), rest.begin(), rest.end());
        const std::u32string reply = text::toU32(controls_->reply(lastMessages_));
        int steps = 0;
        for (std::size_t i = 0; i < reply.size() && steps < maxTokens; ++i) {
            GenerationStep step{text::toUtf8(reply[i]), static_cast<std::int32_t>(reply[i]), std::nullopt};
            // The finish reason belongs to the last code point of the reply, so a reply cut short
            // by the budget carries none.
            if (i + 1 == reply.size() && controls_->finishReasonOnLastStep) step.finish_reason = "stop";
            // The token enters the cache before onStep is asked, so the one at which the caller
            // stops is cached and counted too.
            state.tokens.push_back(step.token);
            ++steps;
            if (!onStep(step)) break;
        }
        std::lock_guard lock(controls_->mutex);
        controls_->stepsTaken.push_back(steps);
        return std::nullopt;
    }

private:
    std::shared_ptr<ScriptedControls> controls_;
    std::vector<ChatMessage> lastMessages_;
};

class ScriptedLanguagePackage final : public LanguageModelPackage {
public:
    explicit ScriptedLanguagePackage(std::shared_ptr<ScriptedControls> controls = std::make_shared<ScriptedControls>())
        : controls(std::move(controls)) {}
    decoding::ModelResult<std::shared_ptr<LanguageModel>> load(const std::string&) override {
        // Counted before the failure check, so loads includes failed attempts.
        ++controls->loads;
        if (controls->onStage) controls->onStage("load");
        if (controls->failNextLoads.load() > 0) {
            --controls->failNextLoads;
            return decoding::ModelError{"scripted model: files missing"};
        }
        // Each load makes a new model, but all of them share the package's controls.
        return std::shared_ptr<LanguageModel>(std::make_shared<ScriptedLanguageModel>(controls));
    }
    bool available() const override { return true; }

    std::shared_ptr<ScriptedControls> controls;
};

}  // namespace orvel::engine::service::testing
