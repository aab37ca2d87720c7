// Two small keyboard watchers beside the recording key: a double tap of a right-hand modifier key
// on its own (paste the last dictation again, or retranscribe it), and every press of Escape.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/dictation/keyboard_event_source.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {

struct ModifierTapDetector {
    // A tap is at most this long from key-down to key-up.
    static constexpr double kMaxTapSeconds = 0.35;
    // The second tap must end at most this long after the first ended.
    static constexpr double kMaxGapSeconds = 0.4;

    explicit ModifierTapDetector(RecordingHotkeyKey key) : key(key) {}

    RecordingHotkeyKey key;
    std::optional<double> downAt;
    bool contaminated = false;
    std::optional<double> firstCleanTapEndedAt;

    // Answers true when this flag event completes a double tap.
    bool handleFlags(std::uint16_t keyCode, std::uint64_t flags, double at);
    void otherKeyDown();
};

class OneShotModifierTap final : public std::enable_shared_from_this<OneShotModifierTap> {
public:
    enum class Role { pasteLast, retranscribe };

    // `onFire` runs each time the tap completes a double tap.
    static std::shared_ptr<OneShotModifierTap> make(Role role, std::shared_ptr<KeyboardEventSource> keyboard,
                                                    runtime::SettingsStore& defaults, runtime::Executor& main,
                                                    std::function<void()> onFire);
    ~OneShotModifierTap();

    void start();
    void stop();
    void reloadFromSettings(const runtime::SettingsStore& defaults);
    void handleFlags(const ModifierFlagsEvent& event);
    void keyDown(const KeyEvent& event);

    const std::optional<ModifierTapDetector>& detector() const { return detector_; }

private:
    OneShotModifierTap(Role role, std::shared_ptr<KeyboardEventSource> keyboard, runtime::SettingsStore& defaults,
                       runtime::Executor& main, std::function<void()> onFire);
    double now() const;

    Role role_;
    std::shared_ptr<KeyboardEventSource> keyboard_;
    runtime::SettingsStore& defaults_;
    runtime::Executor& main_;
    const std::function<void()> onFire_;
    runtime::Logger logger_{"com.orvelapp.orvel.shell", "OneShotTap"};
    std::optional<std::uint64_t> watcherToken_;
    std::optional<std::uint64_t> settingsObserver_;
    std::optional<ModifierTapDetector> detector_;
    std::optional<RecordingHotkeyKey> configuredKey_;
};

const char* roleName(OneShotModifierTap::Role role);

class EscapeKeyMonitor final : public std::enable_shared_from_this<EscapeKeyMonitor> {
public:
    // `onEscape` runs each time Escape goes down, while started.
    static std::shared_ptr<EscapeKeyMonitor> make(std::shared_ptr<KeyboardEventSource> keyboard,
                                                  std::function<void()> onEscape);
    ~EscapeKeyMonitor();
    void start();
    void stop();

private:
    EscapeKeyMonitor(std::shared_ptr<KeyboardEventSource> keyboard, std::function<void()> onEscape)
        : keyboard_(std::move(keyboard)), onEscape_(std::move(onEscape)) {}
    // Who holds exclusive keyboard input, for the start line: nobody on X11.
    static std::string describeSecureInputHolder() { return "nobody"; }
    std::shared_ptr<KeyboardEventSource> keyboard_;
    const std::function<void()> onEscape_;
    runtime::Logger logger_{"com.orvelapp.orvel.shell", "Escape"};
    std::optional<std::uint64_t> watcherToken_;
};

}  // namespace orvel::dictation
