/*
 * Removes a comma that splits a closing particle from its sentence, and swaps the closing particle
 * of a polished text for the one in its source. For the swap both texts go through
 * sentenceFinalParticle, which reads from the end, so just their last sentences are compared. The
 * comma removal works on its own and looks at every comma in the text.
 */
#include "app/textcleanup/sentence_final_particle_guard.h"

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

const CharacterSet& particles() {
    static const CharacterSet set{"吗", "呢", "吧", "啊", "呀", "嘛", "哦", "噢", "啦", "呗", "咯", "哟", "哇", "喽"};
    return set;
}

const CharacterSet& sentenceEnds() {
    static const CharacterSet set{"。", "！", "？", "…", "!", "?", "."};
    return set;
}

const CharacterSet& commas() {
    static const CharacterSet set{"，", "、", ","};
    return set;
}

}  // namespace

std::string SentenceFinalParticleGuard::dropCommaBeforeSentenceFinalParticle(const std::string& text) {
    if (!contains(text, "，") && !contains(text, "、") && !contains(text, ",")) return text;
    const Characters chars = characters(text);
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Three characters decide: in ‘好，吧。’ the comma goes because a mark follows 吧, in ‘好，吧台’ it
        // stays. The end of the text counts as a mark, a blank does not.
        const bool beforeClosingParticle = commas().count(chars[i]) && i + 1 < chars.size() &&
                                           particles().count(chars[i + 1]) &&
                                           (i + 2 == chars.size() || sentenceEnds().count(chars[i + 2]));
        if (beforeClosingParticle) {
            changed = true;
            continue;
        }
        out += chars[i];
    }
    return changed ? out : text;
}

std::optional<SentenceFinalParticleGuard::FinalParticle> SentenceFinalParticleGuard::sentenceFinalParticle(
    const std::string& text) {
    Characters chars = characters(text);
    while (!chars.empty() && isWhitespaceCharacter(chars.back())) chars.pop_back();
    if (chars.empty()) return std::nullopt;
    std::optional<std::string> terminal;
    // ‘好吧。’ gives 吧 with 。 and ‘好吧’ gives 吧 with no terminal. After ‘好吧！！’ the candidate is the
    // first ！, so there is no particle.
    std::size_t candidate = chars.size() - 1;
    if (sentenceEnds().count(chars.back())) {
        terminal = chars.back();
        if (chars.size() < 2) return std::nullopt;
        candidate = chars.size() - 2;
    }
    if (!particles().count(chars[candidate])) return std::nullopt;
    return FinalParticle{chars[candidate], terminal};
}

std::string SentenceFinalParticleGuard::restoreSpokenParticle(const std::string& polished, const std::string& source) {
    const std::optional<FinalParticle> spoken = sentenceFinalParticle(source);
    if (!spoken) return polished;
    const std::optional<FinalParticle> written = sentenceFinalParticle(polished);
    if (!written) return polished;
    // A different closing mark means the model changed the sentence's kind; leave its choice.
    if (spoken->terminal != written->terminal) return polished;
    if (spoken->particle == written->particle) return polished;
    Characters chars = characters(polished);
    // Just one mark and whitespace can follow the closing particle, so the first hit from the back
    // is that one and an equal particle earlier in the text stays.
    for (std::size_t i = chars.size(); i-- > 0;) {
        if (chars[i] == written->particle) {
            chars[i] = spoken->particle;
            break;
        }
    }
    return joined(chars);
}

}  // namespace orvel::textcleanup
