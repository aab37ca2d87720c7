// Screen text where X11 sees no window in front (a native Wayland window): the text the frontmost
// application's active window gives through accessibility, read instead of a capture, with no
// consent beyond the screen-reading setting. Where that window gives no text (foot, Chromium
// without accessibility) and the user allowed the desktop's screenshot, the text recognised in a
// screenshot of the whole screen. Where X11 has a window in front, its capture as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/screenreading/screen_context_environment.h"

namespace orvel::screenreading {

struct AccessibleWindowText {
    std::int32_t processID = 0;
    std::string application;
    std::string title;
    std::vector<std::string> lines;
};

class AccessibleTextFirstEnvironment final : public ScreenContextEnvironment {
public:
    // The stand-in windows the accessible text and the screenshot's text are read from; no X11
    // window has these numbers.
    static constexpr std::uint32_t kAccessibleWindowID = 0xFFFFFFFFu;
    static constexpr std::uint32_t kScreenshotWindowID = 0xFFFFFFFEu;
    using ActiveWindowText = std::function<std::optional<AccessibleWindowText>()>;
    // The lines recognised in a screenshot of the whole screen; none when the desktop gave none.
    // Blocking, bounded; asked on the thread that reads the window's text.
    using ScreenshotText = std::function<std::optional<std::vector<std::string>>()>;

    // `activeWindowText` is asked on the thread that asks for the focus, only when `x11` sees none;
    // `screenshotText` only then, when accessibility gave no text and `screenshotConsent` answers
    // true (the user allowed the desktop's screenshot: asking without it may pop a dialog up).
    AccessibleTextFirstEnvironment(std::shared_ptr<ScreenContextEnvironment> x11, ActiveWindowText activeWindowText,
                                   ScreenshotText screenshotText = {}, std::function<bool()> screenshotConsent = {});

    bool hasScreenRecordingAccess() const override { return x11_->hasScreenRecordingAccess(); }
    std::optional<FrontmostFocus> frontmostFocus() const override;
    ScreenResult<std::vector<ScreenWindow>> onScreenWindows() override;
    ScreenResult<std::vector<std::string>> recognizedLines(const ScreenWindow& window) override;

private:
    std::shared_ptr<ScreenContextEnvironment> x11_;
    ActiveWindowText activeWindowText_;
    ScreenshotText screenshotText_;
    std::function<bool()> screenshotConsent_;
    mutable std::mutex lock_;
    // What accessibility gave at the last focus read; none while X11 has a window in front.
    mutable std::optional<AccessibleWindowText> read_;
    // Whether the last focus read left the screen to the screenshot, and what accessibility named
    // of the window in front (its process, application and title, without text) if anything.
    mutable bool screenshot_ = false;
    mutable std::optional<AccessibleWindowText> screenshotWindow_;
};

}  // namespace orvel::screenreading
