#include "app/dictation/linux/portal_shortcut_keyboard.h"

#include <functional>
#include <utility>
#include <vector>

#include "app/audio/dictation_recorder.h"
#include "app/dictation/recording_hotkey_settings.h"

namespace orvel::dictation {

PortalShortcutKeyboard::PortalShortcutKeyboard(std::shared_ptr<KeyboardEventSource> inner,
                                               const runtime::SettingsStore& defaults)
    : inner_(std::move(inner)), defaults_(defaults) {}

PortalShortcutKeyboard::~PortalShortcutKeyboard() {
    for (const auto& [token, watch] : watches_) inner_->removeWatcher(watch.innerToken);
}

void PortalShortcutKeyboard::chord(bool down) {
    if (down == *held_) return;
    if (down) {
        heldKeyCode_ = ModifierKeyCodes::keyCode(RecordingHotkeySettings::recordingKey(defaults_));
        // What the user pressed is the chord: a hint after this press names it, not the stored key.
        if (!shown_.empty()) audio::setPressedRecordingChord(shown_);
    }
    *held_ = down;
    ModifierFlagsEvent event;
    event.keyCode = heldKeyCode_;
    event.flags = down ? ModifierKeyCodes::ownMask(RecordingHotkeySettings::recordingKey(defaults_)) : 0;
    // A watcher may remove itself or another while it is told.
    std::vector<std::function<void(const ModifierFlagsEvent&)>> told;
    for (const auto& [token, watch] : watches_)
        if (watch.watcher.onFlags) told.push_back(watch.watcher.onFlags);
    for (const auto& onFlags : told) onFlags(event);
}

std::uint64_t PortalShortcutKeyboard::addWatcher(KeyboardWatcher watcher) {
    // The X11 keys go on to the watcher, but for the chord's own while it is held.
    KeyboardWatcher filtered;
    const std::shared_ptr<bool> held = held_;
    if (watcher.onFlags)
        filtered.onFlags = [this, held, onFlags = watcher.onFlags](const ModifierFlagsEvent& event) {
            if (*held) return;
            // The stored key itself pressed over an X11 window: a hint names it again.
            const auto key = RecordingHotkeySettings::recordingKey(defaults_);
            if (!event.fromOwnProcess && event.keyCode == ModifierKeyCodes::keyCode(key) &&
                (event.flags & ModifierKeyCodes::ownMask(key)) != 0)
                audio::setPressedRecordingChord({});
            onFlags(event);
        };
    if (watcher.onKeyDown)
        filtered.onKeyDown = [held, onKeyDown = watcher.onKeyDown](const KeyEvent& event) {
            if (!*held) onKeyDown(event);
        };
    if (watcher.onKeyUp)
        filtered.onKeyUp = [held, onKeyUp = watcher.onKeyUp](const KeyEvent& event) {
            if (!*held) onKeyUp(event);
        };
    filtered.onKeyboardChanged = watcher.onKeyboardChanged;
    const std::uint64_t token = nextToken_++;
    watches_[token] = Watch{std::move(watcher), inner_->addWatcher(std::move(filtered))};
    return token;
}

void PortalShortcutKeyboard::removeWatcher(std::uint64_t token) {
    const auto found = watches_.find(token);
    if (found == watches_.end()) return;
    inner_->removeWatcher(found->second.innerToken);
    watches_.erase(found);
}

bool PortalShortcutKeyboard::isKeyDown(std::uint16_t keyCode) const {
    return (*held_ && keyCode == heldKeyCode_) || inner_->isKeyDown(keyCode);
}

}  // namespace orvel::dictation
