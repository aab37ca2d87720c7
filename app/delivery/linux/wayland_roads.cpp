#include "app/delivery/linux/wayland_roads.h"

#include <filesystem>
#include <string>

#include "app/delivery/frontmost_application.h"
#include "app/delivery/linux/atspi_accessibility.h"
#include "app/delivery/linux/data_control_clipboard.h"
#include "app/delivery/linux/kwin_active_window.h"
#include "app/delivery/linux/remote_desktop_portal_clipboard.h"
#include "app/delivery/linux/remote_desktop_portal_keyboard.h"
#include "app/delivery/linux/virtual_keyboard_typist.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/worker_threads.h"

namespace orvel::delivery {

namespace {

// GNOME tells an application no other window: the one accessibility sees active. A window it does
// not see at all is taken for a terminal (foot, kitty, alacritty have no accessibility), where
// Ctrl+V would type a control character; a browser or Electron window unseen takes Ctrl+Shift+V as
// its paste of plain text.
bool gnomeWindowInFrontIsTerminal() {
    const auto element = AtspiAccessibility::shared()->focusedElementOfActiveFrame();
    const auto pid = element ? element->processIdentifier() : std::nullopt;
    if (!pid || *pid <= 0) return true;
    FrontmostApplication application;
    application.processIdentifier = *pid;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/exe", error);
    if (!error) application.executablePath = exe;
    return application.isTerminalEmulator();
}

// The compositors whose clipboard a client without a window in front reaches through data-control.
bool offersDataControl(const runtime::DesktopSession& session) { return session.wlroots() || session.kde(); }

}  // namespace

std::shared_ptr<WaylandKeyboard> sessionWaylandKeyboard(runtime::Executor& mainExecutor,
                                                        const std::filesystem::path& stateFolder,
                                                        std::function<void(const std::string&)> log) {
    const auto session = runtime::DesktopSession::current();
    if (!session.wayland()) return nullptr;
    if (session.wlroots()) {
        std::function<bool()> windowHasKeyboard;
        if (session.sway()) windowHasKeyboard = swayHasFocusedWindow;
        return std::make_shared<VirtualKeyboardTypist>(mainExecutor, runtime::WorkerThreads::processRunner(), "wtype",
                                                       std::move(windowHasKeyboard));
    }
    return sessionPortalKeyboard(stateFolder, std::move(log));
}

std::shared_ptr<RemoteDesktopPortalKeyboard> sessionPortalKeyboard(const std::filesystem::path& stateFolder,
                                                                   std::function<void(const std::string&)> log) {
    const auto session = runtime::DesktopSession::current();
    if (!session.wayland() || !(session.kde() || session.gnome())) return nullptr;
    // Held by its users, not here: its session closes with the last of them, not at exit.
    static std::weak_ptr<RemoteDesktopPortalKeyboard> kept;
    if (auto keyboard = kept.lock()) return keyboard;
    auto keyboard = std::make_shared<RemoteDesktopPortalKeyboard>(stateFolder, std::move(log));
    // GNOME asks with a dialog each session: the setup guide's "Allow typing" opens it, never a dictation.
    if (session.gnome()) keyboard->openOnlyWhenAsked();
    // The portal's keys type through the layout in front, which may lack a letter (Russian: all of them).
    if (session.gnome()) keyboard->setActiveLayouts([] { return gnomeActiveLayouts(); });
    if (session.kde()) keyboard->setActiveLayouts([] { return kdeActiveLayouts(); });
    // KDE's road pastes with the chord, and GNOME's where the keys cannot type a text: a terminal
    // there takes Ctrl+Shift+V.
    if (session.kde()) keyboard->setWindowIsTerminal(kwinActiveWindowIsTerminal);
    if (session.gnome()) keyboard->setWindowIsTerminal(gnomeWindowInFrontIsTerminal);
    // Chromium under mutter took a V sent at once after Control as a bare "v" (Control not yet
    // among its modifiers) and pasted nothing: the chord's keys go a moment apart there.
    if (session.gnome()) keyboard->setChordPause(std::chrono::milliseconds(30));
    // The session's own clipboard, where the portal offers one (GNOME 48) and the compositor has no
    // data-control clipboard, asked for with the keys from the first session on, a session the setup
    // guide or a kept consent opens at launch included.
    if (!offersDataControl(session)) keyboard->shareClipboard();
    kept = keyboard;
    return keyboard;
}

std::shared_ptr<WaylandClipboard> sessionWaylandClipboard(const std::filesystem::path& stateFolder,
                                                          std::function<void(const std::string&)> log) {
    const auto session = runtime::DesktopSession::current();
    if (!session.wayland()) return nullptr;
    if (offersDataControl(session)) return std::make_shared<DataControlClipboard>();
    // wl-clipboard elsewhere (GNOME: no data-control) falls back to a window of its own that takes
    // the focus from the window in front: not used there. The portal's session clipboard is, where
    // the portal grants one (GNOME 48); where it does not (GNOME 43) it is never available, and the
    // X11 clipboard, which mutter shares, carries what the keys cannot type.
    if (auto keyboard = sessionPortalKeyboard(stateFolder, log))
        return std::make_shared<RemoteDesktopPortalClipboard>(std::move(keyboard), std::move(log));
    return nullptr;
}

}  // namespace orvel::delivery
