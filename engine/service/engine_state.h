// The engine's shared record of loaded models, last-use times, the polish prompt cache and the
// counters the health reply shows. Each field has one writing thread (model fields and decode
// counters: the decode worker; client_disconnects: the stream-audio route); the short lock makes each
// single read or write whole and is never held across a job or a wait.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoding/speech_model.h"
#include "engine/service/language_model.h"

namespace orvel::engine::service {

struct EngineStateFields {
    std::shared_ptr<decoding::SpeechModel> asr;
    std::optional<double> asr_last_used;
    std::shared_ptr<LanguageModel> polish;
    std::optional<double> polish_last_used;
    std::shared_ptr<LruPromptCache> polish_prompt_cache;
    long long last_prompt_cache_reuse = 0;
    std::optional<Tokens> last_polish_prompt;
    // Absent until first written; readers use the defaults of the health reply.
    std::optional<double> asr_load_started;
    std::optional<std::string> mel;
    std::optional<std::string> zhde_adapter;
    std::optional<std::vector<std::string>> zhde_last_routes;
    long long last_prompt_chars = 0;
    long long decodes_since_start = 0;
    long long unbiased_decodes = 0;
    long long client_disconnects = 0;
};

class EngineState {
public:
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mutex_);
        return f(fields_);
    }
    template <class F>
    auto read(F&& f) const {
        std::lock_guard lock(mutex_);
        return f(fields_);
    }

private:
    mutable std::mutex mutex_;
    EngineStateFields fields_;
};

}  // namespace orvel::engine::service
