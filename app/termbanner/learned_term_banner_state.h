// The queue behind the short "something changed in your dictionary — Undo" banners: one banner on
// screen for a fixed time, its Undo run at most once, and, while a busy test says a dictation runs,
// one newly arriving banner held back until the dictation is over. The Dictionary page keeps its own
// instance for the Undo of a deleted word; the application keeps one for learned terms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"

namespace orvel::termbanner {

class ShellLearnedTermBannerState : public std::enable_shared_from_this<ShellLearnedTermBannerState> {
public:
    struct Banner {
        std::uint64_t id = 0;  // fresh for every show
        std::string title;
        std::string undoLabel;
        std::function<void()> undo;
    };

    struct Hooks {
        // Absent: never busy.
        std::function<bool()> isHeldWhileBusy;
        // Receives "presented", "held", "held, replacing an unshown one (dropped=N)", "flushed".
        std::function<void(const std::string&)> eventSink;
    };

    static std::shared_ptr<ShellLearnedTermBannerState> make(runtime::Executor& main,
                                                             std::chrono::nanoseconds displayDuration,
                                                             Hooks hooks = {});
    ~ShellLearnedTermBannerState();

    void show(std::string title, std::string undoLabel, std::function<void()> undo);
    // Presents the held banner, if any (the application calls it when dictation becomes idle).
    void flushPending();
    // Runs the Undo of the banner on screen, once, and clears it.
    void performUndo();

    const std::optional<Banner>& current() const { return current_; }
    const std::optional<Banner>& pending() const { return pending_; }
    int droppedPendingCount() const { return droppedPendingCount_; }
    std::chrono::nanoseconds displayDuration() const { return displayDuration_; }

    // Runs after every change of `current`.
    void onChange(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    ShellLearnedTermBannerState(runtime::Executor& main, std::chrono::nanoseconds displayDuration, Hooks hooks)
        : main_(main), displayDuration_(displayDuration), hooks_(std::move(hooks)) {}
    void present(Banner banner);
    void send(const std::string& event) const {
        if (hooks_.eventSink) hooks_.eventSink(event);
    }
    void changed() const {
        if (observer_) observer_();
    }

    runtime::Executor& main_;
    std::chrono::nanoseconds displayDuration_;
    const Hooks hooks_;
    std::optional<Banner> current_;
    std::optional<Banner> pending_;
    runtime::TaskHandle dismissTask_;
    int droppedPendingCount_ = 0;
    std::uint64_t nextID_ = 1;
    std::function<void()> observer_;
};

}  // namespace orvel::termbanner
