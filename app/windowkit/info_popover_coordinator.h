// Help popovers: the question-mark buttons beside a setting that explain it. One coordinator per
// page keeps at most one explanation open: it opens after the pointer rests on a button, closes
// shortly after the pointer leaves (unless the pointer moved into the popover), and a click pins it
// until a second click, Escape, a click elsewhere or the application losing the focus.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"

namespace orvel::windowkit {

class InfoPopoverCoordinator : public std::enable_shared_from_this<InfoPopoverCoordinator> {
public:
    static constexpr std::chrono::milliseconds kOpenDelay{300};
    static constexpr std::chrono::milliseconds kCloseDelay{150};

    // Installs the key, mouse and deactivation watches while something is shown; returns what
    // removes them again.
    using MonitorInstaller = std::function<std::function<void()>()>;

    static std::shared_ptr<InfoPopoverCoordinator> make(runtime::Executor& main,
                                                        std::chrono::nanoseconds openDelay = kOpenDelay,
                                                        std::chrono::nanoseconds closeDelay = kCloseDelay,
                                                        MonitorInstaller installMonitors = nullptr);
    ~InfoPopoverCoordinator();

    const std::optional<std::string>& shown() const { return shown_; }
    bool pinned() const { return pinned_; }
    bool isPinned(const std::string& id) const { return pinned_ && shown_ == id; }
    bool hasMonitors() const { return static_cast<bool>(removeMonitors_); }

    void buttonHover(const std::string& id, bool inside);
    void buttonClicked(const std::string& id);
    // The pointer entered or left the open popover's content.
    void popoverHover(bool inside);
    void dismiss();
    void scheduleCloseIfUnpinned();

    // The watches report here. Escape: true when it closed something (the key is consumed).
    bool escapePressed();
    // A mouse press inside the popover or on a help button of the page dismisses nothing.
    void mousePressed(bool insidePopover, bool onHelpButton);
    void applicationResignedActive();

    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    InfoPopoverCoordinator(runtime::Executor& main, std::chrono::nanoseconds openDelay,
                           std::chrono::nanoseconds closeDelay, MonitorInstaller installMonitors);
    void installMonitorsIfNeeded();
    void changed();

    runtime::Executor& main_;
    std::chrono::nanoseconds openDelay_, closeDelay_;
    MonitorInstaller installMonitors_;
    std::function<void()> removeMonitors_;
    std::optional<std::string> shown_;
    bool pinned_ = false;
    runtime::TaskHandle openTask_, closeTask_;
    std::optional<std::string> pointerOnButton_;
    bool pointerOnPopover_ = false;
    std::function<void()> observer_;
};

struct PopoverOrphanGuard {
    static constexpr const char* kNoBreakSpace = "\u00A0";
    static constexpr const char* kWordJoiner = "\u2060";
    // Keeps the last word (or the last four CJK characters) of an explanation off a line of its own.
    static std::string glued(const std::string& text);
};

}  // namespace orvel::windowkit
