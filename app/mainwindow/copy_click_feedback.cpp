/*
 * A click writes the text, raises the check mark and schedules its removal. Each click takes a new
 * generation number, and a delayed removal acts while its number is still current, so the last
 * click sets the time.
 */
#include "app/mainwindow/copy_click_feedback.h"

namespace orvel::mainwindow {

std::shared_ptr<CopyClickFeedback> CopyClickFeedback::make(Write write, Schedule schedule) {
    return std::shared_ptr<CopyClickFeedback>(new CopyClickFeedback(std::move(write), std::move(schedule)));
}

void CopyClickFeedback::click(const std::string& text) {
    if (write_) write_(text);
    const std::int64_t generation = ++generation_;
    showsCopied_ = true;
    changed();
    // A pending delay must not keep this object alive.
    std::weak_ptr<CopyClickFeedback> weak = weak_from_this();
    if (schedule_)
        schedule_(kCopiedSeconds, [weak, generation] {
            auto self = weak.lock();
            // A newer click owns the check mark now.
            if (!self || self->generation_ != generation) return;
            self->showsCopied_ = false;
            self->changed();
        });
}

void CopyClickFeedback::pointerOver(bool inside) {
    const bool was = isPointerOver_;
    isPointerOver_ = inside;
    // Repeated inside reports leave the mark alone.
    if (inside && !was) showsCopied_ = false;
    changed();
}

}  // namespace orvel::mainwindow
