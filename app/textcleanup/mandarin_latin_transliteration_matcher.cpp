/*
 * Replaces runs of Chinese characters that sound like a Latin vocabulary word with that word.
 * Vocabulary words and characters are both reduced to onset, nucleus and coda in one shared
 * spelling, so that a Latin syllable and a pinyin syllable can be compared part by part. The entry
 * point filters the vocabulary into candidates, then slides a window as wide as each candidate's
 * syllable count over the text, one character per syllable. Character list, word boundaries and
 * character sounds share the same indexes, so an accepted replacement rebuilds the latter two
 * before scanning goes on.
 */
#include "app/textcleanup/mandarin_latin_transliteration_matcher.h"

#include <algorithm>
#include <map>
#include <utility>

#include "app/text/unicode_text.h"
#include "app/textcleanup/homophone_vocabulary_matcher.h"
#include "app/textcleanup/internal/ordinary_han_usage.h"

namespace orvel::textcleanup {
namespace {

using Syllable = MandarinLatinTransliterationMatcher::Syllable;
using NucleusCoda = std::pair<std::string, std::string>;

constexpr std::size_t kMinimumWidth = 2;  // Latin syllables
constexpr std::size_t kMaximumWidth = 4;
// Wider windows may start or end inside a segmented word; at this width so few syllables have to
// agree that chance matches are likelier.
constexpr std::size_t kBoundaryWindow = 2;  // windows this short must sit on word boundaries
// A vocabulary word with a letter above this code point, such as a Cyrillic or Han one, is no
// candidate.
constexpr char32_t kLatinRangeEnd = 0x024F;

struct Tables {
    // A window holding one of these is left alone, however well it sounds.
    CharacterSet particles{"的", "了"};
    // The first prefix that fits wins, so the two-letter initials must stay ahead of "z", "c" and
    // "s"; otherwise "zhang" would lose just "z" and leave "hang", which is no final.
    std::vector<std::string> initials{"zh", "ch", "sh", "b", "p", "m", "f", "d", "t", "n", "l", "g",
                                      "k",  "h",  "j",  "q", "x", "r", "z", "c", "s", "y", "w"};
    // Onsets that map to the same class count as near matches, for example "zh" and "j", or "b"
    // and "p".
    std::map<std::string, std::string> onsetClasses{
        {"w", "w"}, {"v", "w"}, {"u", "w"},  {"y", "y"}, {"j", "j"},  {"zh", "j"}, {"z", "j"}, {"x", "s"}, {"sh", "s"},
        {"s", "s"}, {"c", "s"}, {"ts", "s"}, {"q", "c"}, {"ch", "c"}, {"r", "r"},  {"l", "l"}, {"n", "n"}, {"m", "m"},
        {"b", "b"}, {"p", "b"}, {"f", "f"},  {"d", "d"}, {"t", "d"},  {"g", "g"},  {"k", "g"}, {"h", "h"}};
    // Medial glides are dropped and contracted finals opened up, so "iao" gives "a" + "o" and "un"
    // gives "e" + "n". The keys spell "ü" as "v".
    std::map<std::string, NucleusCoda> finals{
        {"a", {"a", ""}},      {"o", {"o", ""}},    {"e", {"e", ""}},   {"i", {"i", ""}},      {"u", {"u", ""}},
        {"v", {"u", ""}},      {"ai", {"a", "i"}},  {"ei", {"e", "i"}}, {"ao", {"a", "o"}},    {"ou", {"o", "u"}},
        {"er", {"e", "r"}},    {"an", {"a", "n"}},  {"en", {"e", "n"}}, {"ang", {"a", "ng"}},  {"eng", {"e", "ng"}},
        {"ong", {"o", "ng"}},  {"ia", {"a", ""}},   {"ie", {"e", ""}},  {"iao", {"a", "o"}},   {"iu", {"o", "u"}},
        {"iou", {"o", "u"}},   {"ian", {"a", "n"}}, {"in", {"i", "n"}}, {"iang", {"a", "ng"}}, {"ing", {"i", "ng"}},
        {"iong", {"o", "ng"}}, {"ua", {"a", ""}},   {"uo", {"o", ""}},  {"uai", {"a", "i"}},   {"ui", {"e", "i"}},
        {"uei", {"e", "i"}},   {"uan", {"a", "n"}}, {"un", {"e", "n"}}, {"uen", {"e", "n"}},   {"uang", {"a", "ng"}},
        {"ueng", {"e", "ng"}}, {"ve", {"e", ""}},   {"ue", {"e", ""}},  {"van", {"a", "n"}},   {"vn", {"e", "n"}}};
    // Vowel runs of Latin words, rewritten to the values used for the finals: "au" becomes "a" +
    // "o", just as pinyin "ao" does.
    std::map<std::string, NucleusCoda> digraphs{
        {"ai", {"a", "i"}}, {"ei", {"e", "i"}}, {"au", {"a", "o"}}, {"ou", {"o", "u"}}, {"oo", {"u", ""}},
        {"ee", {"i", ""}},  {"ea", {"i", ""}},  {"ie", {"i", ""}},  {"oi", {"o", "i"}}, {"ui", {"u", "i"}},
        {"ya", {"a", ""}},  {"yo", {"o", ""}},  {"ay", {"a", "i"}}, {"oy", {"o", "i"}}};
};

const Tables& tables() {
    static const Tables t;
    return t;
}

bool isLatinVowel(char32_t c) { return c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'y'; }

struct Candidate {
    Characters term;
    std::vector<Syllable> latin;
};

}  // namespace

// Takes one pinyin syllable: "zhang" gives onset "zh", nucleus "a", coda "ng". A syllable without
// a listed initial, such as "er", keeps an empty onset.
Syllable MandarinLatinTransliterationMatcher::split(const std::string& pinyin) {
    const Tables& t = tables();
    Syllable s;
    std::string rest = pinyin;
    for (const std::string& initial : t.initials) {
        if (text::startsWith(pinyin, initial)) {
            s.onset = initial;
            rest = pinyin.substr(initial.size());
            break;
        }
    }
    rest = text::replaceAll(rest, "ü", "v");
    if (auto it = t.finals.find(rest); it != t.finals.end()) {
        s.nucleus = it->second.first;
        s.coda = it->second.second;
        return s;
    }
    // For a rest that is no known final, the first vowel becomes the nucleus, what precedes it
    // joins the onset and what follows is the coda. Without a vowel, the whole rest becomes the
    // nucleus.
    const std::u32string scalars = text::toU32(rest);
    for (std::size_t k = 0; k < scalars.size(); ++k) {
        const char32_t c = scalars[k];
        if (c == U'a' || c == U'e' || c == U'i' || c == U'o' || c == U'u' || c == U'v') {
            s.onset += text::toUtf8(scalars.substr(0, k));
            s.nucleus = text::toUtf8(c);
            s.coda = text::toUtf8(scalars.substr(k + 1));
            return s;
        }
    }
    s.nucleus = rest;
    return s;
}

// Each vowel run makes one syllable and takes the consonants before it as its onset. "redis" gives
// "r" + "e" and "d" + "i", and the closing "s" becomes the coda of the last. A word without vowels
// yields no syllables.
std::vector<Syllable> MandarinLatinTransliterationMatcher::syllables(const std::string& latin) {
    const Tables& t = tables();
    std::vector<std::pair<std::string, std::string>> groups;  // (onset, vowel run)
    std::string onset;
    std::string vowels;
    bool lastWasVowel = false;
    for (char32_t c : text::toU32(text::toLower(latin))) {
        if (!text::isLetter(c)) continue;
        if (isLatinVowel(c)) {
            vowels += text::toUtf8(c);
            lastWasVowel = true;
        } else {
            if (lastWasVowel) {
                groups.emplace_back(onset, vowels);
                onset.clear();
                vowels.clear();
            }
            onset += text::toUtf8(c);
            lastWasVowel = false;
        }
    }
    std::string trailing;
    if (!vowels.empty()) {
        groups.emplace_back(onset, vowels);
    } else if (!lastWasVowel) {
        trailing = onset;
    }
    std::vector<Syllable> out;
    for (const auto& [groupOnset, run] : groups) {
        Syllable s{groupOnset, "", ""};
        if (auto it = t.digraphs.find(run); it != t.digraphs.end()) {
            s.nucleus = it->second.first;
            s.coda = it->second.second;
        } else if (run.size() < 2) {
            s.nucleus = run;
        } else {
            // Runs outside the table split after their first vowel: "eau" gives nucleus "e" and
            // coda "au". Vowels here are ASCII, so cutting by bytes is exact.
            s.nucleus = run.substr(0, 1);
            s.coda = run.substr(1);
        }
        out.push_back(std::move(s));
    }
    if (!out.empty()) out.back().coda += trailing;
    return out;
}

// Two empty onsets agree fully, but an empty one against a consonant scores nothing. Clusters have
// no class and can still earn half by their first letter, as "b" against "br" does.
double MandarinLatinTransliterationMatcher::onsetAgreement(const std::string& a, const std::string& b) {
    if (a == b) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    const auto& classes = tables().onsetClasses;
    const auto ca = classes.find(a);
    const auto cb = classes.find(b);
    if (ca != classes.end() && cb != classes.end() && ca->second == cb->second) return 0.75;
    if (a.front() == b.front()) return 0.5;
    return 0.0;
}

// The result is the weakest pair, not the average, so one badly fitting syllable sinks the whole
// match. For "redis" against pinyin "rui di", "rui" misses the coda (0.8) and "di" lacks the "s"
// (0.8), giving 0.8. Surplus syllables of the longer side are ignored, so callers must compare
// lengths themselves.
std::optional<double> MandarinLatinTransliterationMatcher::alignment(const std::vector<Syllable>& sounds,
                                                                     const std::vector<Syllable>& latin) {
    const std::size_t pairs = std::min(sounds.size(), latin.size());
    if (pairs == 0) return std::nullopt;
    double weakest = 1.0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const Syllable& s = sounds[k];
        const Syllable& l = latin[k];
        const double score = 0.4 * onsetAgreement(s.onset, l.onset) + (s.nucleus == l.nucleus ? 0.4 : 0.0) +
                             (s.coda == l.coda ? 0.2 : 0.0);
        weakest = std::min(weakest, score);
    }
    return weakest;
}

