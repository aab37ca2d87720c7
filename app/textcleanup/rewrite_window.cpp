/*
 * Describes an edit as two short excerpts, before and after, around the part that differs. It
 * strips the common prefix and then the common suffix, and widens what is left by `window`
 * characters on each side.
 */
#include "app/textcleanup/rewrite_window.h"

#include <algorithm>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

std::string excerpt(const Characters& chars, std::size_t start, std::size_t end) {
    std::string out;
    // Newline characters become spaces so that they do not break up the description.
    for (std::size_t i = start; i < end; ++i) out += chars[i] == "\n" ? std::string(" ") : chars[i];
    return out;
}

}  // namespace

std::optional<std::string> RewriteWindow::describe(const std::string& before, const std::string& after,
                                                   std::size_t window) {
    if (before == after) return std::nullopt;
    const Characters b = characters(before);
    const Characters a = characters(after);
    std::size_t prefix = 0;
    while (prefix < b.size() && prefix < a.size() && b[prefix] == a[prefix]) ++prefix;
    // The suffix never reaches into the prefix, so an insertion or deletion is shown once.
    std::size_t suffix = 0;
    while (suffix < b.size() - prefix && suffix < a.size() - prefix &&
           b[b.size() - 1 - suffix] == a[a.size() - 1 - suffix])
        ++suffix;
    // Both ends are clamped to the text. For "abcdef" and "abXdef" with window 1, the prefix is 2
    // and the suffix 3, giving "was=bcd now=bXd".
    const std::size_t start = prefix > window ? prefix - window : 0;
    const std::size_t beforeEnd = std::min(b.size() - suffix + window, b.size());
    const std::size_t afterEnd = std::min(a.size() - suffix + window, a.size());
    return "was=" + excerpt(b, start, beforeEnd) + " now=" + excerpt(a, start, afterEnd);
}

}  // namespace orvel::textcleanup
