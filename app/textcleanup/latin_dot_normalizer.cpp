/*
 * Turns a name and an extension parted by a spoken "dot" or "点", or by a stop and a blank, back
 * into one dotted token. The regexes are built from shared extension lists; join applies one of
 * them and skips phrases that only look like names, and joinUntilStable repeats a set of them
 * until the text settles. Dictated text goes through the spoken rules, polished text through a
 * rule limited to extensions found in the raw transcript, and a name and extension that fell into
 * two consecutive chunks are matched separately at the end of one and the start of the other.
 */
#include "app/textcleanup/latin_dot_normalizer.h"

#include <algorithm>
#include <memory>
#include <set>

#include "app/text/common_word_list.h"
#include "app/textcleanup/cjk_latin_spacing.h"
#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {
namespace {

constexpr int kMaxJoinPasses = 16;
// Capture 1 of every join rule, read by join as the name. The lookbehind forbids a start inside a
// longer token, so "2readme dot md" gives no match at "readme".
constexpr const char* kNameBefore = "(?<![A-Za-z0-9_.-])([A-Za-z][A-Za-z0-9_-]*(?:\\.[A-Za-z0-9_-]+)*)";
// A blank or "。" must follow the word, so "dotted" is no spoken dot, while "dot md" and "dot。md"
// both are.
constexpr const char* kSpokenDot = "(?<![A-Za-z])[Dd][Oo][Tt](?:[ \\t]+[。]?[ \\t]*|[ \\t]*[。][ \\t]*)";

struct Patterns {
    text::Regex spokenDot;
    text::Regex spokenDian;
    // Unlike the two spoken rules, this one matches the extension in lower case only: "readme. md"
    // is joined, but a capitalised word opening the next sentence, as in "Tom. De", is not.
    text::Regex cutByBlank;
    // Accepts endings outside the extension list, up to six characters, and takes the last part of
    // a dotted name: in "a.b.ts" the try at "a.b" fails on the dot that follows, and "b.ts" yields
    // "ts".
    text::Regex carriedExtension;
    text::Regex trailingNameAndCut;
    text::Regex orphanDot;
    text::Regex orphanDian;
    text::Regex orphanBare;

    Patterns()
        : spokenDot(std::string(kNameBefore) + "[ \\t]*[.。]?[ \\t]*" + kSpokenDot +
                    LatinDotNormalizer::right(LatinDotNormalizer::extensions(), true)),
          spokenDian(std::string(kNameBefore) + "[ \\t]*点儿?[。]?[ \\t]*" +
                     LatinDotNormalizer::right(LatinDotNormalizer::extensionsAfterDian(), true)),
          cutByBlank(std::string(kNameBefore) + "\\.[ \\t]+" +
                     LatinDotNormalizer::right(LatinDotNormalizer::extensions(), false)),
          carriedExtension("[A-Za-z][A-Za-z0-9_-]*\\.([A-Za-z0-9]{1,6})(?![A-Za-z0-9.])"),
          trailingNameAndCut("([A-Za-z][A-Za-z0-9_-]*(?:\\.[A-Za-z0-9_-]+)*)[。.][ \\t]*$"),
          orphanDot(std::string("^[。.]?[ \\t]*") + kSpokenDot +
                    LatinDotNormalizer::right(LatinDotNormalizer::extensions(), true)),
          orphanDian("^[。.]?[ \\t]*点儿?[。]?[ \\t]*" +
                     LatinDotNormalizer::right(LatinDotNormalizer::extensionsAfterDian(), true)),
          orphanBare("^" + LatinDotNormalizer::right(LatinDotNormalizer::extensions(), false)) {}

