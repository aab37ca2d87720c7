/*
 * Counts, for each language, the texts it appears in, and turns the leading count into a proposal
 * to suggest or confirm that language. evaluate gathers the languages of one text from two
 * sources: scriptLanguage, asked per code point, and the caller's guess over the words latinWords
 * extracts. LatinWordsLanguage::guess fits that callback and gets its answer from CLD2. The
 * functions keep no results between calls.
 */
#include "app/preferences/spoken_language_suggestion.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <algorithm>
#include <map>
#include <set>

#include "app/text/character_class.h"
#include "app/text/unicode_text.h"

namespace orvel::preferences {
namespace {

std::optional<SpokenLanguage> scriptLanguage(char32_t c) {
    if (text::CharacterClass::isKana(c)) return SpokenLanguage::ja;
    if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) return SpokenLanguage::ko;
    // The whole Cyrillic block counts as Russian, so a text in another Cyrillic-script language
    // does too.
    if (c >= 0x0400 && c <= 0x04FF) return SpokenLanguage::ru;
    if (text::CharacterClass::isHanUnifiedOrExtensionA(c)) return SpokenLanguage::zh;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> SpokenLanguageSuggestion::latinWords(const std::string& source) {
    std::vector<std::string> words;
    std::string word;
    std::size_t length = 0;
    const auto finish = [&] {
        // The length is in graphemes, not bytes: "für" counts as three although it takes four
        // bytes in UTF-8.
        if (length >= 3) words.push_back(word);
        word.clear();
        length = 0;
    };
    for (const auto& character : text::graphemes(source)) {
        const std::u32string scalars = text::toU32(character);
        const bool latin = !scalars.empty() && text::isLetter(scalars.front()) &&
                           std::all_of(scalars.begin(), scalars.end(), [](char32_t c) { return c <= 0x024F; });
        if (latin) {
            word += character;
            ++length;
        } else {
            finish();
        }
    }
    // A word that runs to the end of the text has no following character to close it.
    finish();
    return words;
}

std::optional<SpokenLanguageSuggestion::Outcome> SpokenLanguageSuggestion::evaluate(
    const std::vector<std::string>& texts, const std::vector<SpokenLanguage>& listed,
    const LatinLanguage& latinLanguage) {
    // A non-empty list is also what makes listed.front() below valid.
    if (texts.empty() || listed.empty()) return std::nullopt;
    std::map<SpokenLanguage, std::size_t> counts;
    for (const auto& source : texts) {
        // A set, so a text adds at most one to a language however many of its characters match.
        std::set<SpokenLanguage> found;
        for (const char32_t c : text::toU32(source)) {
            if (const auto language = scriptLanguage(c)) found.insert(*language);
        }
        if (const auto words = latinWords(source); !words.empty() && latinLanguage) {
            if (const auto language = latinLanguage(words)) found.insert(*language);
        }
        for (const auto language : found) ++counts[language];
    }
    // A tenth of the texts, rounded up, but at least five: 40 texts give max(5, 4) = 5, 60 give 6.
    const std::size_t threshold = std::max(kMinimumThreshold, (texts.size() + 9) / 10);
    std::vector<std::pair<SpokenLanguage, std::size_t>> candidates;
    for (const auto& [language, count] : counts) {
        if (count >= threshold && language != listed.front()) candidates.emplace_back(language, count);
    }
    if (candidates.empty()) return std::nullopt;
    // Ties go by language code, so the result does not hang on the enum's order.
    std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a.second != b.second) return a.second > b.second;
        return SpokenLanguages::code(a.first) < SpokenLanguages::code(b.first);
    });
    const SpokenLanguage top = candidates.front().first;
    // Only the leader is considered: if it is unlisted and the list is full, a listed runner-up is
    // not confirmed instead.
    if (std::find(listed.begin(), listed.end(), top) != listed.end()) return Outcome{Outcome::Kind::confirm, top};
    if (listed.size() < SpokenLanguagePreference::kMaxLanguages) return Outcome{Outcome::Kind::suggest, top};
    return std::nullopt;
}

std::optional<SpokenLanguage> LatinWordsLanguage::guess(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    const std::string joined = text::join(words, " ");
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language language3[3];
    int percent3[3] = {};
    double scores3[3] = {};
    int textBytes = 0;
    bool reliable = false;
    // Best effort asks CLD2 for an answer even on short text; of the outputs, only the languages
    // and percentages are used below.
    CLD2::ExtDetectLanguageSummary(joined.data(), static_cast<int>(joined.size()), true, &hints,
                                   CLD2::kCLDFlagBestEffort, language3, percent3, scores3, nullptr, &textBytes,
                                   &reliable);
    // Only the six Latin-script languages count; the best of them decides.
    static const std::pair<CLD2::Language, SpokenLanguage> kAllowed[] = {
        {CLD2::GERMAN, SpokenLanguage::de}, {CLD2::ENGLISH, SpokenLanguage::en}, {CLD2::SPANISH, SpokenLanguage::es},
        {CLD2::FRENCH, SpokenLanguage::fr}, {CLD2::ITALIAN, SpokenLanguage::it}, {CLD2::PORTUGUESE, SpokenLanguage::pt},
    };
    std::optional<SpokenLanguage> best;
    int bestPercent = -1;
    for (int i = 0; i < 3; ++i) {
        for (const auto& [cld, spoken] : kAllowed) {
            // Strictly greater, so on equal percentages the earlier CLD2 slot stays.
            if (language3[i] == cld && percent3[i] > bestPercent) {
                best = spoken;
                bestPercent = percent3[i];
            }
        }
    }
    if (!best || bestPercent < kMinimumPercent) return std::nullopt;
    return best;
}

}  // namespace orvel::preferences
