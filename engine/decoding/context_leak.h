// Removal of an echoed bias prompt: the recogniser at times writes a run of the prompt's vocabulary
// terms into the transcript, in prompt order, usually at its end. The transcript is cut where the
// earliest run of at least `minRun` consecutive terms begins.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::engine::decoding {

inline constexpr int kLeakMinRun = 4;
// Largest gap, in code points, between the end of one term of a run and the start of the next.
inline constexpr std::size_t kLeakMaxGap = 4;

std::string strip_context_leak(std::string_view text, const std::optional<std::string>& prompt,
                               int minRun = kLeakMinRun);

}  // namespace orvel::engine::decoding
