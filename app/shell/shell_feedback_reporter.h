// Finishes a spoken feedback note: asks whether the last dictation may go with it, composes the
// report and puts it on the clipboard as the user's own copy, ready to paste into a message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/clipboard_writing.h"
#include "app/feedback/feedback_report_delivering.h"
#include "app/runtime/clock.h"

namespace orvel::shell {

class ShellFeedbackReporter final : public feedback::FeedbackReportDelivering {
public:
    struct Hooks {
        // Asks whether the last dictation goes with the report and answers later, on the main
        // thread (true: include it). None: it is left out.
        std::function<void(std::function<void(bool include)>)> askToAttach;
        std::string appVersion;
        const runtime::Clock* clock = nullptr;  // none: the system clock
    };

    ShellFeedbackReporter(std::shared_ptr<delivery::ClipboardWriting> clipboard, Hooks hooks);

    // `done` learns whether the report was placed on the clipboard.
    void deliver(const std::string& note, const std::optional<feedback::FeedbackDictationPart>& dictation,
                 std::function<void(bool copied)> done) override;

    // "yyyy-MM-dd HH:mm" in local time.
    static std::string timestamp(runtime::WallTime at);

private:
    std::shared_ptr<delivery::ClipboardWriting> clipboard_;
    Hooks hooks_;
};

}  // namespace orvel::shell
