// Screen text where X11 sees no window in front (a native Wayland window): the text the frontmost
// application's active window gives through accessibility, read instead of a capture, with no
// consent beyond the screen-reading setting. Where X11 has a window in front, its capture as before.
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
    // The stand-in window the accessible text is read from; no X11 window has this number.
    static constexpr std::uint32_t kAccessibleWindowID = 0xFFFFFFFFu;
    using ActiveWindowText = std::function<std::optional<AccessibleWindowText>()>;

    // `activeWindowText` is asked on the thread that asks for the focus, only when `x11` sees none.
    AccessibleTextFirstEnvironment(std::shared_ptr<ScreenContextEnvironment> x11, ActiveWindowText activeWindowText);

    bool hasScreenRecordingAccess() const override { return x11_->hasScreenRecordingAccess(); }
    std::optional<FrontmostFocus> frontmostFocus() const override;
    ScreenResult<std::vector<ScreenWindow>> onScreenWindows() override;
    ScreenResult<std::vector<std::string>> recognizedLines(const ScreenWindow& window) override;

private:
    std::shared_ptr<ScreenContextEnvironment> x11_;
    ActiveWindowText activeWindowText_;
    mutable std::mutex lock_;
    // What accessibility gave at the last focus read; none while X11 has a window in front.
    mutable std::optional<AccessibleWindowText> read_;
};

}  // namespace orvel::screenreading
