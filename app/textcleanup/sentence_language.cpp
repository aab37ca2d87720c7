/*
 * Splits text into sentences by byte offset and picks the language whose word list claims the most
 * of a sentence's words. The spans from sentences serve spanAt, which finds the one around a byte;
 * the text of a span can then go to of, together with a test such as the one spelledBy returns.
 * That test carries a cache shared by its copies, so a word met in one sentence is answered from
 * memory in the next.
 */
#include "app/textcleanup/sentence_language.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "app/lexicon/system_lexicon.h"
#include "app/text/unicode_text.h"

namespace orvel::textcleanup {
namespace {

// The index must lie inside the text, and length is written only when a mark is found. Marks
// beyond ASCII take three bytes, so callers step on by length.
bool closesSentence(std::string_view text, std::size_t at, std::size_t& length) {
    const char c = text[at];
    if (c == '.' || c == '!' || c == '?') {
        length = 1;
        return true;
    }
    if (static_cast<unsigned char>(c) < 0xE2) return false;  // every other mark starts with 0xE2 or 0xE3
    for (std::string_view mark : {"\u2026", "\u3002", "\uFF01", "\uFF1F"}) {
        if (text.substr(at, mark.size()) == mark) {
            length = mark.size();
            return true;
        }
    }
    return false;
}

// A word is a run of letters: ASCII letters and every byte beyond ASCII (so «abraço» and «wofür» stay
// whole); apostrophes, digits and marks part words («all'elenco» asks «all» and «elenco»).
template <typename Seen>
void eachLetterRun(std::string_view sentence, Seen seen) {
    std::size_t start = std::string_view::npos;
    // The index runs one past the end and reads a blank there, which closes a run reaching the end
    // of the sentence.
    for (std::size_t k = 0; k <= sentence.size(); ++k) {
        const unsigned char c = k < sentence.size() ? static_cast<unsigned char>(sentence[k]) : ' ';
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
        if (letter && start == std::string_view::npos) start = k;
        if (!letter && start != std::string_view::npos) {
            seen(sentence.substr(start, k - start));
            start = std::string_view::npos;
        }
    }
}

}  // namespace

SentenceLanguage::SpelledIn SentenceLanguage::spelledBy(std::shared_ptr<const lexicon::SystemLexicon> lexicon) {
    if (!lexicon) return [](const std::string&, const std::string&) { return false; };
    struct Answers {
        std::mutex lock;  // guards only the map; never held while a spell checker answers
        std::unordered_map<std::string, bool> known;
    };
    auto answers = std::make_shared<Answers>();
    return [lexicon, answers](const std::string& word, const std::string& language) {
        // The zero byte keeps the parts apart: ‘e’ with ‘nto’ and ‘en’ with ‘to’ get different
        // keys.
        const std::string key = language + '\0' + word;
        {
            std::lock_guard guard(answers->lock);
            if (const auto it = answers->known.find(key); it != answers->known.end()) return it->second;
        }
        // Two threads that miss the same word at the same time both ask, and the later answer
        // overwrites the earlier.
        const bool spelled = lexicon->isSpelledAsWritten(word, language);
        std::lock_guard guard(answers->lock);
        answers->known[key] = spelled;
        return spelled;
    };
}

std::vector<SentenceLanguage::Span> SentenceLanguage::sentences(std::string_view text) {
    std::vector<Span> out;
    std::size_t begin = 0;
    std::size_t k = 0;
    while (k < text.size()) {
        std::size_t length = 0;
        if (text[k] == '\n') {
            out.push_back({begin, k + 1});
            begin = ++k;
        } else if (closesSentence(text, k, length)) {
            // ‘Hi?! Yes’ gives the spans 0 to 4 and 4 to 8: the run of marks stays with its
            // sentence, the blank opens the next.
            k += length;
            while (k < text.size() && closesSentence(text, k, length)) k += length;
            out.push_back({begin, k});
            begin = k;
        } else {
            ++k;
        }
    }
    // Empty text still gives one span, 0 to 0, so spanAt has a last span to fall back on.
    if (begin < text.size() || out.empty()) out.push_back({begin, text.size()});
    return out;
}

SentenceLanguage::Span SentenceLanguage::sentenceAt(std::string_view text, std::size_t at) {
    return spanAt(sentences(text), at);
}

SentenceLanguage::Span SentenceLanguage::spanAt(const std::vector<Span>& spans, std::size_t at) {
    // Takes the first span that ends past the byte: with ends 4 and 8, byte 4 belongs to the
    // second. The spans must be in order.
    const auto it =
        std::upper_bound(spans.begin(), spans.end(), at, [](std::size_t byte, const Span& s) { return byte < s.end; });
    return it == spans.end() ? spans.back() : *it;
}

std::optional<std::string> SentenceLanguage::of(std::string_view sentence, const std::vector<std::string>& languages,
                                                const SpelledIn& spelledIn) {
    if (languages.size() < 2 || !spelledIn) return std::nullopt;
    std::map<std::string, double> weight;
    std::vector<bool> knows(languages.size());
    eachLetterRun(sentence, [&](std::string_view word) {
        const std::string lower = text::toLower(word);
        std::size_t knowing = 0;
        for (std::size_t k = 0; k < languages.size(); ++k) {
            knows[k] = spelledIn(lower, languages[k]);
            knowing += knows[k] ? 1 : 0;
        }
        if (knowing == 0 || knowing == languages.size()) return;
        for (std::size_t k = 0; k < languages.size(); ++k) {
            // Of three languages, two that know a word get 0.5 each; a single one gets 1.
            if (knows[k]) weight[languages[k]] += 1.0 / static_cast<double>(knowing);
        }
    });
    std::optional<std::string> leader;
    double best = 0, second = 0;
    for (const auto& [language, w] : weight) {
        if (w > best) {
            second = best;
            best = w;
            leader = language;
        } else {
            second = std::max(second, w);
        }
    }
    // A tie leaves best equal to second, so no language is chosen.
    if (!leader || best <= second) return std::nullopt;
    return leader;
}

}  // namespace orvel::textcleanup
