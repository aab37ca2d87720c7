/*
 * Turns the user's correction rules and the words of a text into sound keys, and replaces a word
 * whose keys lie closest to one term alone. `apply` drives the work: `targets` groups the rules
 * into terms with reference keys, `protectedTerms` collects what must stay, and then the text is
 * walked once from left to right. A key has three parts, a first sound, a skeleton of consonant
 * classes and a folded spelling, all derived from `ascii`. Words and references must pass through
 * the same key functions, or the distances between them mean nothing.
 */
#include "app/textcleanup/sound_alike_rewrite.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "app/text/character_class.h"
#include "app/text/edit_distance.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

// Shares of the longer key that may differ, limits included, so longer words bear more edits: a
// skeleton of 10 classes may differ in 3 places (0.3), one of 4 classes in only 1 (0.25).
constexpr double kMaxSkeletonDistance = 0.3;
constexpr double kMaxSoundDistance = 0.34;
constexpr std::size_t kMinWordCharacters = 4;
// Short skeletons match too easily: 'Anna' gives just A N A, three classes, and is left out both
// as a word and as a reference.
constexpr std::size_t kMinSkeletonClasses = 4;
constexpr std::size_t kMinTargetLetters = 4;
constexpr std::size_t kMinDistinctTriggers = 3;
// A word the user has dictated this often is meant as spoken.
constexpr int kMaxEarlierDictations = 2;

using Fold = std::pair<std::string, std::string>;

// Letter groups replaced before classing; "S" stands for the sh sound.
const std::vector<Fold>& clusters() {
    // The order matters, since each fold sees the result of the ones before: with 'ch' ahead of
    // 'sch', 'sch' would end as 'sk' instead of 'S'. The capital 'S' cannot be hit by a later
    // fold, as those look for lower-case letters.
    static const std::vector<Fold> table{{"tsch", "S"}, {"sch", "S"}, {"ch", "k"}, {"ck", "k"}, {"ph", "f"},
                                         {"qu", "kf"},  {"th", "t"},  {"tz", "s"}, {"x", "ks"}};
    return table;
}

const std::vector<Fold>& soundFolds() {
    // The clusters run first because the single-letter folds would break them: dropping 'h' early
    // would leave 'p' of 'ph', where 'f' is wanted, and folding 'z' early would turn 'tz' into
    // 'ts'.
    static const std::vector<Fold> table = [] {
        std::vector<Fold> folds = clusters();
        const std::vector<Fold> more{{"oo", "u"},  {"ou", "u"},  {"ie", "i"}, {"ee", "i"}, {"ey", "ai"}, {"ay", "ai"},
                                     {"ei", "ai"}, {"eu", "oi"}, {"c", "k"},  {"q", "k"},  {"z", "s"},   {"y", "i"},
                                     {"j", "i"},   {"w", "f"},   {"v", "f"},  {"h", ""}};
        folds.insert(folds.end(), more.begin(), more.end());
        return folds;
    }();
    return table;
}

std::string applyFolds(std::string s, const std::vector<Fold>& folds) {
    for (const auto& [from, to] : folds) s = text::replaceAll(s, from, to);
    return s;
}

// Sounds that are easily confused share a class, such as b with p and m with n. Vowels and the
// letters not listed, 'j' and 'y' among them, fall into the common class A, so a wrong vowel costs
// nothing in the skeleton.
char32_t consonantClass(char c) {
    switch (c) {
        case 'b':
        case 'p': return U'P';
        case 'd':
        case 't': return U'T';
        case 'f':
        case 'v':
        case 'w': return U'F';
        case 'g':
        case 'k':
        case 'c':
        case 'q': return U'K';
        case 'l': return U'L';
        case 'm':
        case 'n': return U'N';
        case 'r': return U'R';
        case 's':
        case 'z':
        case 'S': return U'S';
        default: return U'A';
    }
}

bool isLatin1LetterCharacter(const std::string& character) {
    if (!isSingleScalar(character)) return false;
    return text::CharacterClass::isLatin1Letter(firstScalar(character));
}

