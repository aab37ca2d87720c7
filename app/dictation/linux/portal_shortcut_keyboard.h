// The X11 keyboard with the desktop's shortcut chord added as the recording key: while the chord is
// held the recording key counts as down (its press and release reach every watcher as the key's
// own), so hold, toggle and hybrid use work over native Wayland windows as over X11 ones. The
// chord's own keys, where X11 sees them too, are kept from the watchers while it is held: they are
// the recording key there, not another shortcut that would spoil the press.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "app/dictation/keyboard_event_source.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {

class PortalShortcutKeyboard final : public KeyboardEventSource {
public:
    // `defaults` holds the user's recording key and outlives the keyboard.
    PortalShortcutKeyboard(std::shared_ptr<KeyboardEventSource> inner, const runtime::SettingsStore& defaults);
    ~PortalShortcutKeyboard() override;

    // The chord went down (`true`) or up; on the main executor.
    void chord(bool down);
    // The chord as the desktop shows it once bound ("Ctrl+Alt+D"): the key a hint names after the
    // chord's press. On the main executor.
    void boundAs(std::string shown) { shown_ = std::move(shown); }

    std::uint64_t addWatcher(KeyboardWatcher watcher) override;
    void removeWatcher(std::uint64_t token) override;
    bool isTrusted() const override { return true; }
    bool isKeyDown(std::uint16_t keyCode) const override;
    void keepKeys(bool keep) override {
        if (inner_) inner_->keepKeys(keep);
    }

private:
    struct Watch {
        KeyboardWatcher watcher;
        std::uint64_t innerToken = 0;
    };
    std::shared_ptr<KeyboardEventSource> inner_;
    const runtime::SettingsStore& defaults_;
    std::shared_ptr<bool> held_ = std::make_shared<bool>(false);
    std::uint16_t heldKeyCode_ = 0;
    std::string shown_;
    std::map<std::uint64_t, Watch> watches_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace orvel::dictation
