// One right-hand modifier key turned into press, release and cancel for the dictation controller:
// hold, toggle and hybrid use decided by HotkeyGesture, a 0.3 s hold deadline, shortcuts spoiling
// a press, re-arming when the desktop starts letting key events through, and the shortcut settings
// followed live. One instance per role.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/hotkey_gesture.h"
#include "app/dictation/hotkey_source.h"
#include "app/dictation/keyboard_event_source.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {

class RightShiftHotkey final : public HotkeySource, public std::enable_shared_from_this<RightShiftHotkey> {
public:
    enum class Role { dictation, feedbackNote };
    static constexpr std::chrono::milliseconds kTrustPollInterval{1000};

    // `logEvent` takes the delivery-log lines of the key's decisions; none: not logged.
    static std::shared_ptr<RightShiftHotkey> make(Role role, std::shared_ptr<KeyboardEventSource> keyboard,
                                                  runtime::SettingsStore& defaults, runtime::Executor& main,
                                                  std::function<void(const std::string&)> logEvent = {});
    ~RightShiftHotkey() override;

    void start() override;
    void stop();
    void reloadFromSettings(const runtime::SettingsStore& defaults);
    std::optional<Witness> heldKeyWitness() override;
    void resyncPhysicalKey() override;
    void dictationRunning(bool running) override;

    void handle(const ModifierFlagsEvent& event);
    void otherKeyDown(bool fromOwnProcess);
    void otherKeyUp(bool fromOwnProcess);
    std::optional<HotkeyGesture::Transition> debouncedTransition(std::uint16_t keyCode, std::uint64_t flags,
                                                                 std::optional<double> timestamp, bool fromOwnProcess);

    // Replaceable for tests; the system ones read the keyboard source and the executor's clock.
    std::function<bool(std::uint16_t)> keyStateReader;
    std::function<double()> now;
    // Schedules `action` after `delay` seconds; answers a closure that cancels it.
    std::function<std::function<void()>(double delay, std::function<void()> action)> scheduleHoldDeadline;

    Role role() const { return role_; }
    bool isArmed() const { return isArmed_; }
    bool isDown() const { return isDown_; }
    const HotkeyGesture& gesture() const { return gesture_; }

private:
    RightShiftHotkey(Role role, std::shared_ptr<KeyboardEventSource> keyboard, runtime::SettingsStore& defaults,
                     runtime::Executor& main, std::function<void(const std::string&)> logEvent);
    void logEvent(const std::string& line) const {
        if (logEvent_) logEvent_(line);
    }
    void rescheduleHoldDeadline();
    void noteKeyDown(std::optional<double> eventTimestamp);
    void logPressDecided(const char* by);
    void scheduleTrustPoll();
    void pollTrust();
    static std::string milliseconds(double seconds);

    Role role_;
    std::shared_ptr<KeyboardEventSource> keyboard_;
    runtime::SettingsStore& defaults_;
    runtime::Executor& main_;
    const std::function<void(const std::string&)> logEvent_;
    runtime::Logger logger_{"com.orvelapp.orvel.shell", "Hotkey"};
    std::optional<std::uint64_t> watcherToken_;
    std::optional<std::uint64_t> settingsObserver_;
    runtime::TaskHandle trustTimer_;
    bool isDown_ = false;
    RecordingHotkeyKey configuredKey_ = RecordingHotkeyKey::rightOption;
    HotkeyGesture gesture_{RecordingHotkeyMode::hybrid};
    bool isArmed_ = true;
    // Read by held-key witnesses on the recorder's watchdog thread.
    std::atomic<int> configurationEpoch_{0};
    std::function<void()> cancelHoldDeadline_;
    std::optional<double> keyDownAt_;
    bool wasTrusted_ = false;
    bool keepingKeys_ = false;
};

const char* roleName(RightShiftHotkey::Role role);

}  // namespace orvel::dictation