    std::vector<const text::Regex*> spokenRules() const { return {&spokenDot, &spokenDian, &cutByBlank}; }
    // These rules have no name part, so their extension is capture 1, not capture 2 as in
    // spokenRules.
    std::vector<const text::Regex*> orphanHeadRules() const { return {&orphanDot, &orphanDian, &orphanBare}; }
};

// Compiled once, on first use. The rule lists hold pointers into this object, so it has to outlive
// them.
const Patterns& patterns() {
    static const Patterns p;
    return p;
}

bool containsDotCaseless(const std::string& text) {
    // Setting bit 0x20 folds ASCII capitals to lower case; the bytes of multi-byte UTF-8
    // characters cannot equal these letters.
    for (std::size_t i = 0; i + 3 <= text.size(); ++i) {
        if ((text[i] | 0x20) == 'd' && (text[i + 1] | 0x20) == 'o' && (text[i + 2] | 0x20) == 't') return true;
    }
    return false;
}

}  // namespace

const std::vector<std::string>& LatinDotNormalizer::extensions() {
    static const std::vector<std::string> list{
        "md",   "txt",  "swift", "py",  "json",  "yaml", "yml", "html", "htm", "css",  "js",  "ts",  "tsx", "pdf",
        "docx", "xlsx", "pptx",  "csv", "plist", "zip",  "dmg", "png",  "jpg", "jpeg", "svg", "mp3", "mp4", "wav",
        "m4a",  "toml", "sql",   "xml", "sh",    "com",  "net", "org",  "io",  "de",   "cn",  "eu",  "ai",  "dev"};
    return list;
}

const std::vector<std::string>& LatinDotNormalizer::extensionsAfterDian() {
    // After "点" these are too easily ordinary speech ("点 ai", "点 js"), so they need a spoken "dot".
    static const std::vector<std::string> list = [] {
        static const std::set<std::string> excluded{"ai", "dev", "io", "sh", "ts", "tsx", "js", "net", "cn", "eu"};
        std::vector<std::string> out;
        for (const std::string& e : extensions()) {
            if (!excluded.count(e)) out.push_back(e);
        }
        return out;
    }();
    return list;
}

std::string LatinDotNormalizer::right(const std::vector<std::string>& words, bool caseInsensitive) {
    std::vector<std::string> escaped;
    escaped.reserve(words.size());
    for (const std::string& w : words) escaped.push_back(text::regexEscape(w));
    const std::string group = (caseInsensitive ? "(?i:" : "(?:") + text::join(escaped, "|") + ")";
    // Adds exactly one capture group, on which the capture numbers in join and orphanRejoin
    // depend. The closing lookahead also makes the order of the words irrelevant: for "tsx" the
    // alternative "ts" matches first, fails because "x" follows, and the regex goes on to "tsx".
    return "((?:[A-Za-z][A-Za-z0-9_-]*\\.)*" + group + ")(?![A-Za-z0-9])";
}

namespace {

bool describesNotNames(const std::string& lower) {
    static const std::set<std::string> kAdjectives = {
        "big",     "old",        "new",      "small",  "little", "early",   "late",     "great",  "huge",
        "former",  "failed",     "first",    "last",   "next",   "whole",   "entire",   "latest", "original",
        "classic", "typical",    "famous",   "major",  "modern", "young",   "real",     "true",   "bad",
        "good",    "best",       "worst",    "dead",   "busted", "early",   "infamous", "dotty",  "giant",
        "tiny",    "successful", "previous", "second", "other",  "another", "typical",  "same",   "defunct"};
    return kAdjectives.count(lower) > 0;
}

// The extensions that end a host name: after an adjective they name the era ('the big dot com boom'),
// while a file is named by whatever word comes before its extension ('compare old dot csv').
bool endsAHost(const std::string& extension) {
    static const std::set<std::string> kHostEndings = {"com", "net", "org", "io", "de", "cn", "eu", "ai", "dev"};
    const std::string lower = text::toLower(extension);
    // The capture may hold dotted parts, so only the last is looked up: "example.com" gives "com".
    // Without a dot, npos + 1 wraps to 0 and the whole word is kept.
    return kHostEndings.count(lower.substr(lower.rfind('.') + 1)) > 0;
}

}  // namespace

