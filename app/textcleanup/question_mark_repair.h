// Full-width question marks on Chinese questions: "吗。" and a questioning "呢。" become "？", and after
// polishing a question the model turned into a statement gets its particle and "？" back.
#pragma once

#include <string>
#include <vector>

#include "app/textcleanup/text_characters.h"

namespace orvel::textcleanup {

struct QuestionMarkRepair {
    // The 27 Chinese question words, in order; also read by the final question and sentence-mark repairs.
    static const std::vector<std::string>& questionWords();

    static std::string apply(const std::string& text);
    static std::string restoreAfterPolish(const std::string& polished, const std::string& raw);
    // Whether the "呢" at `index` asks a question.
    static bool isQuestionWithNe(const Characters& chars, std::size_t index);
};

}  // namespace orvel::textcleanup
