#include "app/textcleanup/transcription_output_filter.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "app/lexicon/system_lexicon.h"
#include "app/text/unicode_text.h"
#include "app/textcleanup/internal/cjk_filler_filter.h"
#include "app/textcleanup/internal/cjk_stutter_collapser.h"
#include "app/textcleanup/internal/head_gloss_collapser.h"
#include "app/textcleanup/latin_stutter_collapser.h"
#include "app/textcleanup/sentence_language.h"
#include "app/textcleanup/internal/spoken_word_hints.h"

namespace orvel::textcleanup {
namespace {

// A whole element, content included (which may span lines); an unpaired tag does not match.
const text::Regex& taggedElement() {
    static const text::Regex pattern("<([A-Za-z][A-Za-z0-9:_-]*)(?:[^>]*)>(.*?)</\\1>", text::Regex::kDotAll);
    return pattern;
}

// The shortest bracketed span on one line, holding no opening bracket of its kind (the innermost of
// '(we met (laughs) twice)'); a pair across a line break is prose, not an aside.
const std::vector<text::Regex>& bracketPairs() {
    static const std::vector<text::Regex> patterns = [] {
        const std::string breaks = "\\n\\r\\x{0085}\\x{2028}\\x{2029}";
        std::vector<text::Regex> list;
        list.emplace_back("\\[([^\\[" + breaks + "]*?)\\]");
        list.emplace_back("\\(([^\\(" + breaks + "]*?)\\)");
        list.emplace_back("\\{([^\\{" + breaks + "]*?)\\}");
        return list;
    }();
    return patterns;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The sounds and events a recogniser notes between the words, in the languages it writes: '(laughs)',
// '[Musik]', '(rires)', '(upbeat music)', '[MUSIC PLAYING]'.
const std::set<std::string>& soundAndEventWords() {
    static const std::set<std::string> words = {
        // English
        "music", "laughs", "laughter", "laughing", "laugh", "chuckles", "chuckling", "giggles", "giggling", "applause",
        "applauding", "clapping", "cheering", "cheers", "inaudible", "unintelligible", "indistinct", "noise", "noises",
        "silence", "static", "cough", "coughs", "coughing", "sigh", "sighs", "sighing", "sneezes", "sneezing",
        "breathing", "breath", "breathes", "crosstalk", "blank_audio", "sound", "sounds", "beep", "beeps", "beeping",
        "ringing", "rings", "buzzing", "whistling", "humming", "hums", "crying", "sobbing", "screaming", "groans",
        "grunts", "murmurs", "mumbling", "mumbles", "throat", "typing", "knocking", "footsteps", "foreign", "barking",
        "sniffles", "gasps",
        // German
        "musik", "lachen", "lacht", "gelächter", "applaus", "beifall", "husten", "hustet", "räuspern", "räuspert",
        "seufzt", "seufzen", "geräusch", "geräusche", "stille", "unverständlich", "rauschen", "klatschen",
        // French
        "musique", "rires", "rire", "rit", "applaudissements", "toux", "tousse", "inaudible", "bruit", "bruits",
        "soupir", "soupire", "incompréhensible",
        // Spanish and Portuguese
        "música", "risas", "ríe", "aplausos", "tos", "tose", "silencio", "ruido", "ruidos", "suspiro", "suspira",
        "risos", "risadas", "tosse", "silêncio", "inaudível", "ruído", "barulho",
        // Italian
        "musica", "risate", "ride", "ridono", "applausi", "silenzio", "incomprensibile", "rumore", "rumori", "sospiro",
        "sospira"};
    return words;
}

// The words of a bracket's inside, in lower case, when it holds one to four words of letters (with
// hyphens, underscores or apostrophes) and nothing else; empty otherwise.
std::vector<std::string> bareWords(const std::string& inside) {
    std::vector<std::string> words;
    std::string word;
    for (const char32_t c : text::toU32(inside)) {
        if (c == U' ' || c == U'\t') {
            if (!word.empty()) words.push_back(text::toLower(word));
            word.clear();
            continue;
        }
        if (!u_isalpha(static_cast<UChar32>(c)) && c != U'_' && c != U'-' && c != U'\'' && c != U'\u2019') return {};
        word += text::toUtf8(std::u32string(1, c));
    }
    if (!word.empty()) words.push_back(text::toLower(word));
    if (words.size() > 4) return {};
    return words;
}

// A recogniser's aside, not the user's own bracket: a sound or event word with at most two words
// beside it ('(laughs)', '(soft music playing)'), or square brackets around words alone, as a
// recogniser that writes them sets its notes ('[BLANK_AUDIO]', '[crosstalk]'). The user's parentheses
// ('(the signed ones)') and a bracket glued to a word ('items[0]', 'f(x)') are text.
bool isRecognisersAside(const std::string& text, const text::Regex::Match& m, char opening) {
    if (m.begin() > 0) {
        std::size_t lead = m.begin() - 1;
        while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        const std::u32string before = text::toU32(std::string_view(text).substr(lead, m.begin() - lead));
        if (!before.empty() && (before[0] == U'_' || (before[0] < 0x250 && u_isalnum(static_cast<UChar32>(before[0])))))
            return false;
    }
    const std::vector<std::string> words = bareWords(m.str(text, 1));
    if (words.empty()) return false;
    if (opening == '[') return true;
    if (words.size() > 3) return false;
    return soundAndEventWords().count(words.front()) > 0 || soundAndEventWords().count(words.back()) > 0;
}

std::string removeRecognisersAsides(const std::string& text) {
    static constexpr char kOpenings[] = {'[', '(', '{'};
    std::string current = text;
    for (std::size_t kind = 0; kind < bracketPairs().size(); ++kind) {
        std::string out;
        std::size_t copied = 0;
        for (const auto& m : bracketPairs()[kind].searchAll(current)) {
            if (!isRecognisersAside(current, m, kOpenings[kind])) continue;
            out.append(current, copied, m.begin() - copied);
            // 'Er kommt gleich (lacht).': the mark after the aside closes the words before it.
            if (m.end() < current.size() &&
                std::string_view(".,;:!?").find(current[m.end()]) != std::string_view::npos) {
                while (!out.empty() && isBlank(out.back())) out.pop_back();
            }
            copied = m.end();
        }
        if (copied == 0) continue;
        out.append(current, copied, std::string::npos);
        current = std::move(out);
    }
    return current;
}

const text::Regex& whitespaceRun() {
    static const text::Regex pattern("\\s{2,}");
    return pattern;
}

// 'um elf', 'um halb acht': a German hour after "um" makes it the preposition, whatever else the
// text holds.
bool beforeGermanTime(const std::string& text, std::size_t end) {
    static const std::set<std::string> kHourWords = {"eins",   "zwei",    "drei",  "vier",       "fünf", "sechs",
                                                     "sieben", "acht",    "neun",  "zehn",       "elf",  "zwölf",
                                                     "halb",   "viertel", "punkt", "mitternacht"};
    std::size_t at = end;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    const std::size_t stop = text.find_first_of(" \t\n\r,.!?", at);
    return kHourWords.count(text::toLower(text.substr(at, stop == std::string::npos ? std::string::npos : stop - at))) >
           0;
}

// Up to `count` words of letters after `end`, each separated from the one before by blanks only.
std::vector<std::string> followingWords(const std::string& text, std::size_t end, std::size_t count) {
    std::vector<std::string> words;
    std::size_t at = end;
    while (words.size() < count) {
        const std::size_t from = at;
        while (at < text.size() && isBlank(text[at])) ++at;
        if (at == from || at >= text.size()) break;
        std::size_t stop = at;
        while (stop < text.size() && !isBlank(text[stop]) &&
               std::string_view(",.;:!?\n\r\"()").find(text[stop]) == std::string_view::npos) {
            ++stop;
        }
        if (stop == at) break;
        words.push_back(text.substr(at, stop - at));
        at = stop;
    }
    return words;
}

bool speaks(const FillerWordSense& sense, const char* language) {
    return std::find(sense.spokenLanguages.begin(), sense.spokenLanguages.end(), language) !=
           sense.spokenLanguages.end();
}

// 'Um jeden Preis', 'Um Hilfe bitten': the first of the next two words that only one of the two spell
// checkers knows tells German "um" from the English filler.
bool beforeGermanWord(const std::string& text, std::size_t end, const FillerWordSense& sense) {
    if (!sense.spelledIn) return false;
    for (const std::string& word : followingWords(text, end, 2)) {
        const bool german = sense.spelledIn(word, "de");
        const bool english = sense.spelledIn(word, "en");
        if (german != english) return german;
    }
    return false;
}

// 'I saw Um Kalthoum on TV': a capitalised "Um" inside a sentence, right before a capitalised word other
// than "I", begins a name.
bool beginsAName(const std::string& text, std::size_t begin, std::size_t end) {
    if (end != begin + 2 || text.compare(begin, 2, "Um") != 0) return false;
    std::size_t at = begin;
    while (at > 0 && isBlank(text[at - 1])) --at;
    if (at == 0 || at == begin || std::string_view(".!?\n\"(:").find(text[at - 1]) != std::string_view::npos) {
        return false;
    }
    const std::vector<std::string> next = followingWords(text, end, 1);
    if (next.empty() || next.front().size() < 2) return false;
    const char lead = next.front()[0];
    const char second = next.front()[1];
    return lead >= 'A' && lead <= 'Z' && second != '\'' && second != '\xE2';
}

// Whether the user may speak Portuguese: it is among the spoken languages or those a sentence is read in.
bool mayBePortuguese(const FillerWordSense& sense) {
    return speaks(sense, "pt") || std::find(sense.readingLanguages.begin(), sense.readingLanguages.end(), "pt") !=
                                      sense.readingLanguages.end();
}

// The word right before `begin`, with only blanks between; empty after a mark or at the start.
std::string wordBefore(const std::string& text, std::size_t begin) {
    std::size_t end = begin;
    while (end > 0 && isBlank(text[end - 1])) --end;
    if (end == begin) return {};
    std::size_t start = end;
    while (start > 0 && !isBlank(text[start - 1]) &&
           std::string_view(",.;:!?\n\r\"()").find(text[start - 1]) == std::string_view::npos) {
        --start;
    }
    return text.substr(start, end - start);
}

// 'Manda um print', 'Fiz um deploy do backend': after a word only Portuguese knows and right before
// another word, "um" is the Portuguese article, whatever language its noun is in.
bool portugueseArticleHere(const std::string& text, std::size_t begin, std::size_t end, const FillerWordSense& sense) {
    if (!sense.spelledIn || !mayBePortuguese(sense)) return false;
    if (end != begin + 2 || followingWords(text, end, 1).empty()) return false;
    const std::string prior = text::toLower(wordBefore(text, begin));
    return !prior.empty() && sense.spelledIn(prior, "pt") && !sense.spelledIn(prior, "en");
}

struct TextReading {
    std::optional<bool> english;
    std::optional<bool> german;
    std::optional<bool> portuguese;
    // The language of each sentence read, by where the sentence begins.
    std::map<std::size_t, std::optional<std::string>> sentences;
};

// The language of the sentence that holds `at`, among the user's spoken languages and English.
const std::optional<std::string>& sentenceLanguageAt(const std::string& text, std::size_t at,
                                                     const FillerWordSense& sense, TextReading& reading) {
    const SentenceLanguage::Span span = SentenceLanguage::sentenceAt(text, at);
    auto it = reading.sentences.find(span.begin);
    if (it == reading.sentences.end()) {
        std::vector<std::string> languages =
            sense.readingLanguages.empty() ? sense.spokenLanguages : sense.readingLanguages;
        if (std::find(languages.begin(), languages.end(), "en") == languages.end()) languages.push_back("en");
        it = reading.sentences
                 .emplace(span.begin,
                          SentenceLanguage::of(std::string_view(text).substr(span.begin, span.end - span.begin),
                                               languages, sense.spelledIn))
                 .first;
    }
    return it->second;
}

// A filler entry that is also a word stays: German "um" is a preposition ('um fünf Uhr', 'um zu
// arbeiten', 'Um jeden Preis'), Portuguese "um" is "one" ('Tenho um carro'), and a unit right after a
// number is the number's unit ('5 mm', 'fünf mm'); an "um" after a number is still a filler ('two um
// chairs').
bool fillerIsAWordHere(const std::string& text, std::size_t begin, std::size_t end, const std::string& entry,
                       const FillerWordSense& sense, TextReading& reading) {
    const std::string lower = text::toLower(entry);
    if (lower == "um") {
        // The English recogniser writes English only: its "um" is the filler ('um okay sounds good').
        if (sense.englishRecogniser.value_or(false)) return false;
        if (beforeGermanTime(text, end) || beforeGermanWord(text, end, sense)) return true;
        if (beginsAName(text, begin, end) || portugueseArticleHere(text, begin, end, sense)) return true;
        // A bilingual user's sentence in Portuguese or German keeps its word ('Comprei um presente.'),
        // whatever other languages the user speaks.
        const std::optional<std::string>& language = sentenceLanguageAt(text, begin, sense, reading);
        if (language == "pt" || language == "de") return true;
        // A user who speaks German or Portuguese and not English says the word, where a transcription
        // server wrote it down.
        const bool speaksTheWord = (speaks(sense, "de") || speaks(sense, "pt")) && !speaks(sense, "en");
        if (sense.englishRecogniser.has_value() && speaksTheWord) return true;
        // Text that reads as English is English: its "um" is the filler ('um so the meeting is moved').
        if (!reading.english) reading.english = SpokenWordHints::readsEnglish(text);
        if (*reading.english) return false;
        if (speaksTheWord) return true;
        if (!reading.german) reading.german = SpokenWordHints::readsGerman(text);
        if (*reading.german) return true;
        if (!reading.portuguese) reading.portuguese = SpokenWordHints::readsPortuguese(text);
        return *reading.portuguese;
    }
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

bool endsWithSentenceMark(std::string_view s) {
    if (s.empty()) return false;
    const char last = s.back();
    if (last == '.' || last == '!' || last == '?') return true;
    for (std::string_view mark : {"。", "！", "？"}) {
        if (s.size() >= mark.size() && s.substr(s.size() - mark.size()) == mark) return true;
    }
    return false;
}

// The opening quote right before `begin` ('"Um, is that right?"'): its length, or 0.
std::size_t openingQuoteBefore(const std::string& text, std::size_t begin) {
    for (std::string_view quote : {"\"", "\u201C", "\u00AB", "\u201E", "'", "\u2018"}) {
        if (begin >= quote.size() && std::string_view(text).substr(begin - quote.size(), quote.size()) == quote) {
            const std::size_t before = begin - quote.size();
            // An opening quote stands at the start or after a blank or a colon.
            if (before == 0 || text[before - 1] == ' ' || text[before - 1] == ':') return quote.size();
        }
    }
    return 0;
}

// Nothing but blanks before the filler, or blanks after a sentence mark, or the opening quote of a
// quoted sentence.
bool beginsSentence(const std::string& text, std::size_t begin) {
    std::size_t at = begin;
    while (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) --at;
    if (openingQuoteBefore(text, at)) return true;
    return at == 0 || endsWithSentenceMark(std::string_view(text).substr(0, at));
}

// The UTF-8 length of the character that starts at `at`.
std::size_t characterLength(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, text.size() - at);
}

bool lowerCaseAt(const std::string& text, std::size_t at) {
    const std::u32string cps = text::toU32(std::string_view(text).substr(at, characterLength(text, at)));
    return !cps.empty() && u_islower(static_cast<UChar32>(cps[0]));
}

// What follows is not the lower-case rest of the same sentence ('so hmm. we go' goes on).
bool endsSentence(const std::string& text, std::size_t end) {
    std::size_t at = end;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    return at == text.size() || !lowerCaseAt(text, at);
}

// Where the words before the filler end: the blanks and one comma before it go with it when the
// sentence mark after it moves onto those words ('we should go, um.' is 'we should go.').
std::size_t cutBefore(const std::string& text, std::size_t begin) {
    std::size_t at = begin;
    while (at > 0 && isBlank(text[at - 1])) --at;
    if (at > 0 && text[at - 1] == ',') --at;
    return at;
}

// The first letter at or after `from` in upper case, when it is a lower-case letter.
void capitaliseFrom(std::string& text, std::size_t from) {
    std::size_t at = from;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    if (at >= text.size() || !lowerCaseAt(text, at)) return;
    const std::size_t length = characterLength(text, at);
    text.replace(at, length, text::toUpper(text.substr(at, length)));
}

// The end of the run of marks ('...', '…', '?', '!', ',', a dash between blanks) that starts at `at`.
std::size_t afterMarks(const std::string& text, std::size_t at) {
    static const std::string_view kEllipsis = "\u2026";
    while (at < text.size()) {
        if (std::string_view(".?!,;:").find(text[at]) != std::string_view::npos) {
            ++at;
        } else if (std::string_view(text).substr(at, kEllipsis.size()) == kEllipsis) {
            at += kEllipsis.size();
        } else {
            // 'Um – let me check': a dash set off by blanks goes with the filler before it.
            std::size_t dash = at;
            while (dash < text.size() && isBlank(text[dash])) ++dash;
            std::size_t length = 0;
            for (std::string_view mark : {"\u2013", "\u2014", "-"}) {
                if (std::string_view(text).substr(dash, mark.size()) == mark) length = mark.size();
            }
            if (length == 0 || dash + length >= text.size() || !isBlank(text[dash + length])) break;
            at = dash + length;
        }
    }
    return at;
}

// Whether the marks between `from` and `to` hold an ellipsis ('um… try again').
bool holdsEllipsis(const std::string& text, std::size_t from, std::size_t to) {
    const std::string_view marks = std::string_view(text).substr(from, to - from);
    return marks.find("\u2026") != std::string_view::npos || marks.find("...") != std::string_view::npos;
}

// Blanks around a removed filler stay; the whitespace step tidies them. A filler that began a sentence
// hands its capital to the next word ('Um, so we go.' is 'So we go.'); one that ended a sentence leaves
// its mark to the words before it ('we should go um.' is 'we should go.').
std::string removeFillerWords(std::string text, const std::vector<std::string>& fillerWords,
                              const FillerWordSense& sense) {
    // The language is read once, and only when an "um" is found.
    TextReading reading;
    for (const std::string& entry : fillerWords) {
        // A list edited outside the product may hold bytes that are no text; such an entry is
        // skipped instead of failing the whole dictation.
        if (entry.empty() || !text::isValidUtf8(entry)) continue;
        // A part of a hyphenated word is none: "mm-hmm" and "uh-huh" are words of their own.
        const text::Regex pattern("(?<![\\p{L}\\p{M}\\p{N}_])(?<![\\p{L}\\p{M}\\p{N}]-)" + text::regexEscape(entry) +
                                      "(?![\\p{L}\\p{M}\\p{N}_]|-[\\p{L}\\p{N}])[,.]?",
                                  text::Regex::kCaseless);
        std::string out;
        std::size_t copied = 0;
        std::vector<std::size_t> capitals;  // positions in `out` whose next letter starts a sentence
        for (const auto& m : pattern.searchAll(text)) {
            if (fillerIsAWordHere(text, m.begin(), m.end(), entry, sense, reading)) continue;
            const bool period = m.end() > m.begin() + entry.size() && text[m.end() - 1] == '.';
            const bool markAfter = m.end() < text.size() && (text[m.end()] == '?' || text[m.end()] == '!');
            std::size_t end = m.end();
            const std::size_t marksEnd = afterMarks(text, m.end());
            if (beginsSentence(text, m.begin())) {
                // The filler's own marks go with it ('Um... let me see', 'Hmm? What did you say?'), and
                // inside a quote the blanks after them too ('"Um, is that right?"').
                end = afterMarks(text, end);
                if (openingQuoteBefore(text, m.begin())) {
                    while (end < text.size() && isBlank(text[end])) ++end;
                }
                out.append(text, copied, m.begin() - copied);
                // A sentence capital is a capital before small letters ('Um'); 'UM' is no sentence's.
                const auto lead = static_cast<unsigned char>(text[m.begin()]);
                const auto second = static_cast<unsigned char>(text[m.begin() + 1]);
                if (lead >= 'A' && lead <= 'Z' && second >= 'a' && second <= 'z') capitals.push_back(out.size());
            } else if (holdsEllipsis(text, m.end() - (period ? 1 : 0), marksEnd) && !endsSentence(text, marksEnd)) {
                // 'we could, um… try again': the pause goes with the filler, and so does the comma before it.
                const std::size_t cut = std::max(copied, cutBefore(text, m.begin()));
                out.append(text, copied, cut - copied);
                end = marksEnd;
            } else if ((period && endsSentence(text, m.end())) || (!period && markAfter)) {
                const std::size_t cut = std::max(copied, cutBefore(text, m.begin()));
                out.append(text, copied, cut - copied);
                if (period) out += '.';
            } else {
                out.append(text, copied, m.begin() - copied);
            }
            copied = end;
        }
        out.append(text, copied, std::string::npos);
        for (std::size_t at : capitals) capitaliseFrom(out, at);
        text = std::move(out);
    }
    return text;
}

}  // namespace

FillerWordSense FillerWordSense::system(std::shared_ptr<const lexicon::SystemLexicon> lexicon,
                                        std::vector<std::string> spokenLanguages,
                                        std::optional<bool> englishRecogniser) {
    FillerWordSense sense;
    if (lexicon) {
        sense.spelledIn = [lexicon](const std::string& word, const std::string& language) {
            return lexicon->isSpelledAsWritten(word, language);
        };
    }
    sense.spokenLanguages = std::move(spokenLanguages);
    sense.englishRecogniser = englishRecogniser;
    return sense;
}

std::string TranscriptionOutputFilter::filter(const std::string& input, const std::vector<std::string>& fillerWords,
                                              const FillerWordSense& sense) {
    std::string text = taggedElement().replaceAll(input, "");
    text = removeRecognisersAsides(text);
    text = removeFillerWords(std::move(text), fillerWords, sense);
    text = CJKFillerFilter::apply(text);
    text = CJKStutterCollapser::apply(text);
    text = LatinStutterCollapser::apply(text);
    text = HeadGlossCollapser::apply(text);
    text = whitespaceRun().replaceAll(text, " ");
    return text::trim(text);
}

}  // namespace orvel::textcleanup
