/*
 * Turns learned text into stored records. Text is cut at commas, compared in lower case with the
 * records the caller passed in, checked by RowCheck and then inserted through the store. The
 * duplicate checks see just the passed lists, so these must be fetched freshly before a call. An
 * empty result also covers input with nothing to add.
 */
#include "app/dictionary/dictionary_service.h"

#include <algorithm>

#include "app/dictionary/replacement_rule_promotion.h"
#include "app/dictionary/row_check.h"
#include "app/text/unicode_text.h"

namespace orvel::dictionary {

// For example, "alpha, , beta," gives "alpha" and "beta": the blank piece and the one after the
// last comma are dropped.
std::vector<std::string> DictionaryService::tokenize(const std::string& textValue) {
    std::vector<std::string> tokens;
    for (const auto& piece : text::split(textValue, ",")) {
        std::string trimmed = text::trim(piece);
        if (!trimmed.empty()) tokens.push_back(std::move(trimmed));
    }
    return tokens;
}

std::optional<std::string> DictionaryService::addVocabularyWords(const std::string& textValue,
                                                                 const std::vector<VocabularyWord>& existing,
                                                                 DictionaryStore& store, runtime::WallTime now) {
    const auto tokens = tokenize(textValue);
    if (tokens.empty()) return std::nullopt;
    std::vector<std::string> known;
    for (const auto& word : existing) known.push_back(text::toLower(word.word));
    auto isKnown = [&known](const std::string& token) {
        return std::find(known.begin(), known.end(), text::toLower(token)) != known.end();
    };
    auto insert = [&](const std::string& token) -> std::optional<std::string> {
        // What the Dictionary page would refuse, the learner does not store either.
        if (auto refused = RowCheck::field(token, RowCheck::Field::word))
            return "Can't add '" + token + "': " + refused->message();
        VocabularyWord word(token, now, false);
        auto saved = store.insert(word);
        if (!saved) return "Failed to add '" + token + "': " + saved.error().description();
        return std::nullopt;
    };
    // A lone known word is reported, while in a list known words are skipped silently. "alpha,"
    // counts as a lone word, since tokens are counted after the blanks are dropped.
    if (tokens.size() == 1) {
        if (isKnown(tokens[0])) return "'" + tokens[0] + "' is already in the vocabulary";
        return insert(tokens[0]);
    }
    std::vector<std::string> messages;
    for (const auto& token : tokens) {
        if (isKnown(token)) continue;
        // Noted before the insert, so "Foo, foo" stores "Foo" once, and a refused word repeated in
        // the list gives one message. Words stored earlier stay when a later one fails.
        known.push_back(text::toLower(token));
        if (auto message = insert(token)) messages.push_back(*message);
    }
    if (messages.empty()) return std::nullopt;
    return text::join(messages, "\n");
}

std::optional<std::string> DictionaryService::addWordReplacement(const std::string& original,
                                                                 const std::string& replacement,
                                                                 const std::vector<WordReplacement>& existing,
                                                                 DictionaryStore& store, runtime::WallTime now) {
    const auto tokens = tokenize(original);
    if (tokens.empty() || replacement.empty()) return std::nullopt;
    for (const auto& [value, field] :
         {std::pair{&original, RowCheck::Field::trigger}, {&replacement, RowCheck::Field::replacement}}) {
        if (auto refused = RowCheck::field(*value, field)) return "Can't add replacement: " + refused->message();
    }
    // Disabled rules count too. With "foo, bar" stored, a new trigger "Bar, baz" is refused
    // because of "Bar".
    std::vector<std::string> spellings;
    for (const auto& rule : existing)
        for (auto& spelling : tokenize(rule.originalText)) spellings.push_back(std::move(spelling));
    for (const auto& token : tokens)
        for (const auto& spelling : spellings)
            if (text::toLower(token) == text::toLower(spelling))
                return "'" + token + "' already exists in word replacements";
    if (auto refusal = ReplacementRulePromotion::reverseRuleRefusal(original, replacement, existing)) return refusal;
    // The trigger is stored whole, commas included, as one record; the tokens serve just the
    // checks above.
    WordReplacement rule(original, replacement, now, true);
    auto saved = store.insert(rule);
    if (!saved) return "Failed to add replacement: " + saved.error().description();
    return std::nullopt;
}

}  // namespace orvel::dictionary
