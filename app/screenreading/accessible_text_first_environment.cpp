#include "app/screenreading/accessible_text_first_environment.h"

namespace orvel::screenreading {

AccessibleTextFirstEnvironment::AccessibleTextFirstEnvironment(std::shared_ptr<ScreenContextEnvironment> x11,
                                                               ActiveWindowText activeWindowText)
    : x11_(std::move(x11)), activeWindowText_(std::move(activeWindowText)) {}

std::optional<FrontmostFocus> AccessibleTextFirstEnvironment::frontmostFocus() const {
    auto focus = x11_->frontmostFocus();
    std::optional<AccessibleWindowText> read;
    if (!focus && activeWindowText_) {
        read = activeWindowText_();
        if (read && read->lines.empty()) read.reset();
    }
    std::lock_guard<std::mutex> guard(lock_);
    read_ = std::move(read);
    if (read_) return FrontmostFocus{read_->processID, read_->title, std::nullopt};
    return focus;
}

ScreenResult<std::vector<ScreenWindow>> AccessibleTextFirstEnvironment::onScreenWindows() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (read_) {
            ScreenWindow window;
            window.windowID = kAccessibleWindowID;
            window.ownerProcessID = read_->processID;
            window.ownerName = read_->application;
            window.title = read_->title;
            // Not a place on screen: only big enough for the window choice to count it.
            window.frame = {0, 0, 1, 1};
            return std::vector<ScreenWindow>{window};
        }
    }
    return x11_->onScreenWindows();
}

ScreenResult<std::vector<std::string>> AccessibleTextFirstEnvironment::recognizedLines(const ScreenWindow& window) {
    if (window.windowID == kAccessibleWindowID) {
        std::lock_guard<std::mutex> guard(lock_);
        if (read_) return read_->lines;
        return ScreenReadError{ScreenReadError::Kind::windowUnavailable, "the accessible window is gone"};
    }
    return x11_->recognizedLines(window);
}

}  // namespace orvel::screenreading
