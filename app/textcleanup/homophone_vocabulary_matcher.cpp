/*
 * Replaces Han text that sounds like a vocabulary word with that word, after first replacing
 * taught spellings by exact match. Both steps try longer entries first and edit one character
 * vector in place, so later entries see earlier replacements. Sound is compared as toned Mandarin
 * readings, one syllable per character, and the OrdinaryHanUsage tests protect text that is plain
 * language. Readings are cached for the whole process behind a lock, which threads share.
 */
#include "app/textcleanup/homophone_vocabulary_matcher.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "app/text/unicode_text.h"
#include "app/textcleanup/internal/ordinary_han_usage.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

constexpr const char* kMandarinLatin = "Han-Latin";
// Splits off the combining marks, removes them and recomposes, so "hǎo" becomes "hao". The dots of
// "ü" go as well, which makes "lǜ" and "lù" both "lu".
constexpr const char* kStripDiacritics = "NFD; [:Nonspacing Mark:] Remove; NFC";

std::string trimHorizontal(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

bool hasLatinLetter(const std::string& s) {
    for (char32_t c : text::toU32(s)) {
        if (text::isLatinLetter(c)) return true;
    }
    return false;
}

// Each character is transliterated alone, so its reading never depends on its neighbours; the
// answers are therefore remembered per character for the life of the process.
std::optional<std::string> syllableOf(const std::string& character, bool toned) {
    static std::mutex lock;
    static std::map<std::pair<std::string, bool>, std::optional<std::string>> memo;
    {
        std::lock_guard guard(lock);
        if (auto it = memo.find({character, toned}); it != memo.end()) return it->second;
    }
    std::optional<std::string> syllable;
    std::string latin = text::transform(character, kMandarinLatin);
    // A character the transform cannot read comes back as itself: no reading.
    if (latin != character && hasLatinLetter(latin)) {
        if (!toned) latin = text::transform(latin, kStripDiacritics);
        latin = text::toLower(trimHorizontal(latin));
        if (!latin.empty()) syllable = latin;
    }
    std::lock_guard guard(lock);
    // A missing reading is remembered too, so an unreadable character is not transformed again.
    memo[{character, toned}] = syllable;
    return syllable;
}

// All or nothing: one character that is not Han or has no reading leaves the whole text without
// one. On success there is exactly one syllable per character.
std::optional<std::vector<std::string>> readingOf(const Characters& chars, bool toned) {
    if (chars.empty()) return std::nullopt;
    std::vector<std::string> reading;
    reading.reserve(chars.size());
    for (const std::string& c : chars) {
        if (!OrdinaryHanUsage::isSingleScalarHan(c)) return std::nullopt;
        auto syllable = syllableOf(c, toned);
        if (!syllable) return std::nullopt;
        reading.push_back(std::move(*syllable));
    }
    return reading;
}

// One positive test is enough to leave the text alone.
bool isOrdinaryUsage(const Characters& chars, std::size_t i, std::size_t w,
                     const HomophoneVocabularyMatcher::OrdinaryWordTest& isOrdinaryWord) {
    return OrdinaryHanUsage::followsAQuantity(chars, i) || OrdinaryHanUsage::followsATimeCountedFromNow(chars, i) ||
           OrdinaryHanUsage::isPartOfALongerWord(chars, i, i + w, isOrdinaryWord) ||
           OrdinaryHanUsage::isSpatial(chars, i, i + w);
}

// The caller must make sure that the word fits between i and the end of chars, as nothing is
// checked here.
bool windowEquals(const Characters& chars, std::size_t i, const Characters& word) {
    return std::equal(word.begin(), word.end(), chars.begin() + static_cast<long>(i));
}

}  // namespace

std::optional<std::vector<std::string>> HomophoneVocabularyMatcher::syllables(const std::string& text) {
    return readingOf(characters(text), false);
}

std::optional<std::vector<std::string>> HomophoneVocabularyMatcher::tonedSyllables(const std::string& text) {
    return readingOf(characters(text), true);
}

