// The Dictionary page's search over its lists, and the guidance texts of its add-word card.
#pragma once

#include <string>
#include <vector>

#include "app/dictionary/dictionary_records.h"
#include "app/text/interface_text.h"

namespace orvel::dictionary {

struct DictionarySearch {
    // The query is trimmed; a blank one keeps everything. Matching ignores case and diacritics; the
    // list's order stays.
    static std::vector<VocabularyWord> filterWords(const std::vector<VocabularyWord>& words, const std::string& query);
    // A rule matches by its trigger or its replacement.
    static std::vector<WordReplacement> filterRules(const std::vector<WordReplacement>& rules,
                                                    const std::string& query);
};

struct DictionaryAdmissionHint {
    struct Example {
        const char* text;
        const char* note;
    };
    static constexpr const char* guidance = N_("Write it the way you say it, not the dictionary-correct spelling");
    static constexpr Example goodExample{"Muenchen Hbf", N_("Two words, ASCII spelling — only this form matches")};
    static constexpr Example badExample{"handoff",
                                        N_("If you say it as two words, writing it as one word won't match")};
};

}  // namespace orvel::dictionary
