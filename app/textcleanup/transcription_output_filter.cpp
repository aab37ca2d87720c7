#include "app/textcleanup/transcription_output_filter.h"

#include <functional>
#include <optional>
#include <set>

#include "app/text/unicode_text.h"
#include "app/textcleanup/cjk_filler_filter.h"
#include "app/textcleanup/cjk_stutter_collapser.h"
#include "app/textcleanup/filler_word_manager.h"
#include "app/textcleanup/head_gloss_collapser.h"
#include "app/textcleanup/latin_stutter_collapser.h"
#include "app/textcleanup/spoken_word_hints.h"

namespace orvel::textcleanup {
namespace {

// A whole element, content included (which may span lines); an unpaired tag does not match.
const text::Regex& taggedElement() {
    static const text::Regex pattern("<([A-Za-z][A-Za-z0-9:_-]*)(?:[^>]*)>(.*?)</\\1>", text::Regex::kDotAll);
    return pattern;
}

// The shortest bracketed span on one line; a pair across a line break is prose, not an aside.
const std::vector<text::Regex>& bracketPairs() {
    static const std::vector<text::Regex> patterns = [] {
        const std::string inside = "[^\\n\\r\\x{0085}\\x{2028}\\x{2029}]*?";
        std::vector<text::Regex> list;
        list.emplace_back("\\[" + inside + "\\]");
        list.emplace_back("\\(" + inside + "\\)");
        list.emplace_back("\\{" + inside + "\\}");
        return list;
    }();
    return patterns;
}

const text::Regex& whitespaceRun() {
    static const text::Regex pattern("\\s{2,}");
    return pattern;
}

// 'um elf', 'um halb acht': a German hour after "um" makes it the preposition, whatever else the
// text holds.
bool beforeGermanTime(const std::string& text, std::size_t end) {
    static const std::set<std::string> kHourWords = {"eins",  "zwei",   "drei", "vier",    "fünf", "sechs",
                                                     "sieben", "acht",  "neun", "zehn",    "elf",  "zwölf",
                                                     "halb",  "viertel", "punkt", "mitternacht"};
    std::size_t at = end;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t stop = text.find_first_of(" \t\n\r,.!?", at);
    return kHourWords.count(text::toLower(text.substr(at, stop == std::string::npos ? std::string::npos : stop - at))) > 0;
}

// A filler entry that is also a word stays: German "um" is a preposition ('um fünf Uhr', 'um zu
// arbeiten'), and a unit right after a number is the number's unit ('5 mm', 'fünf mm'); an "um"
// after a number is still a filler ('two um chairs').
bool fillerIsAWordHere(const std::string& text, std::size_t begin, std::size_t end, const std::string& entry,
                       const std::function<bool()>& german) {
    const std::string lower = text::toLower(entry);
    if (lower == "um" && (german() || beforeGermanTime(text, end))) return true;
    static const std::set<std::string> kUnits = {"mm", "m", "cm", "km", "hm", "h", "g", "mg", "kg", "ml", "l"};
    if (!kUnits.count(lower)) return false;
    std::size_t at = begin;
    while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
    if (at == begin || at == 0) return false;
    if (text[at - 1] >= '0' && text[at - 1] <= '9') return true;
    const std::size_t space = text.find_last_of(" \t\n\r", at - 1);
    const std::size_t start = space == std::string::npos ? 0 : space + 1;
    return SpokenWordHints::isNumberWord(std::string_view(text).substr(start, at - start));
}

// Blanks around a removed filler stay; the whitespace step tidies them.
std::string removeFillerWords(std::string text, const std::vector<std::string>& fillerWords) {
    // The language is read once, and only when an "um" is found.
    std::optional<bool> readsGerman;
    const auto german = [&] {
        if (!readsGerman) readsGerman = SpokenWordHints::readsGerman(text);
        return *readsGerman;
    };
    for (const std::string& entry : fillerWords) {
        // A list edited outside the product may hold bytes that are no text; such an entry is
        // skipped instead of failing the whole dictation.
        if (entry.empty() || !text::isValidUtf8(entry)) continue;
        const text::Regex pattern("(?<![\\p{L}\\p{M}\\p{N}_])" + text::regexEscape(entry) +
                                      "(?![\\p{L}\\p{M}\\p{N}_])[,.]?",
                                  text::Regex::kCaseless);
        std::string out;
        std::size_t copied = 0;
        for (const auto& m : pattern.searchAll(text)) {
            if (fillerIsAWordHere(text, m.begin(), m.end(), entry, german)) continue;
            out.append(text, copied, m.begin() - copied);
            copied = m.end();
        }
        out.append(text, copied, std::string::npos);
        text = std::move(out);
    }
    return text;
}

}  // namespace

std::string TranscriptionOutputFilter::filter(const std::string& text) {
    return filter(text, FillerWordManager::shared().fillerWords());
}

std::string TranscriptionOutputFilter::filter(const std::string& input, const std::vector<std::string>& fillerWords) {
    std::string text = taggedElement().replaceAll(input, "");
    for (const text::Regex& pair : bracketPairs()) text = pair.replaceAll(text, "");
    text = removeFillerWords(std::move(text), fillerWords);
    text = CJKFillerFilter::apply(text);
    text = CJKStutterCollapser::apply(text);
    text = LatinStutterCollapser::apply(text);
    text = HeadGlossCollapser::apply(text);
    text = whitespaceRun().replaceAll(text, " ");
    return text::trim(text);
}

}  // namespace orvel::textcleanup
