/*
 * Runs chat prompts through the polish model and keeps the prompt cache that shortens later runs.
 * The model, the cache, the last prompt and the last-used time live in core_.state, while loading
 * and generation run outside the state calls. generatePolish records the prompt that warmPolish
 * later replays, and evictPolishIfIdle drops the model and its cache together.
 */
#include "engine/service/polish_model_host.h"

#include "app/text/unicode_text.h"
#include "engine/service/engine_constants.h"
#include "engine/service/polish_token_budget.h"

namespace orvel::engine::service {

PolishModelHost::PolishModelHost(EngineCore& core, LanguageModelPackage& package) : core_(core), package_(package) {}

// Checking for the model and storing it are separate state calls, so this relies on the decode
// worker being its only caller. The last-used time is renewed even when the model was already
// there.
decoding::ModelResult<std::shared_ptr<LanguageModel>> PolishModelHost::loadPolish() {
    std::shared_ptr<LanguageModel> model = core_.state.read([](const EngineStateFields& s) { return s.polish; });
    if (!model) {
        core_.applyMlxCacheLimit();
        auto loaded = package_.load(POLISH_MODEL_ID);
        if (!loaded) return loaded;
        model = loaded.value();
        core_.state.with([&](EngineStateFields& s) { s.polish = model; });
    }
    const double now = core_.clock.monotonic();
    core_.state.with([&](EngineStateFields& s) { s.polish_last_used = now; });
    return model;
}

// Created on first use and again after an eviction. The returned pointer keeps the cache alive for
// its caller even if the state lets go of it.
std::shared_ptr<LruPromptCache> PolishModelHost::polish_prompt_cache() {
    return core_.state.with([&](EngineStateFields& s) {
        if (!s.polish_prompt_cache) {
            s.polish_prompt_cache =
                std::make_shared<LruPromptCache>(POLISH_PROMPT_CACHE_ENTRIES, core_.settings.polishPromptCacheMaxBytes);
        }
        return s.polish_prompt_cache;
    });
}

decoding::ModelResult<std::string> PolishModelHost::generatePolish(const std::vector<ChatMessage>& messages,
                                                                   double temperature) {
    auto loaded = loadPolish();
    if (!loaded) return decoding::ModelError{loaded.error()};
    LanguageModel& model = *loaded.value();

    auto generate = [&]() -> decoding::ModelResult<std::string> {
        auto prompt = model.applyChatTemplate(messages);
        if (!prompt) return decoding::ModelError{prompt.error()};
        std::shared_ptr<LruPromptCache> cache = polish_prompt_cache();
        LruPromptCache::Nearest nearest = cache->fetchNearest(POLISH_MODEL_ID, prompt.value());
        // Without a stored beginning, the whole prompt has to be fed into a new cache.
        if (!nearest.entry) {
            nearest.entry = model.makePromptCache();
            nearest.rest = prompt.value();
        }
        // A prompt of 1000 tokens with 200 left to feed gives a reuse of 800; a miss gives 0.
        const auto reuse = static_cast<long long>(prompt.value().size() - nearest.rest.size());
        core_.state.with([&](EngineStateFields& s) {
            s.last_prompt_cache_reuse = reuse;
            s.last_polish_prompt = prompt.value();
        });
        // The key grows with each generated token, so the entry is filed under prompt plus reply
        // and a follow-up that repeats both can match it.
        Tokens key = prompt.value();
        std::string pieces;
        auto failed = model.streamGenerate(nearest.rest, polishTokenBudget(messages), Sampler{temperature},
                                           *nearest.entry, [&](const GenerationStep& step) {
                                               pieces += step.text;
                                               key.push_back(step.token);
                                               return !step.finish_reason.has_value();
                                           });
        // On failure the partly advanced entry is not put into the cache.
        if (failed) return *failed;
        cache->insert(POLISH_MODEL_ID, key, nearest.entry);
        return text::trim(pieces);
    };
    auto result = generate();
    // Stamped again after generation, and after a failure too, so that a long reply does not count
    // as idle time.
    const double now = core_.clock.monotonic();
    core_.state.with([&](EngineStateFields& s) { s.polish_last_used = now; });
    core_.trimMlxCache();
    return result;
}

std::optional<decoding::ModelError> PolishModelHost::warmPolish() {
    const auto prompt = core_.state.read([](const EngineStateFields& s) { return s.last_polish_prompt; });
    // No prompt has been recorded yet, so there is nothing to replay and the model is not loaded.
    // An eviction leaves the recorded prompt in place, so a later warm-up loads the model again.
    if (!prompt) return std::nullopt;
    auto loaded = loadPolish();
    if (!loaded) return decoding::ModelError{loaded.error()};
    LanguageModel& model = *loaded.value();

    std::optional<decoding::ModelError> failed;
    std::shared_ptr<LruPromptCache> cache = polish_prompt_cache();
    LruPromptCache::Nearest nearest = cache->fetchNearest(POLISH_MODEL_ID, *prompt);
    // An entry that covers the whole prompt needs no work.
    if (!(nearest.entry && nearest.rest.empty())) {
        if (!nearest.entry) {
            nearest.entry = model.makePromptCache();
            nearest.rest = *prompt;
        }
        Tokens key = *prompt;
        // The run serves to push the prompt through the cache, so one token is enough.
        failed = model.streamGenerate(nearest.rest, 1, std::nullopt, *nearest.entry, [&](const GenerationStep& step) {
            key.push_back(step.token);
            return false;  // only the first step
        });
        if (!failed) cache->insert(POLISH_MODEL_ID, key, nearest.entry);
    }
    core_.trimMlxCache();
    return failed;
}

void PolishModelHost::evictPolishIfIdle(double idleSeconds) {
    const double now = core_.clock.monotonic();
    const bool evicted = core_.state.with([&](EngineStateFields& s) {
        if (!s.polish) return false;
        // A model without a last-used time counts as idle, and so does one idle for exactly
        // idleSeconds.
        if (s.polish_last_used && now - *s.polish_last_used < idleSeconds) return false;
        s.polish.reset();
        s.polish_last_used.reset();
        s.polish_prompt_cache.reset();
        return true;
    });
    // Called after the state has dropped its references, so the buffers they held can be released.
    if (evicted) core_.runtime.clear_cache();
}

}  // namespace orvel::engine::service