bool allLatinLetters(const Characters& chars) {
    // The check for empty is needed because `all_of` is true for an empty range.
    return !chars.empty() && std::all_of(chars.begin(), chars.end(), isLatin1LetterCharacter);
}

bool isJoiner(const std::string& c) { return c == "@" || c == "." || c == "-" || c == "_" || c == "/"; }

bool isNumber(const std::string& c) { return !c.empty() && hasNumericType(firstScalar(c)); }

// Whether the word at [start, end) is a word on its own: not part of an address, a file name or a number.
bool standsAlone(const Characters& chars, std::size_t start, std::size_t end) {
    // Only the direct neighbour on the left counts: 'name' in '@name' or '3name' is refused, while
    // a space in between lets it pass.
    if (start > 0 && (isJoiner(chars[start - 1]) || isNumber(chars[start - 1]))) return false;
    if (end == chars.size()) return true;
    const std::string& after = chars[end];
    if (isNumber(after)) return false;
    // A full stop counts as part of a name only with a letter right behind it: 'readme.txt' is
    // refused, 'readme. Then' is not.
    if (after == "." && end + 1 < chars.size() && isLatin1LetterCharacter(chars[end + 1])) return false;
    if (after != "." && isJoiner(after)) return false;
    // Looks past spaces and full stops to the next word, since a spoken address has its 'dot' as a
    // word of its own. With no Latin word there, `next` is empty and `k` stays on the first other
    // character, which the last test needs.
    std::size_t k = end;
    while (k < chars.size() && (chars[k] == " " || chars[k] == ".")) ++k;
    const std::size_t wordStart = k;
    while (k < chars.size() && isLatin1LetterCharacter(chars[k])) ++k;
    const std::string next = text::toLower(joined(chars, wordStart, k));
    // "name dot com", "name punkt de": a spoken address.
    if (next == "dot" || next == "punkt") return false;
    if (k == chars.size()) return true;
    return chars[k] != "点";
}

// Returns the score of the nearest reference, or nothing if none passes all three gates. Example:
// 'cubanetis' against 'kubernetes' shares the first sound k; the skeletons KAPANATAS and
// KAPARNATAS differ by 1 of 10, the sounds 'kubanetis' and 'kubernetes' by 3 of 10, so the score
// is 0.1 + 0.3 = 0.4.
std::optional<double> targetScore(const SoundAlikeRewrite::Target& target, char32_t first,
                                  const std::u32string& skeleton, const std::u32string& sound) {
    std::optional<double> best;
    for (const SoundAlikeRewrite::Reference& ref : target.references) {
        if (ref.firstSound != first) continue;
        const double skeletonDistance = SoundAlikeRewrite::distance(skeleton, ref.skeleton);
        if (skeletonDistance > kMaxSkeletonDistance) continue;
        const double soundDistance = SoundAlikeRewrite::distance(sound, ref.sound);
        if (soundDistance > kMaxSoundDistance) continue;
        const double score = skeletonDistance + soundDistance;
        if (!best || score < *best) best = score;
    }
    return best;
}

}  // namespace

// Reduces a word to the letters a to z, on which the fold tables and class switches rely. 'ä' and
// 'ß' need cases of their own: stripping marks would turn 'ä' into 'a', and 'ß' has no base letter
// to fall back on and would vanish.
std::string SoundAlikeRewrite::ascii(const std::string& word) {
    std::string out;
    for (char32_t c : text::toU32(text::toLower(word))) {
        if (c >= U'a' && c <= U'z') {
            out += static_cast<char>(c);
            continue;
        }
        switch (c) {
            case U'ä': out += 'e'; break;
            case U'ö': out += 'o'; break;
            case U'ü': out += 'u'; break;
            case U'ß': out += "ss"; break;
            default: {
                // Other diacritics are folded away; what is not a plain letter then is dropped.
                const std::string folded = text::transform(text::toUtf8(c), "NFD; [:Nonspacing Mark:] Remove; NFC");
                for (char b : folded)
                    if (b >= 'a' && b <= 'z') out += b;
            }
        }
    }
    return out;
}

