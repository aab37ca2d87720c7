/*
 * Rebuilds the text one character at a time, dropping pause marks that touch a terminal and
 * repeats of the same terminal. Decisions look ahead in the input but back in the output, so what
 * has already been dropped no longer counts as a neighbour.
 */
#include "app/textcleanup/punctuation_pair_collapser.h"

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

const CharacterSet& terminals() {
    static const CharacterSet set{"。", "！", "？", "；", "：", "…", "!", "?", ":", ";", "."};
    return set;
}

const CharacterSet& pauseMarks() {
    static const CharacterSet set{"，", "、", ","};
    return set;
}

bool containsDoubledTerminal(const Characters& chars) {
    for (std::size_t k = 1; k < chars.size(); ++k) {
        if (chars[k] == chars[k - 1] && terminals().count(chars[k]) && chars[k] != "…") return true;
    }
    return false;
}

}  // namespace

std::string PunctuationPairCollapser::apply(const std::string& text) {
    const Characters chars = characters(text);
    const bool anyPause = contains(text, "，") || contains(text, "、") || contains(text, ",");
    // Without a pause mark or a doubled terminal the loop would copy everything, so the text is
    // returned as it came.
    if (!anyPause && !containsDoubledTerminal(chars)) return text;
    Characters out;
    out.reserve(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        if (pauseMarks().count(c)) {
            if (i + 1 < chars.size() && terminals().count(chars[i + 1])) continue;
            // In "。，。" the comma is dropped, and the second "。" then meets the first in the output
            // and goes too.
            if (!out.empty() && terminals().count(out.back())) continue;
            out.push_back(c);
        } else if (terminals().count(c) && c != "…") {
            // Compares with the last kept character, so "？？？" shrinks to one mark while "？！" keeps
            // both.
            if (!out.empty() && out.back() == c) continue;
            out.push_back(c);
        } else {
            out.push_back(c);
        }
    }
    return joined(out);
}

}  // namespace orvel::textcleanup
