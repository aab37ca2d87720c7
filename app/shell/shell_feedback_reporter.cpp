#include "app/shell/shell_feedback_reporter.h"

#include <ctime>

#include "app/updates/feedback_report.h"

namespace orvel {

ShellFeedbackReporter::ShellFeedbackReporter(std::shared_ptr<dictation::ClipboardWriting> clipboard, Hooks hooks)
    : clipboard_(std::move(clipboard)), hooks_(std::move(hooks)) {}

std::string ShellFeedbackReporter::timestamp(WallTime at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

bool ShellFeedbackReporter::deliver(const std::string& note,
                                    const std::optional<dictation::FeedbackDictationPart>& dictation) {
    // Only a dictation there is can be asked about; the answer is the user's alone.
    const bool include = dictation && hooks_.askToAttach && hooks_.askToAttach();
    std::optional<updates::FeedbackReport::Dictation> attached;
    if (dictation) attached = updates::FeedbackReport::Dictation{dictation->rawText, dictation->deliveredText};
    const WallTime now = hooks_.clock ? hooks_.clock->now() : std::chrono::system_clock::now();
    const std::string report =
        updates::FeedbackReport::compose(note, attached, hooks_.appVersion, timestamp(now), include);
    return clipboard_ && clipboard_->copyDeliberately(report);
}

}  // namespace orvel