// Keeps one class per run of equal classes, so doubled letters do not count: 'Schreiber' becomes
// 'Sreiber' and then S R A P A R, with 'ei' as a single A.
std::u32string SoundAlikeRewrite::skeleton(const std::string& word) {
    std::u32string out;
    for (char c : applyFolds(ascii(word), clusters())) {
        // Skipped before classing, so a silent 'h' neither adds a vowel class nor splits a run.
        if (c == 'h') continue;
        const char32_t cls = consonantClass(c);
        if (out.empty() || out.back() != cls) out.push_back(cls);
    }
    return out;
}

// Reads the first plain letter before any cluster is folded, so 'ph' counts as 'p'. References
// with another first sound are ruled out before any distance is computed.
char32_t SoundAlikeRewrite::firstSound(const std::string& word) {
    const std::string a = ascii(word);
    if (a.empty()) return U' ';
    switch (a[0]) {
        case 'c':
        case 'k':
        case 'q': return U'k';
        case 'z':
        case 's': return U's';
        case 'v':
        case 'f': return U'f';
        case 'y':
        case 'j':
        case 'i': return U'i';
        default: return static_cast<char32_t>(a[0]);
    }
}

// Finer than the skeleton because vowels stay: 'Schreiber' becomes 'Sraiber'. Runs are collapsed
// after folding, so letters that only become equal through a fold merge too.
std::u32string SoundAlikeRewrite::soundSpelling(const std::string& word) {
    std::u32string out;
    for (char c : applyFolds(ascii(word), soundFolds()))
        if (out.empty() || out.back() != static_cast<char32_t>(c)) out.push_back(static_cast<char32_t>(c));
    return out;
}

// Divides by the longer length, which keeps the result between 0 and 1. An empty key is as far as
// possible from a filled one.
double SoundAlikeRewrite::distance(const std::u32string& a, const std::u32string& b) {
    if (a.empty() && b.empty()) return 0;
    if (a.empty() || b.empty()) return 1;
    return static_cast<double>(text::editDistance(a, b)) / static_cast<double>(std::max(a.size(), b.size()));
}

