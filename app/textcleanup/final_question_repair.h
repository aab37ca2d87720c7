// Gives the last sentence of a whole Chinese dictation its "？" when it is a direct question that ended
// without one, and joins a short follow-up "…呢" question to the question before it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace orvel::textcleanup {

struct FinalQuestionRepair {
    static std::string apply(const std::string& text);

    static std::optional<std::string> joinedContinuation(const std::string& text);
    static std::string lastSentence(const std::string& text);
    // (head, clause): split at the sentence's last clause break; the clause is trimmed of blanks and tabs.
    static std::pair<std::string, std::string> split(const std::string& sentence);
    static bool isDirectQuestion(const std::string& sentence);
    static bool hasReportingCue(const std::string& text, const std::set<std::string>& excluding);
};

}  // namespace orvel::textcleanup
