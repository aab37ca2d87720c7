/*
 * Decides whether a text counts as an ordinary word by sorting it by script and handing it to the
 * language services. Each question decodes the UTF-8 text to scalars, turns away what has no
 * letter or lies outside the handled scripts, and only then asks the spell checker through
 * spelled(), or the dictionary for all-ideographic text. The two cached questions put a map in
 * front of the services, each under its own mutex, and store refusals as well as acceptances. A
 * lexicon built without services answers false throughout.
 */
#include "app/lexicon/system_lexicon.h"

#include <unicode/uchar.h>

#include <set>

#include "app/lexicon/hunspell_lexicon_services.h"
#include "app/text/unicode_text.h"

namespace orvel::lexicon {
namespace {

// Inclusive bound: ō (U+014D) passes, Cyrillic М (U+041C) does not. Digits, spaces and ASCII
// punctuation lie below it too, so latinRange alone does not prove that a text holds a letter.
constexpr char32_t kLatinRangeEnd = 0x024F;  // Basic Latin through Latin Extended-B

bool hasLetters(const std::u32string& scalars) {
    for (char32_t c : scalars) {
        if (text::isLetter(c)) return true;
    }
    return false;
}

// Every scalar must be ideographic, so one Latin letter or digit among Han characters makes this
// false. The empty check matters because the loop passes trivially over no scalars.
bool allIdeographic(const std::u32string& scalars) {
    for (char32_t c : scalars) {
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC)) return false;
    }
    return !scalars.empty();
}

bool latinRange(const std::u32string& scalars) {
    for (char32_t c : scalars) {
        if (c > kLatinRangeEnd) return false;
    }
    return true;
}

// Splits after the first scalar, not the first byte, so a multi-byte initial stays whole. The rest
// is lowercased: "BERLIN" becomes "Berlin".
std::string capitalised(const std::string& word) {
    const std::u32string scalars = text::toU32(word);
    if (scalars.empty()) return word;
    return text::toUpper(text::toUtf8(scalars.substr(0, 1))) + text::toLower(text::toUtf8(scalars.substr(1)));
}

}  // namespace

SystemLexicon::SystemLexicon(std::shared_ptr<LexiconServices> services) : services_(std::move(services)) {}

std::shared_ptr<SystemLexicon> SystemLexicon::system() {
    return std::make_shared<SystemLexicon>(std::make_shared<HunspellLexiconServices>());
}

bool SystemLexicon::spelled(const std::string& text, const char* language) const {
    return services_ && services_->isSpelledCorrectly(text, language);
}

bool SystemLexicon::isOrdinaryWord(const std::string& word) const {
    const std::u32string scalars = text::toU32(word);
    if (!hasLetters(scalars)) return false;
    // Has to come before the Latin range test, which would refuse Han text, since its scalars lie
    // far above U+024F.
    if (allIdeographic(scalars)) return services_ && services_->hasDictionaryEntry(word);
    if (!latinRange(scalars)) return false;
    const std::string lowered = text::toLower(word);
    return spelled(lowered, "en") || spelled(lowered, "de");
}

bool SystemLexicon::isOrdinaryWordIn(const std::string& word, const std::vector<std::string>& languages) const {
    if (isOrdinaryWord(word)) return true;
    const std::u32string scalars = text::toU32(word);
    if (!hasLetters(scalars) || allIdeographic(scalars) || !latinRange(scalars)) return false;
    const std::string lowered = text::toLower(word);
    for (const std::string& language : languages) {
        // "en" and "de" are skipped because isOrdinaryWord has just asked both with the same
        // lowercased text.
        if (language != "en" && language != "de" && spelled(lowered, language.c_str())) return true;
    }
    return false;
}

bool SystemLexicon::isOrdinaryEnglishWord(const std::string& word) const {
    const std::u32string scalars = text::toU32(word);
    if (!hasLetters(scalars) || allIdeographic(scalars) || !latinRange(scalars)) return false;
    return spelled(text::toLower(word), "en");
}

bool SystemLexicon::isSpelledAsWritten(const std::string& word, const std::string& language) const {
    const std::u32string scalars = text::toU32(word);
    if (!hasLetters(scalars) || !latinRange(scalars)) return false;
    return spelled(word, language.c_str());
}

bool SystemLexicon::isWordInAnyCasing(const std::string& word) const {
    const std::u32string scalars = text::toU32(word);
    if (!hasLetters(scalars) || !latinRange(scalars)) return false;
    // The set drops equal casings, so "berlin" leaves two forms to ask and "BERLIN" three. Its
    // sort order decides only which form is asked first, not the result.
    const std::set<std::string> casings{text::toLower(word), word, capitalised(word)};
    for (const char* language : {"en", "de"}) {
        for (const std::string& casing : casings) {
            if (spelled(casing, language)) return true;
        }
    }
    return false;
}

bool SystemLexicon::cachedIsWordInAnyCasing(const std::string& word) const {
    {
        std::lock_guard lock(anyCasingLock_);
        if (auto it = anyCasingCache_.find(word); it != anyCasingCache_.end()) return it->second;
    }
    // Asked on the calling thread: the system spell checker serialises itself under its own lock, so
    // no caller ever waits on the main thread (a waiting main thread would deadlock).
    const bool answer = isWordInAnyCasing(word);
    std::lock_guard lock(anyCasingLock_);
    anyCasingCache_[word] = answer;
    return answer;
}

// No letter or script test stands in front of the services here, so text of any script reaches the
// dictionary and has its answer stored.
bool SystemLexicon::cachedHasHanDictionaryEntry(const std::string& text) const {
    {
        std::lock_guard lock(hanLock_);
        if (auto it = hanCache_.find(text); it != hanCache_.end()) return it->second;
    }
    const bool answer = services_ && services_->hasDictionaryEntry(text);
    std::lock_guard lock(hanLock_);
    hanCache_[text] = answer;
    return answer;
}

}  // namespace orvel::lexicon
