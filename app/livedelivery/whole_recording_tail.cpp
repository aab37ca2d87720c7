#include "app/livedelivery/whole_recording_tail.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <vector>

#include "app/text/unicode_text.h"

namespace orvel::livedelivery {

namespace {

struct Word {
    std::string key;      // lower-case letters and digits
    std::size_t end = 0;  // byte offset just after the word in its text
};

// A character of a script written without spaces (CJK, kana, Hangul syllables): one word each.
bool standsAlone(unsigned char lead) { return lead >= 0xE3 && lead <= 0xED; }

// Wide punctuation, quotes and dashes (U+2000-U+206F, U+3000-U+303F, the full-width forms): no word.
bool isWideMark(const std::string& s, std::size_t i) {
    if (i + 3 > s.size()) return false;
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
    return (a == 0xE2 && (b == 0x80 || b == 0x81)) || (a == 0xE3 && b == 0x80) ||
           (a == 0xEF && (b == 0xBC || b == 0xBD));
}

std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

std::vector<Word> wordsOf(const std::string& s) {
    std::vector<Word> words;
    std::string current;
    std::size_t currentEnd = 0;
    auto flush = [&] {
        if (!current.empty()) words.push_back({text::toLower(current), currentEnd});
        current.clear();
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto lead = static_cast<unsigned char>(s[i]);
        const std::size_t length = std::min(sequenceLength(lead), s.size() - i);
        if (isWideMark(s, i)) {
            flush();
        } else if (lead < 0x80) {
            if (std::isalnum(lead) || lead == '\'') {
                current += static_cast<char>(lead);
                currentEnd = i + 1;
            } else {
                flush();
            }
        } else if (standsAlone(lead)) {
            flush();
            words.push_back({s.substr(i, length), i + length});
        } else {
            // Accented Latin, Cyrillic and the like belong to the word around them.
            current += s.substr(i, length);
            currentEnd = i + length;
        }
        i += length;
    }
    flush();
    return words;
}

}  // namespace

std::string wholeRecordingTail(const std::string& streamed, const std::string& whole) {
    const std::vector<Word> said = wordsOf(streamed);
    const std::vector<Word> all = wordsOf(whole);
    if (said.empty()) return text::trim(whole);
    // cost[j]: word edits between everything streamed and the first j words of the whole text.
    std::vector<std::size_t> cost(all.size() + 1), next(all.size() + 1);
    for (std::size_t j = 0; j <= all.size(); ++j) cost[j] = j;
    for (std::size_t i = 1; i <= said.size(); ++i) {
        next[0] = i;
        for (std::size_t j = 1; j <= all.size(); ++j) {
            const std::size_t swap = cost[j - 1] + (said[i - 1].key == all[j - 1].key ? 0 : 1);
            next[j] = std::min({swap, cost[j] + 1, next[j - 1] + 1});
        }
        std::swap(cost, next);
    }
    std::size_t best = 0;
    for (std::size_t j = 1; j <= all.size(); ++j)
        if (cost[j] <= cost[best]) best = j;
    if (best == 0) return text::trim(whole);
    // The tail starts at its first word: the punctuation after the cut belongs to the streamed text.
    std::size_t from = all[best - 1].end;
    while (from < whole.size()) {
        const auto lead = static_cast<unsigned char>(whole[from]);
        if (isWideMark(whole, from)) {
            from += 3;
            continue;
        }
        if (lead >= 0x80 || std::isalnum(lead)) break;
        ++from;
    }
    return text::trim(whole.substr(std::min(from, whole.size())));
}

std::string joinTail(const std::string& committed, const std::string& tail) {
    if (tail.empty()) return committed;
    if (committed.empty()) return tail;
    const bool spaced = !standsAlone(static_cast<unsigned char>(tail.front()));
    return text::trim(committed) + (spaced ? " " : "") + tail;
}

}  // namespace orvel::livedelivery
