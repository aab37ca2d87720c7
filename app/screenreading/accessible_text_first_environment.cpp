#include "app/screenreading/accessible_text_first_environment.h"

namespace orvel::screenreading {

AccessibleTextFirstEnvironment::AccessibleTextFirstEnvironment(std::shared_ptr<ScreenContextEnvironment> x11,
                                                               ActiveWindowText activeWindowText,
                                                               ScreenshotText screenshotText,
                                                               std::function<bool()> screenshotConsent)
    : x11_(std::move(x11)),
      activeWindowText_(std::move(activeWindowText)),
      screenshotText_(std::move(screenshotText)),
      screenshotConsent_(std::move(screenshotConsent)) {}

std::optional<FrontmostFocus> AccessibleTextFirstEnvironment::frontmostFocus() const {
    auto focus = x11_->frontmostFocus();
    std::optional<AccessibleWindowText> read, textless;
    bool screenshot = false;
    if (!focus) {
        if (activeWindowText_) read = activeWindowText_();
        // A window without lines cannot serve as text, but its process and title are kept to name
        // the screenshot.
        if (read && read->lines.empty()) {
            textless = std::move(read);
            read.reset();
        }
        // Consent is asked last, so the question is put only when no text was read and a
        // screenshot source was given.
        screenshot = !read && screenshotText_ && screenshotConsent_ && screenshotConsent_();
    }
    // The callbacks above ran without the lock. All three fields are replaced together, so a
    // choice from an earlier focus read does not linger, also when X11 now has a focus.
    std::lock_guard<std::mutex> guard(lock_);
    read_ = std::move(read);
    screenshot_ = screenshot;
    screenshotWindow_ = screenshot ? std::move(textless) : std::nullopt;
    if (read_) return FrontmostFocus{read_->processID, read_->title, std::nullopt};
    // When accessibility named no window, the screenshot is still marked as the source, yet the
    // focus returned below is empty.
    if (screenshot_ && screenshotWindow_)
        return FrontmostFocus{screenshotWindow_->processID, screenshotWindow_->title, std::nullopt};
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
        if (screenshot_) {
            // Wayland tells an application no window's place, so the picture is the whole screen
            // (every output), named for the window accessibility says is active where it says one.
            ScreenWindow window;
            window.windowID = kScreenshotWindowID;
            if (screenshotWindow_) {
                window.ownerProcessID = screenshotWindow_->processID;
                // An empty name from accessibility leaves the window's own default in place.
                if (!screenshotWindow_->application.empty()) window.ownerName = screenshotWindow_->application;
                if (!screenshotWindow_->title.empty()) window.title = screenshotWindow_->title;
            }
            window.frame = {0, 0, 1, 1};
            return std::vector<ScreenWindow>{window};
        }
    }
    return x11_->onScreenWindows();
}

ScreenResult<std::vector<std::string>> AccessibleTextFirstEnvironment::recognizedLines(const ScreenWindow& window) {
    if (window.windowID == kAccessibleWindowID) {
        std::lock_guard<std::mutex> guard(lock_);
        // The window may come from an earlier list, and a focus read since then may have cleared
        // read_, so it is checked again here.
        if (read_) return read_->lines;
        return ScreenReadError{ScreenReadError::Kind::windowUnavailable, "the accessible window is gone"};
    }
    if (window.windowID == kScreenshotWindowID) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // screenshot_ is set only when screenshotText_ holds a function, so passing this check
            // also makes the call below valid.
            if (!screenshot_) return ScreenReadError{ScreenReadError::Kind::windowUnavailable, "no screenshot asked"};
        }
        // Asked unlocked: the screenshot takes its time, and the next focus read must not wait for it.
        if (auto lines = screenshotText_()) return std::move(*lines);
        return ScreenReadError{ScreenReadError::Kind::captureFailed, "the desktop gave no screenshot"};
    }
    return x11_->recognizedLines(window);
}

}  // namespace orvel::screenreading
