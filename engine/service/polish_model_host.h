// The polish language model's life in the engine: loaded on the decode worker by the first chat
// request, a one-entry prompt cache so a request sharing its beginning with the last one skips that
// beginning, generation within the token budget, a re-warm of the cache after each dictation, and
// release after idleness.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/service/engine_core.h"
#include "engine/service/language_model.h"

namespace orvel::engine::service {

class PolishModelHost {
public:
    PolishModelHost(EngineCore& core, LanguageModelPackage& package);

    // Decode-worker operations.
    decoding::ModelResult<std::shared_ptr<LanguageModel>> loadPolish();
    std::shared_ptr<LruPromptCache> polish_prompt_cache();
    decoding::ModelResult<std::string> generatePolish(const std::vector<ChatMessage>& messages, double temperature);
    std::optional<decoding::ModelError> warmPolish();
    void evictPolishIfIdle(double idleSeconds);

    bool available() const { return package_.available(); }

private:
    EngineCore& core_;
    LanguageModelPackage& package_;
};

}  // namespace orvel::engine::service