std::string LatinDotNormalizer::join(const std::string& text, const text::Regex& rule) {
    const std::vector<text::Regex::Match> matches = rule.searchAll(text);
    if (matches.empty()) return text;
    std::string out = text;
    // Goes from the last match to the first: the offsets belong to the unmodified text, and a
    // replacement shifts everything after it.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const std::string name = it->str(text, 1);
        const std::string extension = it->str(text, 2);
        // The name already has this extension, so "readme.md dot md" does not grow into
        // "readme.md.md".
        if (text::endsWith(text::toLower(name), "." + text::toLower(extension))) continue;
        // 'the dot com party': an article or other function word before the dot is no file or host name.
        if (text::CommonWordList::words().count(text::toLower(name))) continue;
        // 'the big dot com boom', 'an old dot com company': an adjective before the dot describes the era.
        if (endsAHost(extension) && describesNotNames(text::toLower(name))) continue;
        out.replace(it->begin(), it->end() - it->begin(), name + "." + extension);
    }
    return out;
}

std::string LatinDotNormalizer::joinUntilStable(const std::string& text, const std::vector<const text::Regex*>& rules) {
    std::string current = text;
    // One pass can't finish a chain, because matches don't overlap: "readme dot md dot zip" first
    // becomes "readme.md dot zip", and only the next pass gives "readme.md.zip". The loop ends at
    // the first pass that changes nothing, or at the cap.
    for (int pass = 0; pass < kMaxJoinPasses; ++pass) {
        const std::string before = current;
        for (const text::Regex* rule : rules) current = join(current, *rule);
        if (current == before) break;
    }
    return current;
}

std::string LatinDotNormalizer::apply(const std::string& text) {
    if (!contains(text, "点") && !contains(text, ". ") && !containsDotCaseless(text)) return text;
    return joinUntilStable(text, patterns().spokenRules());
}

std::vector<std::string> LatinDotNormalizer::extensionsCarried(const std::string& raw) {
    std::set<std::string> carried;
    for (const auto& m : patterns().carriedExtension.searchAll(raw)) carried.insert(asciiLower(m.str(raw, 1)));
    for (const text::Regex* rule : patterns().spokenRules()) {
        // Spoken forms count too, so a raw "readme dot md" carries "md" just as "readme.md" does.
        // The set removes duplicates.
        for (const auto& m : rule->searchAll(raw)) carried.insert(asciiLower(m.str(raw, 2)));
    }
    return {carried.begin(), carried.end()};
}

std::string LatinDotNormalizer::repairAfterPolish(const std::string& polished, const std::string& raw) {
    if (!contains(polished, "。") && !contains(polished, ". ")) return polished;
    const std::vector<std::string> carried = extensionsCarried(raw);
    if (carried.empty()) return polished;
    // Blanks are optional here, so "readme。md" is repaired as well as "readme. md"; an intact
    // "readme.md" also matches but is replaced by itself. Limiting the rule to carried extensions
    // keeps it from joining sentences over an ending the speaker never used.
    const text::Regex repair(std::string(kNameBefore) + "[。.][ \\t]*" + right(carried, true));
    const std::string joinedText = joinUntilStable(polished, {&repair});
    if (joinedText == polished) return polished;
    return CJKLatinSpacing::apply(joinedText);
}

std::optional<LatinDotNormalizer::OrphanRejoin> LatinDotNormalizer::orphanRejoin(
    const std::optional<std::string>& lastPasted, const std::string& next, bool cutBySpokenDot) {
    // The flag is required because the texts alone can't tell a cut name from a finished sentence
    // followed by a new one.
    if (!lastPasted || lastPasted->empty() || !cutBySpokenDot || next.empty()) return std::nullopt;
    const auto tail = patterns().trailingNameAndCut.search(*lastPasted);
    if (!tail) return std::nullopt;
    const std::string name = tail->str(*lastPasted, 1);
    // Text before the name is kept as it is. With "see readme." pasted and "md is ready" next,
    // head is "see ", the replacement is "see readme.md" and the remainder is " is ready".
    const std::string head = lastPasted->substr(0, tail->groups[1].begin);
    for (const text::Regex* rule : patterns().orphanHeadRules()) {
        const auto m = rule->search(next);
        if (!m) continue;
        return OrphanRejoin{*lastPasted, head + name + "." + m->str(next, 1), next.substr(m->end())};
    }
    return std::nullopt;
}

}  // namespace orvel::textcleanup