// Disabled rules and rules without triggers are kept, because `protectedTerms` reads them as well;
// `targets` does the filtering.
std::vector<SoundAlikeRewrite::Rule> SoundAlikeRewrite::rulesFrom(const std::vector<RewriteRule>& rules) {
    std::vector<Rule> out;
    for (const RewriteRule& rule : rules) {
        Rule r;
        for (const std::string& piece : text::split(rule.originalText, ",")) {
            std::string form = text::trim(piece);
            if (!form.empty()) r.triggers.push_back(std::move(form));
        }
        r.replacement = rule.replacementText;
        r.isEnabled = rule.isEnabled;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<SoundAlikeRewrite::Target> SoundAlikeRewrite::targets(const std::vector<Rule>& rules,
                                                                  const IsWord& isWord) {
    struct Group {
        std::string replacement;
        std::vector<std::string> triggers;
    };
    std::vector<Group> groups;
    std::map<std::string, std::size_t> groupIndex;
    for (const Rule& rule : rules) {
        if (!rule.isEnabled) continue;
        const std::string replacement = text::trim(rule.replacement);
        const Characters chars = characters(replacement);
        if (chars.size() < kMinTargetLetters || !allLatinLetters(chars)) continue;
        const std::string key = text::toLower(replacement);
        // Rules that differ only in the case of the term join one group, and the first spelling
        // wins. Left apart, they would score the same in `apply` and block each other as a tie.
        auto [it, inserted] = groupIndex.emplace(key, groups.size());
        if (inserted) groups.push_back({replacement, {}});
        Group& group = groups[it->second];
        group.triggers.insert(group.triggers.end(), rule.triggers.begin(), rule.triggers.end());
    }

    std::vector<Target> out;
    for (const Group& group : groups) {
        std::set<std::string> distinct;
        for (const std::string& t : group.triggers) distinct.insert(text::toLower(t));
        // Fewer than three different mis-hearings is too little evidence of a pattern.
        if (distinct.size() < kMinDistinctTriggers) continue;
        std::vector<std::string> spellings{group.replacement};
        for (const std::string& t : group.triggers) {
            const Characters chars = characters(t);
            // A trigger that is a real word counts as evidence above but gives no reference, or
            // words that sound like that real word would be drawn to the term.
            if (chars.size() >= kMinWordCharacters && allLatinLetters(chars) && !isWord(t)) spellings.push_back(t);
        }
        Target target{group.replacement, {}};
        for (const std::string& spelling : spellings) {
            std::u32string skel = skeleton(spelling);
            if (skel.size() < kMinSkeletonClasses) continue;
            target.references.push_back({firstSound(spelling), std::move(skel), soundSpelling(spelling)});
        }
        if (!target.references.empty()) out.push_back(std::move(target));
    }
    return out;
}

// Takes in disabled rules too. A word that already equals a term or a trigger, whatever its case,
// is thus left as it stands.
std::set<std::string> SoundAlikeRewrite::protectedTerms(const std::vector<Rule>& rules,
                                                        const std::set<std::string>& knownTerms) {
    std::set<std::string> terms = knownTerms;
    for (const Rule& rule : rules) {
        terms.insert(text::toLower(rule.replacement));
        for (const std::string& t : rule.triggers) terms.insert(text::toLower(t));
    }
    return terms;
}

// Both callbacks must be set, since calling an empty `std::function` throws. They are asked about
// a word of the text only after a single best term is found.
std::string SoundAlikeRewrite::apply(const std::string& text, const std::vector<Rule>& rules,
                                     const std::set<std::string>& knownTerms, const IsWord& isWord,
                                     const EarlierDictations& earlierDictations) {
    const std::vector<Target> allTargets = targets(rules, isWord);
    if (allTargets.empty()) return text;
    const std::set<std::string> protectedSet = protectedTerms(rules, knownTerms);

    const Characters chars = characters(text);
    std::string out;
    out.reserve(text.size());
    bool changed = false;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (!isLatin1LetterCharacter(chars[i])) {
            out += chars[i++];
            continue;
        }
        std::size_t end = i;
        while (end < chars.size() && isLatin1LetterCharacter(chars[end])) ++end;
        const std::string word = joined(chars, i, end);
        const std::size_t start = i;
        // Moved on before the tests, so that each `continue` below goes on behind this word.
        i = end;
        // Cheap tests first; the sound keys only for a word that could be rewritten.
        if (end - start < kMinWordCharacters || !standsAlone(chars, start, end) ||
            protectedSet.count(text::toLower(word))) {
            out += word;
            continue;
        }
        const std::u32string skel = skeleton(word);
        if (skel.size() < kMinSkeletonClasses) {
            out += word;
            continue;
        }
        const std::u32string sound = soundSpelling(word);
        const char32_t first = firstSound(word);
        const Target* candidate = nullptr;
        double candidateScore = 0;
        bool tie = false;
        for (const Target& target : allTargets) {
            const std::optional<double> score = targetScore(target, first, skel, sound);
            if (!score) continue;
            if (!candidate || *score < candidateScore) {
                candidate = &target;
                candidateScore = *score;
                // A strictly better term also settles a tie between two weaker ones.
                tie = false;
            } else if (*score == candidateScore) {
                tie = true;  // two terms sound equally close: neither is sure
            }
        }
        if (candidate && !tie && !isWord(word) && earlierDictations(word) <= kMaxEarlierDictations) {
            out += candidate->replacement;
            changed = true;
        } else {
            out += word;
        }
    }
    return changed ? out : text;
}

}  // namespace orvel::textcleanup
