// What a streamed sentence is polished with as context (the last sentences already in the field),
// and the guard against an answer that copies that context back: its end repeated at the start of
// the answer (an echo), or a longer stretch of it that the dictation never said (an introduced
// repetition). Stateless; lengths count user-perceived characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvel::livedelivery {

struct StreamingPriorContext {
    // The last `lastSentences` sentences, joined, cut to their last `maxCharacters` characters and
    // trimmed; none when nothing is left.
    static std::optional<std::string> extract(const std::string& text, std::size_t lastSentences,
                                              std::size_t maxCharacters);
    // Each sentence keeps its ender; whitespace after an ender starts the next sentence.
    static std::vector<std::string> splitIntoSentences(const std::string& text);
};

struct PriorContextEchoGuard {
    static std::size_t echoedPrefixLength(const std::string& original, const std::string& polished,
                                          const std::optional<std::string>& priorContext);
    static std::size_t introducedRepetitionLength(const std::string& original, const std::string& polished,
                                                  const std::optional<std::string>& priorContext);
    // Whether the last `length` characters of `chars` are whole sentences of it.
    static bool isWholeSentence(const std::vector<std::string>& chars, std::size_t length);
    // A run of `length` characters of `b`, the first in order, that `a` holds too and `absentFrom`
    // does not.
    static std::optional<std::string> sharedRun(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                                std::size_t length, const std::optional<std::string>& absentFrom);
};

}  // namespace orvel::livedelivery
