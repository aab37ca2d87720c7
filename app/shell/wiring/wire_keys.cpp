#include "app/shell/wiring/wire_keys.h"

#include "app/dictation/linux/x11_keyboard_event_source.h"
#include "app/runtime/logger.h"
#include "app/runtime/settings_store.h"

namespace orvel::shell {

using namespace orvel::dictation;

namespace {

// A keyboard that reports nothing, for a session without an X display: the application still
// runs (tray, import, recovery), only the recording key is dead.
class NoKeyboard final : public KeyboardEventSource {
public:
    std::uint64_t addWatcher(KeyboardWatcher) override { return 0; }
    void removeWatcher(std::uint64_t) override {}
    bool isTrusted() const override { return false; }
    bool isKeyDown(std::uint16_t) const override { return false; }
};

std::shared_ptr<KeyboardEventSource> openSystemKeyboard(runtime::Executor& main,
                                                        std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys) {
    if (auto x11 = X11KeyboardEventSource::open(main, std::move(ownKeys))) return x11;
    runtime::Logger("com.orvelapp.orvel.shell", "Hotkey").error("no X display with XInput2: the recording key is off");
    return std::make_shared<NoKeyboard>();
}

}  // namespace

KeyWiring KeyWiring::make(runtime::Executor& main, const OpenKeyboard& openKeyboard,
                          std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys, const runtime::DeliveryLogWriter& log,
                          runtime::SettingsStore& defaults) {
    KeyWiring keys;
    keys.keyboard = openKeyboard ? openKeyboard(main) : openSystemKeyboard(main, std::move(ownKeys));
    keys.hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keys.keyboard, defaults, main, log);
    keys.shortcuts = ShortcutWiring::make(keys.keyboard, defaults, main);
    keys.feedbackHotkey =
        RightShiftHotkey::make(RightShiftHotkey::Role::feedbackNote, keys.keyboard, defaults, main, log);
    return keys;
}

}  // namespace orvel::shell