// Keeps one entry per character, empty where there is no reading, so that indexes match those of
// the text.
std::vector<std::optional<Syllable>> MandarinLatinTransliterationMatcher::characterSounds(const Characters& chars) {
    std::vector<std::optional<Syllable>> sounds;
    sounds.reserve(chars.size());
    for (const std::string& c : chars) {
        const auto reading = HomophoneVocabularyMatcher::syllables(c);
        if (!reading || reading->empty()) {
            sounds.push_back(std::nullopt);
        } else {
            sounds.push_back(split(reading->front()));
        }
    }
    return sounds;
}

// Starts with every position and removes those inside a segmented word; a word over characters 0
// to 2 removes 1. Both ends of the text always remain.
std::set<std::size_t> MandarinLatinTransliterationMatcher::wordBoundaries(const Characters& chars) {
    std::set<std::size_t> boundaries;
    for (std::size_t k = 0; k <= chars.size(); ++k) boundaries.insert(k);
    const std::string joinedText = joined(chars);
    const std::vector<std::size_t> offsets = characterByteOffsets(chars);
    for (const text::WordSegment& token : text::words(joinedText)) {
        const std::size_t begin = characterIndexOfByte(offsets, token.begin);
        const std::size_t end = characterIndexOfByte(offsets, token.end);
        for (std::size_t k = begin + 1; k < end; ++k) boundaries.erase(k);
    }
    return boundaries;
}