std::string HomophoneVocabularyMatcher::applyTaught(const std::string& text, const std::vector<TaughtSpelling>& taught,
                                                    const OrdinaryWordTest& isOrdinaryWord) {
    struct Pair {
        Characters spelling;
        Characters term;
    };
    std::vector<Pair> kept;
    for (const TaughtSpelling& pair : taught) {
        // An empty spelling would match at every position, and a pair that maps to itself changes
        // nothing.
        if (pair.spelling.empty() || pair.spelling == pair.term) continue;
        Characters spelling = characters(pair.spelling);
        if (!std::all_of(spelling.begin(), spelling.end(),
                         [](const std::string& c) { return OrdinaryHanUsage::isSingleScalarHan(c); })) {
            continue;
        }
        // Only the spelling must be Han; the term may use another script and have another length.
        kept.push_back({std::move(spelling), characters(pair.term)});
    }
    if (kept.empty()) return text;
    // Longer spellings go first, so a short one cannot break up a longer one that contains it.
    // Equal lengths keep the order given.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Pair& a, const Pair& b) { return a.spelling.size() > b.spelling.size(); });

    Characters chars = characters(text);
    bool changed = false;
    for (const Pair& pair : kept) {
        const std::size_t w = pair.spelling.size();
        std::size_t i = 0;
        // The length is read again on each round, because a replacement can change it.
        while (i + w <= chars.size()) {
            if (!windowEquals(chars, i, pair.spelling) || isOrdinaryUsage(chars, i, w, isOrdinaryWord)) {
                ++i;
                continue;
            }
            chars.erase(chars.begin() + static_cast<long>(i), chars.begin() + static_cast<long>(i + w));
            chars.insert(chars.begin() + static_cast<long>(i), pair.term.begin(), pair.term.end());
            // Steps over the inserted term. If the term contained its own spelling, scanning it
            // again would replace it without end. Later pairs do still see it.
            i += pair.term.size();
            changed = true;
        }
    }
    return changed ? joined(chars) : text;
}

std::string HomophoneVocabularyMatcher::apply(const std::string& text, const std::vector<std::string>& vocabulary,
                                              const std::vector<TaughtSpelling>& taught,
                                              const OrdinaryWordTest& isOrdinaryWord) {
    const std::string afterTaught = applyTaught(text, taught, isOrdinaryWord);

    struct Candidate {
        Characters term;
        std::vector<std::string> sound;
    };
    std::vector<Candidate> candidates;
    for (const std::string& word : vocabulary) {
        Characters term = characters(word);
        // A single Mandarin syllable is shared by many characters, so one-character words would
        // match far too much.
        if (term.size() < 2) continue;
        auto sound = readingOf(term, true);
        // A word with Latin letters or digits has no reading and takes no part in matching by
        // sound.
        if (!sound) continue;
        candidates.push_back({std::move(term), std::move(*sound)});
    }
    if (candidates.empty()) return afterTaught;

    // Built from the whole vocabulary, including words that are not candidates, so that a
    // correctly written word is not turned into another that sounds the same.
    const std::set<std::string> knownWords(vocabulary.begin(), vocabulary.end());
    Characters chars = characters(afterTaught);
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.term.size() > b.term.size(); });

    bool changed = false;
    for (const Candidate& candidate : candidates) {
        const std::size_t w = candidate.term.size();
        // The callback returns the width of a window it replaced, or nullopt for one it leaves as
        // it is.
        changed |= OrdinaryHanUsage::scanHanWindows(chars, w, [&](std::size_t i) -> std::optional<std::size_t> {
            const Characters window(chars.begin() + static_cast<long>(i), chars.begin() + static_cast<long>(i + w));
            const std::string windowText = joined(window);
            if (window == candidate.term || knownWords.count(windowText)) return std::nullopt;
            const auto sound = readingOf(window, true);
            // Tones must agree as well. For the term "云原生", the window "云源生" has the same three
            // syllables and is replaced; a difference in one tone would keep it.
            if (!sound || *sound != candidate.sound) return std::nullopt;
            // Only a dictionary word can be ordinary usage; anything else is a mishearing wherever it stands.
            if (isOrdinaryWord(windowText) && isOrdinaryUsage(chars, i, w, isOrdinaryWord)) return std::nullopt;
            // Equal readings mean equal lengths, so the term overwrites the window and no later
            // position shifts, unlike in applyTaught.
            std::copy(candidate.term.begin(), candidate.term.end(), chars.begin() + static_cast<long>(i));
            return w;
        });
    }
    return changed ? joined(chars) : afterTaught;
}

}  // namespace orvel::textcleanup
