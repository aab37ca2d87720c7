/*
 * Keeps at most one event source installed and passes its non-synthetic events on to the recording
 * function.
 */
#include "app/audio/user_input_monitor.h"

namespace orvel::audio {

UserInputMonitor::UserInputMonitor(std::function<std::unique_ptr<GlobalInputEvents>()> makeEvents,
                                   std::function<void()> recordInput)
    : makeEvents_(std::move(makeEvents)), recordInput_(std::move(recordInput)) {}

void UserInputMonitor::start() {
    stop();
    auto events = makeEvents_ ? makeEvents_() : nullptr;
    if (!events) return;
    // The application's own keystrokes (the paste) are not the user acting.
    auto record = recordInput_;
    // Captures a copy of the function, not the monitor, so an event never reads the monitor's
    // members from another thread.
    if (events->start([record](bool synthetic) {
            if (!synthetic && record) record();
        })) {
        // A source that refuses to start is never stored.
        monitor_ = std::move(events);
    }
}

void UserInputMonitor::stop() {
    if (monitor_) monitor_->stop();
    monitor_.reset();
}

}  // namespace orvel::audio
