#include "engine/service/language_model.h"

#include <algorithm>

namespace orvel::engine {

LruPromptCache::LruPromptCache(std::size_t max_entries, std::int64_t max_bytes)
    : max_entries_(max_entries), max_bytes_(max_bytes) {}

LruPromptCache::Nearest LruPromptCache::fetch_nearest(const std::string& model, const Tokens& tokens) {
    std::lock_guard lock(mutex_);
    auto best = entries_.end();
    std::size_t best_shared = 0;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->model != model) continue;
        const auto mismatch = std::mismatch(it->tokens.begin(), it->tokens.end(), tokens.begin(), tokens.end());
        const auto shared = static_cast<std::size_t>(mismatch.first - it->tokens.begin());
        if (shared > best_shared) {
            best = it;
            best_shared = shared;
        }
    }
    if (best == entries_.end()) return {nullptr, tokens};
    std::shared_ptr<PromptCacheState> copy = best->state->clone();
    if (best_shared < copy->token_count() && !copy->trim_to(best_shared)) return {nullptr, tokens};
    entries_.splice(entries_.begin(), entries_, best);
    return {copy, Tokens(tokens.begin() + static_cast<std::ptrdiff_t>(best_shared), tokens.end())};
}

void LruPromptCache::insert(const std::string& model, const Tokens& tokens, std::shared_ptr<PromptCacheState> state) {
    std::lock_guard lock(mutex_);
    entries_.remove_if([&](const Entry& e) { return e.model == model && e.tokens == tokens; });
    entries_.push_front({model, tokens, std::move(state)});
    evict_locked();
}

void LruPromptCache::evict_locked() {
    auto bytes = [&] {
        std::int64_t total = 0;
        for (const Entry& e : entries_) total += e.state->nbytes();
        return total;
    };
    while (entries_.size() > max_entries_ || (entries_.size() > 1 && bytes() > max_bytes_)) entries_.pop_back();
    // A single entry larger than the cap is not kept either.
    if (!entries_.empty() && bytes() > max_bytes_) entries_.clear();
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

}  // namespace orvel::engine
