/*
 * Turns a feedback note into report text and puts it on the clipboard. deliver packs composing,
 * copying and reporting back into one closure. That closure runs at once without the dictation, or
 * later when the user answers the question, so the report carries the time of the copy and not of
 * the note.
 */
#include "app/shell/shell_feedback_reporter.h"

#include <ctime>

#include "app/feedback/feedback_report.h"

namespace orvel::shell {

ShellFeedbackReporter::ShellFeedbackReporter(std::shared_ptr<delivery::ClipboardWriting> clipboard, Hooks hooks)
    : clipboard_(std::move(clipboard)), hooks_(std::move(hooks)) {}

std::string ShellFeedbackReporter::timestamp(runtime::WallTime at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

void ShellFeedbackReporter::deliver(const std::string& note,
                                    const std::optional<feedback::FeedbackDictationPart>& dictation,
                                    std::function<void(bool copied)> done) {
    std::optional<feedback::FeedbackReport::Dictation> attached;
    if (dictation) attached = feedback::FeedbackReport::Dictation{dictation->rawText, dictation->deliveredText};
    // Captures what it needs instead of the reporter itself, so a late answer still works once the
    // reporter is gone. The clock is a raw pointer and must outlive the answer.
    auto place = [clipboard = clipboard_, version = hooks_.appVersion, clock = hooks_.clock, note, attached,
                  done = std::move(done)](bool include) {
        const runtime::WallTime now = clock ? clock->now() : std::chrono::system_clock::now();
        const std::string report = feedback::FeedbackReport::compose(note, attached, version, timestamp(now), include);
        // A missing clipboard counts as not copied.
        const bool copied = clipboard && clipboard->copyDeliberately(report);
        if (done) done(copied);
    };
    // Only a dictation there is can be asked about; the answer is the user's alone.
    if (dictation && hooks_.askToAttach)
        hooks_.askToAttach(std::move(place));
    else
        place(false);
}

}  // namespace orvel::shell
