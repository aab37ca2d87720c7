// The finish of a spoken feedback note as dictation control hands it on: the report of the note,
// with the last dictation when the user lets it go along, put on the clipboard. The composition root
// implements it (it may ask the user).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace orvel::feedback {

struct FeedbackDictationPart {
    std::string rawText;
    std::optional<std::string> deliveredText;  // only when it differs from the raw text
};

class FeedbackReportDelivering {
public:
    virtual ~FeedbackReportDelivering() = default;
    // Puts the report on the clipboard once any question to the user is answered; `done` says
    // whether that worked. Never waits for the answer itself.
    virtual void deliver(const std::string& note, const std::optional<FeedbackDictationPart>& dictation,
                         std::function<void(bool copied)> done) = 0;
};

}  // namespace orvel::feedback
