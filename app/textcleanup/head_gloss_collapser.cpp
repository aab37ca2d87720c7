/*
 * Drops an English opening word when the text begins with it, one space and its paired Chinese
 * gloss, so "For 对于用户" becomes "对于用户"; at most one word is removed per call.
 */
#include "app/textcleanup/internal/head_gloss_collapser.h"

#include <array>
#include <utility>

#include "app/text/unicode_text.h"

namespace orvel::textcleanup {

std::string HeadGlossCollapser::apply(const std::string& text) {
    static const std::array<std::pair<const char*, const char*>, 5> pairs{
        {{"For", "对于"}, {"In", "在"}, {"With", "随着"}, {"Regarding", "关于"}, {"About", "关于"}}};
    for (const auto& [head, gloss] : pairs) {
        const std::string lead = std::string(head) + " ";
        if (text::startsWith(text, lead + gloss)) return text.substr(lead.size());
    }
    return text;
}

}  // namespace orvel::textcleanup
