/*
 * Sizes the reply limit from the user's text, clamping in a wide integer before narrowing to int.
 */
#include "engine/service/polish_token_budget.h"

#include <algorithm>

#include "app/text/unicode_text.h"
#include "engine/service/engine_constants.h"

namespace orvel::engine::service {

int polishTokenBudget(const std::vector<ChatMessage>& messages) {
    long long chars = 0;
    for (const ChatMessage& m : messages) {
        if (m.role == "user") chars += static_cast<long long>(text::codePointCount(m.content));
    }
    // 1000 characters give 1728; 50 give 208, raised to 256; 3000 give 4928, cut to 4096.
    const long long raw = static_cast<long long>(static_cast<double>(chars) * 1.6) + 128;
    return static_cast<int>(
        std::max<long long>(POLISH_MIN_TOKENS, std::min<long long>(POLISH_MAX_TOKENS_CEILING, raw)));
}

}  // namespace orvel::engine::service