std::string MandarinLatinTransliterationMatcher::apply(const std::string& text,
                                                       const std::vector<std::string>& vocabulary) {
    std::vector<Candidate> candidates;
    for (const std::string& word : vocabulary) {
        if (word.empty()) continue;
        const std::u32string scalars = text::toU32(word);
        const bool latinLetters = std::all_of(scalars.begin(), scalars.end(),
                                              [](char32_t c) { return c <= kLatinRangeEnd && text::isLetter(c); });
        if (!latinLetters) continue;
        std::vector<Syllable> latin = syllables(word);
        if (latin.size() < kMinimumWidth || latin.size() > kMaximumWidth) continue;
        candidates.push_back({characters(word), std::move(latin)});
    }
    if (candidates.empty()) return text;

    const Tables& t = tables();
    const std::set<std::string> knownWords(vocabulary.begin(), vocabulary.end());
    Characters chars = characters(text);
    std::set<std::size_t> boundaries = wordBoundaries(chars);
    std::vector<std::optional<Syllable>> sounds = characterSounds(chars);
    // Longer candidates get the text first, before a shorter one can consume part of their sound.
    // Equal lengths keep vocabulary order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.latin.size() > b.latin.size(); });

    bool changed = false;
    for (const Candidate& candidate : candidates) {
        const std::size_t w = candidate.latin.size();
        // The compound assignment does not short-circuit, so later candidates are still scanned
        // after a change.
        changed |= OrdinaryHanUsage::scanHanWindows(chars, w, [&](std::size_t i) -> std::optional<std::size_t> {
            bool hasParticle = false;
            for (std::size_t k = i; k < i + w; ++k) hasParticle = hasParticle || t.particles.count(chars[k]) > 0;
            // A window that already spells a vocabulary word is kept as it is.
            if (hasParticle || (w <= kBoundaryWindow && (!boundaries.count(i) || !boundaries.count(i + w))) ||
                knownWords.count(joined(chars, i, i + w))) {
                return std::nullopt;
            }
            std::vector<Syllable> windowSounds;
            for (std::size_t k = i; k < i + w; ++k) {
                if (sounds[k]) windowSounds.push_back(*sounds[k]);
            }
            std::optional<double> score;
            // A character without a reading leaves fewer sounds than the width, and the window is
            // then rejected rather than compared with shifted pairs.
            if (windowSounds.size() == w) score = alignment(windowSounds, candidate.latin);
            if (!score || *score < kAcceptance) return std::nullopt;
            chars.erase(chars.begin() + static_cast<long>(i), chars.begin() + static_cast<long>(i + w));
            chars.insert(chars.begin() + static_cast<long>(i), candidate.term.begin(), candidate.term.end());
            // The term may have more or fewer characters than the window, which shifts all later
            // indexes.
            boundaries = wordBoundaries(chars);
            sounds = characterSounds(chars);
            return candidate.term.size();
        });
    }
    return changed ? joined(chars) : text;
}

}  // namespace orvel::textcleanup
