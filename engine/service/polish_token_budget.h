// How many new tokens a polish reply may take: 1.6 per character of the user's text plus 128,
// between 256 and 4096.
#pragma once

#include <vector>

#include "engine/service/language_model.h"

namespace orvel::engine::service {

// Counts code points of every message whose role is exactly "user"; other roles never count.
int polishTokenBudget(const std::vector<ChatMessage>& messages);

}  // namespace orvel::engine::service
