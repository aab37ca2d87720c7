/*
 * Removes the hesitation sounds 呃 and 嗯, each with one pause mark directly after it. apply records
 * its decisions in a keep vector parallel to the characters and deletes nothing itself;
 * collapseAroundRemovals then clears further marks that a removal would bring together and builds
 * the result from what is still kept.
 */
#include "app/textcleanup/internal/cjk_filler_filter.h"

#include <map>

namespace orvel::textcleanup {
namespace {

struct Tables {
    CharacterSet fillers{"呃", "嗯"};
    CharacterSet trailingPause{"，", "、"};
    CharacterSet clauseBoundary{"，", "、", "。", "！", "？", "；", "："};
    // "呃逆" (hiccup) and "嗯哪" (yes) are words, not hesitations.
    std::map<std::string, std::string, std::less<>> protectedFollowers{{"呃", "逆"}, {"嗯", "哪"}};
    CharacterSet nonContent;

    // Built in the body because nonContent is derived from the two sets declared before it; a new
    // filler or clause mark reaches it by itself.
    Tables() {
        nonContent = fillers;
        nonContent.insert(clauseBoundary.begin(), clauseBoundary.end());
        for (const char* c : {"…", ".", ",", "!", "?", ";", ":"}) nonContent.insert(c);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

// True for an empty list as well. apply relies on this test to leave a bare "嗯。" alone rather than
// reduce it to punctuation.
bool CJKFillerFilter::isWholeUtteranceFiller(const Characters& chars) {
    const Tables& t = tables();
    for (const std::string& c : chars) {
        if (!t.nonContent.count(c) && !isWhitespaceCharacter(c)) return false;
    }
    return true;
}

std::string CJKFillerFilter::apply(const std::string& text) {
    const Tables& t = tables();
    if (!contains(text, "呃") && !contains(text, "嗯")) return text;
    const Characters chars = characters(text);
    bool hasFiller = false;
    for (const std::string& c : chars) hasFiller = hasFiller || t.fillers.count(c) > 0;
    if (!hasFiller || isWholeUtteranceFiller(chars)) return text;

    std::vector<bool> keep(chars.size(), true);
    std::size_t i = 0;
    while (i < chars.size()) {
        if (!t.fillers.count(chars[i])) {
            ++i;
            continue;
        }
        const auto guard = t.protectedFollowers.find(chars[i]);
        // Only the filler is stepped over; its follower is then examined like any other character.
        if (i + 1 < chars.size() && guard != t.protectedFollowers.end() && guard->second == chars[i + 1]) {
            ++i;
            continue;
        }
        keep[i] = false;
        // A sentence end after the filler is not a pause and stays. In "嗯嗯，好" the first 嗯 goes
        // alone and the second takes the comma along, leaving "好".
        if (i + 1 < chars.size() && t.trailingPause.count(chars[i + 1])) {
            keep[i + 1] = false;
            i += 2;
        } else {
            ++i;
        }
    }
    return collapseAroundRemovals(chars, std::move(keep));
}

std::string CJKFillerFilter::collapseAroundRemovals(const Characters& chars, std::vector<bool> keep) {
    const Tables& t = tables();
    const std::size_t n = chars.size();
    std::size_t i = 0;
    while (i < n) {
        if (keep[i]) {
            ++i;
            continue;
        }
        const std::size_t s = i;
        std::size_t e = s;
        while (e < n && !keep[e]) ++e;
        i = e;
        // A run at the start has no mark on its left, and s - 1 below would wrap around.
        if (s == 0) continue;

        // Left: the nearest kept mark, over kept whitespace only.
        std::size_t l = s - 1;
        bool found = false;
        while (true) {
            // Another removed character ends the search, so the mark found is separated from this
            // run by blanks at most.
            if (!keep[l]) break;
            if (!isWhitespaceCharacter(chars[l])) {
                found = true;
                break;
            }
            if (l == 0) break;
            --l;
        }
        if (!found || !t.clauseBoundary.count(chars[l]) || e >= n) continue;

        // Right: the nearest kept character after the run, over kept whitespace only.
        std::size_t r = e;
        bool foundRight = false;
        while (r < n && keep[r]) {
            if (!isWhitespaceCharacter(chars[r])) {
                foundRight = true;
                break;
            }
            ++r;
        }
        if (!foundRight) continue;
        // Two clause marks would meet: the one before the removal goes, with the blanks up to it.
        if (t.clauseBoundary.count(chars[r])) {
            // In "好，嗯。" the run is 嗯, l is the comma and r the full stop; the comma goes and "好。"
            // remains.
            for (std::size_t k = l; k < s; ++k) keep[k] = false;
        }
    }
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
        if (keep[k]) out += chars[k];
    }
    return out;
}

}  // namespace orvel::textcleanup
