#include "app/dictation/linux/portal_shortcut_keyboard.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/audio/dictation_recorder.h"
#include "app/dictation/recording_hotkey_settings.h"
#include "app/runtime/settings_store.h"

namespace orvel::dictation {
namespace {

// The X display's keyboard as the chord's keys reach it over an XWayland window.
class X11Keys final : public KeyboardEventSource {
public:
    std::uint64_t addWatcher(KeyboardWatcher watcher) override {
        watchers[next] = std::move(watcher);
        return next++;
    }
    void removeWatcher(std::uint64_t token) override { watchers.erase(token); }
    bool isTrusted() const override { return true; }
    bool isKeyDown(std::uint16_t) const override { return false; }
    void flags(std::uint16_t code, std::uint64_t bits) {
        for (auto& [token, watcher] : watchers) watcher.onFlags({code, bits, std::nullopt, false});
    }
    void key(bool down) {
        for (auto& [token, watcher] : watchers) (down ? watcher.onKeyDown : watcher.onKeyUp)({300, false});
    }
    std::map<std::uint64_t, KeyboardWatcher> watchers;
    std::uint64_t next = 1;
};

// The chord is the recording key while held: its press and release reach the watchers as the key's
// own, the key reads as down, and the chord's own keys (Control, Alt, D, as X11 sees them too over an
// XWayland window) reach nobody then, so no watcher takes them for another shortcut. Before and after
// the hold X11's keys go through as ever; a watcher removed hears nothing more.
TEST(PortalShortcutKeyboard, TheHeldChordIsTheRecordingKeyAndHidesItsOwnKeys) {
    runtime::InMemorySettingsStore defaults;
    auto x11 = std::make_shared<X11Keys>();
    PortalShortcutKeyboard keyboard(x11, defaults);
    const RecordingHotkeyKey key = RecordingHotkeySettings::recordingKey(defaults);
    const std::uint16_t code = ModifierKeyCodes::keyCode(key);
    std::vector<std::pair<std::uint16_t, std::uint64_t>> heard;
    int otherKeys = 0;
    KeyboardWatcher watcher;
    watcher.onFlags = [&](const ModifierFlagsEvent& event) { heard.emplace_back(event.keyCode, event.flags); };
    watcher.onKeyDown = [&](const KeyEvent&) { ++otherKeys; };
    watcher.onKeyUp = [&](const KeyEvent&) { ++otherKeys; };
    const auto token = keyboard.addWatcher(watcher);

    x11->flags(ModifierKeyCodes::kLeftControlCode, ModifierKeyCodes::kLeftControl);
    x11->key(true);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(otherKeys, 1);
    EXPECT_FALSE(keyboard.isKeyDown(code));

    keyboard.chord(true);
    keyboard.chord(true);  // a repeat is no second press
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], std::make_pair(code, ModifierKeyCodes::ownMask(key)));
    EXPECT_TRUE(keyboard.isKeyDown(code));
    x11->flags(ModifierKeyCodes::kLeftOptionCode, ModifierKeyCodes::kLeftOption | ModifierKeyCodes::kLeftControl);
    x11->key(true);
    x11->key(false);
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(otherKeys, 1);

    keyboard.chord(false);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2], std::make_pair(code, std::uint64_t{0}));
    EXPECT_FALSE(keyboard.isKeyDown(code));
    x11->flags(ModifierKeyCodes::kLeftControlCode, 0);
    EXPECT_EQ(heard.size(), 4u);

    keyboard.removeWatcher(token);
    EXPECT_TRUE(x11->watchers.empty());
    keyboard.chord(true);
    EXPECT_EQ(heard.size(), 4u);
}

// The too-short hint names the key the user pressed: the chord as the desktop showed it after the
// chord's press, the stored key again once that is pressed itself over an X11 window (or when the
// desktop named no chord).
TEST(PortalShortcutKeyboard, TheShortPressHintNamesTheKeyLastPressed) {
    runtime::InMemorySettingsStore defaults;
    auto x11 = std::make_shared<X11Keys>();
    PortalShortcutKeyboard keyboard(x11, defaults);
    KeyboardWatcher watcher;
    watcher.onFlags = [](const ModifierFlagsEvent&) {};
    keyboard.addWatcher(watcher);
    const RecordingHotkeyKey key = RecordingHotkeySettings::recordingKey(defaults);
    const std::string stored = audio::describe(audio::RecorderError::tooShort, defaults);
    const auto hint = [&] { return audio::describe(audio::RecorderError::tooShort, defaults); };

    keyboard.chord(true);
    keyboard.chord(false);
    EXPECT_EQ(hint(), stored) << "no chord shown yet";

    keyboard.boundAs("Ctrl+Alt+D");
    keyboard.chord(true);
    keyboard.chord(false);
    EXPECT_EQ(hint().substr(0, 15), "Hold Ctrl+Alt+D") << hint();

    x11->flags(ModifierKeyCodes::kLeftControlCode, ModifierKeyCodes::kLeftControl);
    EXPECT_EQ(hint().substr(0, 15), "Hold Ctrl+Alt+D") << "another modifier is not the recording key";
    x11->flags(ModifierKeyCodes::keyCode(key), ModifierKeyCodes::ownMask(key));
    x11->flags(ModifierKeyCodes::keyCode(key), 0);
    EXPECT_EQ(hint(), stored);
    audio::setPressedRecordingChord({});
}

}  // namespace
}  // namespace orvel::dictation
