#include "app/lexicon/hunspell_lexicon_services.h"

#include <hunspell/hunspell.hxx>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <optional>

#include "app/text/unicode_text.h"

namespace orvel::lexicon {
namespace {

// "en", "de", "fr", "es", "it" and "pt" name Debian's en_US, de_DE, fr_FR, es_ES, it_IT and pt_BR (the
// Portuguese the product speaks is Brazilian); an installed dictionary's own name ("de_BE") names
// itself. Only letters and "_" pass, so a name never reaches outside the dictionary folder.
std::string localeOf(const std::string& language) {
    if (language == "en") return "en_US";
    if (language == "de") return "de_DE";
    if (language == "fr") return "fr_FR";
    if (language == "es") return "es_ES";
    if (language == "it") return "it_IT";
    if (language == "pt") return "pt_BR";
    if (language.empty() || language.size() > 16) return {};
    for (char c : language)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return {};
    return language;
}

// Hunspell wants words in its dictionary's encoding; Debian's are UTF-8, older ones may not be.
std::optional<std::string> toDictionaryEncoding(const std::string& utf8, const std::string& encoding) {
    if (encoding.empty() || encoding == "UTF-8" || encoding == "utf-8") return utf8;
    UErrorCode status = U_ZERO_ERROR;
    std::string out(utf8.size() * 4 + 8, '\0');
    const int32_t length = ucnv_convert(encoding.c_str(), "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                        utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

bool allHan(const std::u32string& scalars) {
    for (char32_t c : scalars) {
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_IDEOGRAPHIC)) return false;
    }
    return !scalars.empty();
}

std::string capitalised(const std::string& word) {
    const std::u32string scalars = text::toU32(word);
    if (scalars.empty()) return word;
    return text::toUpper(text::toUtf8(scalars.substr(0, 1))) + text::toUtf8(scalars.substr(1));
}

}  // namespace

HunspellLexiconServices::HunspellLexiconServices(std::filesystem::path dictionaryFolder)
    : folder_(std::move(dictionaryFolder)) {}

HunspellLexiconServices::~HunspellLexiconServices() = default;

bool HunspellLexiconServices::hasDictionary(const std::string& language) const {
    const std::string locale = localeOf(language);
    if (locale.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(folder_ / (locale + ".aff"), ec) &&
           std::filesystem::exists(folder_ / (locale + ".dic"), ec);
}

Hunspell* HunspellLexiconServices::checker(const std::string& language) {
    if (auto it = checkers_.find(language); it != checkers_.end()) return it->second.get();
    std::unique_ptr<Hunspell> made;
    if (hasDictionary(language)) {
        const std::string locale = localeOf(language);
        const std::string aff = (folder_ / (locale + ".aff")).string();
        const std::string dic = (folder_ / (locale + ".dic")).string();
        made = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
    }
    // A missing dictionary is remembered as absent, so it is not looked for again.
    return checkers_.emplace(language, std::move(made)).first->second.get();
}

std::vector<std::string> HunspellLexiconServices::availableLanguages() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        if (entry.path().extension() != ".dic") continue;
        const std::string name = entry.path().stem().string();
        if (localeOf(name) == name && hasDictionary(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HunspellLexiconServices::isSpelledCorrectly(const std::string& text, const std::string& language) {
    const std::vector<text::WordSegment> segments = text::words(text);
    if (segments.empty()) return false;
    std::lock_guard lock(mutex_);
    Hunspell* spell = checker(language);
    if (!spell) return false;
    for (const text::WordSegment& segment : segments) {
        const auto encoded = toDictionaryEncoding(segment.text, spell->get_dict_encoding());
        if (encoded && spell->spell(*encoded)) continue;
        // German capitalises its nouns, and callers ask lowercased words: a noun counts in any case.
        if (language == "de" || language.rfind("de_", 0) == 0) {
            const auto noun = toDictionaryEncoding(capitalised(segment.text), spell->get_dict_encoding());
            if (noun && spell->spell(*noun)) continue;
        }
        return false;
    }
    return true;
}

bool HunspellLexiconServices::hasDictionaryEntry(const std::string& text) {
    if (!allHan(text::toU32(text))) return false;
    const std::vector<text::WordSegment> segments = text::words(text, "zh");
    return segments.size() == 1 && segments.front().begin == 0 && segments.front().end == text.size();
}

}  // namespace orvel::lexicon
