// The language-model package as the polish model uses it: a loader by repository id, the chat
// template, a prompt-cache state per model, streamed generation step by step, and a least-recently-
// used store of prompt caches keyed by (model, tokens).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoding/model_result.h"

namespace orvel::engine::service {

using Tokens = std::vector<std::int32_t>;

struct ChatMessage {
    std::string role;
    std::string content;
};

struct GenerationStep {
    std::string text;
    std::int32_t token = 0;
    std::optional<std::string> finish_reason;  // set on the last step only
};

// A model's state after processing a token sequence.
class PromptCacheState {
public:
    virtual ~PromptCacheState() = default;
    virtual std::int64_t nbytes() const = 0;
    virtual std::size_t tokenCount() const = 0;
    virtual std::shared_ptr<PromptCacheState> clone() const = 0;
    // Cuts the state back to its first `count` tokens; false when this state cannot be cut.
    virtual bool trimTo(std::size_t count) = 0;
};

struct Sampler {
    double temperature = 0.0;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // The chat rendered for the model with the generation prompt added and thinking switched off.
    virtual decoding::ModelResult<Tokens> applyChatTemplate(const std::vector<ChatMessage>& messages) = 0;
    virtual std::shared_ptr<PromptCacheState> makePromptCache() = 0;
    // Processes `promptRest` on top of `cache` and generates; `onStep` is called for every step
    // and returns false to stop. Ends after `maxTokens` steps or when a step carries a finish reason.
    virtual std::optional<decoding::ModelError> streamGenerate(
        const Tokens& promptRest, int maxTokens, const std::optional<Sampler>& sampler, PromptCacheState& cache,
        const std::function<bool(const GenerationStep&)>& onStep) = 0;
};

class LanguageModelPackage {
public:
    virtual ~LanguageModelPackage() = default;
    virtual decoding::ModelResult<std::shared_ptr<LanguageModel>> load(const std::string& repoId) = 0;
    // Whether a polish model can be had at all (on this build: a configured polish server).
    virtual bool available() const = 0;
};

// At most `maxEntries` prompt caches and `maxBytes` bytes; the least recently used go first.
class LruPromptCache {
public:
    LruPromptCache(std::size_t maxEntries, std::int64_t maxBytes);

    struct Nearest {
        std::shared_ptr<PromptCacheState> entry;  // a copy cut back to the shared beginning, or null
        Tokens rest;                              // the tokens the entry does not cover
    };
    // The entry sharing the longest beginning with `tokens`.
    Nearest fetchNearest(const std::string& model, const Tokens& tokens);
    void insert(const std::string& model, const Tokens& tokens, std::shared_ptr<PromptCacheState> state);
    std::size_t size() const;
    std::int64_t nbytes() const;

private:
    struct Entry {
        std::string model;
        Tokens tokens;
        std::shared_ptr<PromptCacheState> state;
    };
    void evictLocked();

    const std::size_t maxEntries_;
    const std::int64_t maxBytes_;
    mutable std::mutex mutex_;  // the health reply reads size and bytes from its own thread
    std::list<Entry> entries_;  // most recently used first
};

}  // namespace orvel::engine::service
