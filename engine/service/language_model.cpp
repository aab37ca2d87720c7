/*
 * Keeps prompt states in a list ordered by last use and finds the one that saves the most work for
 * a new prompt. Lookups and inserts move entries to the front, eviction takes them from the back,
 * and mutex_ covers every access.
 */
#include "engine/service/language_model.h"

#include <algorithm>

namespace orvel::engine::service {

LruPromptCache::LruPromptCache(std::size_t maxEntries, std::int64_t maxBytes)
    : maxEntries_(maxEntries), maxBytes_(maxBytes) {}

LruPromptCache::Nearest LruPromptCache::fetchNearest(const std::string& model, const Tokens& tokens) {
    std::lock_guard lock(mutex_);
    auto best = entries_.end();
    std::size_t bestShared = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->model != model) continue;
        // For stored tokens 1 2 3 4 and a request of 1 2 5, shared is 2, the copy is cut to two
        // tokens and rest is 5. On a tie the more recently used entry wins, and no shared token
        // means no match.
        const auto mismatch = std::mismatch(it->tokens.begin(), it->tokens.end(), tokens.begin(), tokens.end());
        const auto shared = static_cast<std::size_t>(mismatch.first - it->tokens.begin());
        if (shared > bestShared) {
            best = it;
            bestShared = shared;
        }
    }
    if (best == entries_.end()) return {nullptr, tokens};
    // The caller gets a copy, so cutting it or generating on it leaves the stored state reusable.
    std::shared_ptr<PromptCacheState> copy = best->state->clone();
    if (bestShared < copy->tokenCount() && !copy->trimTo(bestShared)) return {nullptr, tokens};
    entries_.splice(entries_.begin(), entries_, best);
    return {copy, Tokens(tokens.begin() + static_cast<std::ptrdiff_t>(bestShared), tokens.end())};
}

void LruPromptCache::insert(const std::string& model, const Tokens& tokens, std::shared_ptr<PromptCacheState> state) {
    std::lock_guard lock(mutex_);
    // Removing an equal key first keeps one entry per model and token sequence.
    entries_.remove_if([&](const Entry& e) { return e.model == model && e.tokens == tokens; });
    entries_.push_front({model, tokens, std::move(state)});
    evictLocked();
}

// The caller must hold mutex_. Sizes are summed afresh each time, so stored states must not be
// null.
void LruPromptCache::evictLocked() {
    auto bytes = [&] {
        std::int64_t total = 0;
        for (const Entry& e : entries_) total += e.state->nbytes();
        return total;
    };
    while (entries_.size() > maxEntries_ || (entries_.size() > 1 && bytes() > maxBytes_)) entries_.pop_back();
    // A single entry larger than the cap is not kept either.
    if (!entries_.empty() && bytes() > maxBytes_) entries_.clear();
}

std::size_t LruPromptCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::int64_t LruPromptCache::nbytes() const {
    std::lock_guard lock(mutex_);
    std::int64_t total = 0;
    for (const Entry& e : entries_) total += e.state->nbytes();
    return total;
}

}  // namespace orvel::engine::service
