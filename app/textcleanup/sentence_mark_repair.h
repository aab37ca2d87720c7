// Repairs the sentence marks of a polished Chinese text: a particle cut off behind a sentence end
// goes back onto its sentence, a sentence end after a head that cannot close a sentence goes, a
// reported question gets a full stop, a topic question that only introduces what follows becomes a
// comma, and a choice or a short confirmation after a question gets its question mark.
#pragma once

#include <optional>
#include <string>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct SentenceMarkRepair {
    // ‘你去过北京。吗？’ → ‘你去过北京吗？’
    static std::string tailParticle(const std::string& text);
    // ‘我想。去北京。’ → ‘我想去北京。’
    static std::string danglingHead(const std::string& text);
    // ‘我不知道他去哪里了？’ → ‘我不知道他去哪里了。’
    static std::string embeddedQuestion(const std::string& text);
    // ‘后续呢？我们下周再讨论。’ → ‘后续呢，我们下周再讨论。’
    static std::string topicParticle(const std::string& text);
    // One sentence of a streamed delivery, decided once the look-ahead holds a sentence end or no
    // more text will follow; until then the sentence comes back unchanged.
    static std::string topicParticle(const std::string& sentence, const std::string& lookahead, bool lookaheadIsFinal);
    // ‘你要茶吗？还是咖啡。’ → ‘你要茶吗？还是咖啡？’; `preceding` is the text before, if any.
    static std::string choiceQuestion(const std::string& text,
                                      const std::optional<std::string>& preceding = std::nullopt);
    // ‘你能帮我改一下吗？现在可以开始了。’ → ‘…现在可以开始了？’
    static std::string confirmationFollowUp(const std::string& text,
                                            const std::optional<std::string>& preceding = std::nullopt);

    // The building blocks, exposed for their own tests.
    static std::optional<std::string> particleAt(const Characters& chars, std::size_t index);
    static bool isDangling(const std::string& sentence);
    static bool isEmbeddedQuestion(const std::string& sentence);
    static std::string firstClause(const std::string& text);
    static bool isLastAlternative(const std::string& text);
    static bool isYesNoQuestion(const std::string& text);
    static bool isConfirmationFollowUp(const std::string& text);
    static std::optional<std::string> lastSentence(const std::string& text);
};

}  // namespace orvel::textcleanup
