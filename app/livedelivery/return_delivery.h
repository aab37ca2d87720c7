// Text a streamed dictation could not type because another application was in front: kept for the
// dictation's application and typed once that application is activated again (0.3 s after the
// activation), so the user only has to switch back. The text is in History in any case.
//
// It is typed only into the dictation's own field (`sameField`, which the session binds to the
// focused element it started in, else its window) and only within `kHoldLimitSeconds` of the
// arming (the field may take up to `kFieldSettleSeconds` after the activation to report focus);
// otherwise it is dropped with a log line rather than landing in whatever field of that
// application happens to have focus hours later.
//
// Activations are seen by watching the active application every 0.25 s while a text is pending;
// an application that is already in front when the text is armed must be activated again. The
// watch ends with the text: typed, dropped when its time is up or its application quit, or
// cancelled.
// Main executor only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"

namespace orvel::livedelivery {

class ReturnDelivery : public std::enable_shared_from_this<ReturnDelivery> {
public:
    static constexpr double kHoldLimitSeconds = 300.0;
    static constexpr double kActivationPoll = 0.25;
    static constexpr double kPasteDelay = 0.3;
    // How long after the activation the dictation's field may take to report focus, and how often
    // it is looked for meanwhile.
    static constexpr double kFieldSettleSeconds = 2.0;
    static constexpr double kFieldRecheck = 0.1;

    struct Operations {
        // The rest to type, and what the dictation typed into the field before it.
        std::function<void(const std::string& rest, const std::string& deliveredBefore)> paste;
        std::function<std::optional<std::int32_t>()> activeProcess;
        std::function<void(const std::string&)> log;
        // Whether the application with that process identifier still runs; absent: it does.
        std::function<bool(std::int32_t)> isProcessRunning;
    };
    struct Pending {
        std::string text;
        std::int32_t pid = 0;
        runtime::SteadyTime armedAt{};
        std::function<bool()> sameField;
        std::string deliveredBefore;
    };

    static std::shared_ptr<ReturnDelivery> make(runtime::Executor& mainExecutor, Operations operations);

    void arm(const std::string& text, std::int32_t pid, std::function<bool()> sameField = {},
             std::string deliveredBefore = {});
    void cancel(const std::string& reason);
    const std::optional<Pending>& pending() const { return pending_; }

private:
    ReturnDelivery(runtime::Executor& mainExecutor, Operations operations)
        : main_(mainExecutor), ops_(std::move(operations)) {}
    void watch();
    void appDidActivate(std::int32_t pid);
    // Types `taken` after `delay` once its field has focus (`again`: a later look, after the first).
    // `cancels`: the count of cancels at the activation; a later one (a new key press) ends the wait.
    void pasteAfter(runtime::Seconds delay, Pending taken, runtime::SteadyTime activatedAt, std::uint64_t generation,
                    std::uint64_t cancels, bool again);
    bool expired(const Pending& pending) const;
    void log(const std::string& line) const {
        if (ops_.log) ops_.log(line);
    }

    runtime::Executor& main_;
    Operations ops_;
    std::optional<Pending> pending_;
    std::optional<std::int32_t> lastActive_;
    bool watching_ = false;
    std::uint64_t generation_ = 0;  // counts arms and cancels: a newer dictation ends an older text's wait
    // Counts every cancel, also one that comes while a taken text waits for its field.
    std::uint64_t cancels_ = 0;
    std::string cancelReason_;
};

}  // namespace orvel::livedelivery
