#include "app/shell/wiring/wire_keys.h"

#include "app/dictation/linux/global_shortcuts_portal.h"
#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/dictation/linux/portal_shortcut_keyboard.h"
#include "app/dictation/linux/x11_keyboard_event_source.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/linux/desktop_portal.h"
#include "app/runtime/process_identity.h"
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

// On a Wayland desktop whose portal offers GlobalShortcuts (GNOME 48, Plasma 6) the desktop binds
// the recording key itself: the chord it fires is the recording key over native windows too. KDE
// asks the user nothing, so the launch binds it; GNOME asks in a window of its own, so the guide's
// step binds it first and a launch only binds again what the user added there. Elsewhere, or where
// the desktop binds nothing (KWin 5.27), the keyboard is the X display's alone, as before. GNOME
// before 48 keeps its custom shortcut: its portal may offer the interface from another desktop's
// backend, which binds nothing there, and it has no host registry. The session opened here is the
// one the guide binds through, bound again where the desktop ends it.
std::shared_ptr<KeyboardEventSource> withDesktopShortcut(std::shared_ptr<KeyboardEventSource> keyboard,
                                                         runtime::Executor& main, runtime::SettingsStore& defaults,
                                                         std::shared_ptr<GlobalShortcutsPortal>& portal) {
    const auto session = runtime::DesktopSession::current();
    if (!session.wayland() || session.sway()) return keyboard;
    const runtime::Logger logger("com.orvelapp.orvel.shell", "Hotkey");
    if (const auto offer =
            session.gnome() ? runtime::portal::sessionShortcutsOffer() : runtime::portal::ShortcutsOffer();
        session.gnome() && gnomeCustomShortcutApplies(session, offer)) {
        logger.notice(std::string("the recording key stays GNOME's custom shortcut: the portal offers ") +
                      (offer.globalShortcuts ? "GlobalShortcuts" : "no GlobalShortcuts") +
                      (offer.hostRegistry ? " with" : " without") + " the host registry");
        return keyboard;
    }
    std::string why;
    // The application's desktop entry names it to the portal: what GNOME keeps the chord under.
    portal = GlobalShortcutsPortal::open({}, &why, runtime::kDesktopEntryName);
    if (!portal) {
        logger.notice("no shortcuts portal: " + why);
        return keyboard;
    }
    auto merged = std::make_shared<PortalShortcutKeyboard>(std::move(keyboard), defaults);
    std::weak_ptr<PortalShortcutKeyboard> weak = merged;
    runtime::Executor* executor = &main;
    portal->onKey([weak, executor](bool down) {
        executor->post([weak, down] {
            if (const auto keys = weak.lock()) keys->chord(down);
        });
    });
    if (session.gnome() && !preferences::SettingsKeys::kHasBoundRecordingChordInTheDesktop.read(defaults)) {
        logger.notice("the recording chord waits for the setup guide");
        return merged;
    }
    portal->keepBound(GlobalShortcutsPortal::kProposedTrigger, [weak, executor](bool bound, const std::string& shown) {
        const runtime::Logger log("com.orvelapp.orvel.shell", "Hotkey");
        if (!bound) {
            log.notice("the desktop bound no recording key");
            return;
        }
        log.notice("recording key bound by the desktop: " + shown);
        executor->post([weak, shown] {
            if (const auto keys = weak.lock()) keys->boundAs(shown);
        });
    });
    return merged;
}

}  // namespace

void KeyWiring::onPasteLastChord(runtime::Executor& main, std::function<void()> pasteLast) const {
    if (!shortcutsPortal) return;
    runtime::Executor* executor = &main;
    shortcutsPortal->onPasteLast([executor, pasteLast = std::move(pasteLast)] { executor->post(pasteLast); });
}

std::function<std::optional<std::string>()> KeyWiring::pasteLastChord() const {
    return [portal = std::weak_ptr<GlobalShortcutsPortal>(shortcutsPortal)]() -> std::optional<std::string> {
        const auto bound = portal.lock();
        return bound ? bound->pasteLastTrigger() : std::nullopt;
    };
}

KeyWiring KeyWiring::make(runtime::Executor& main, const OpenKeyboard& openKeyboard,
                          std::shared_ptr<runtime::OwnSyntheticKeys> ownKeys, const runtime::DeliveryLogWriter& log,
                          runtime::SettingsStore& defaults) {
    KeyWiring keys;
    keys.keyboard = openKeyboard ? openKeyboard(main)
                                 : withDesktopShortcut(openSystemKeyboard(main, std::move(ownKeys)), main, defaults,
                                                       keys.shortcutsPortal);
    keys.hotkey = RightShiftHotkey::make(RightShiftHotkey::Role::dictation, keys.keyboard, defaults, main, log);
    keys.shortcuts = ShortcutWiring::make(keys.keyboard, defaults, main);
    keys.feedbackHotkey =
        RightShiftHotkey::make(RightShiftHotkey::Role::feedbackNote, keys.keyboard, defaults, main, log);
    return keys;
}

}  // namespace orvel::shell
