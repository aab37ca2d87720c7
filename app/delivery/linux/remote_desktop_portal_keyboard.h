// The keyboard of the XDG desktop portal's remote desktop (org.freedesktop.portal.RemoteDesktop), the
// road KDE Plasma and GNOME offer for keys into native Wayland windows: one keyboard-only session,
// opened at the first keys and kept for the run (KDE grants it without a dialog; GNOME asks once a
// session). Where the portal can persist consent (version 2 and later) its restore token is kept 0600
// in the private state folder and handed back next time, so the user is asked again only when the
// token is refused or the consent revoked. That the desktop allowed typing is kept there too (0600),
// for every portal: what Home reads at launch without a session, until a refusal or revocation.
//
// D-Bus through GDBus on the default main context, which the application's event loop runs: the
// portal's answers (each a Request's Response signal, from the portal's own connection only) and
// `done` arrive on the main thread, and nothing waits for a dialog.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/linux/active_keyboard_layout.h"
#include "app/delivery/linux/remote_desktop_consent.h"
#include "app/delivery/wayland_keyboard.h"

// GLib's own name for its type, so that this header brings no desktop library along.
typedef struct _GDBusConnection GDBusConnection;

namespace orvel::delivery {

class RemoteDesktopPortalKeyboard final : public WaylandKeyboard {
public:
    // `stateFolder`: where the restore token lives ("remote-desktop-portal-token"), made 0700 when
    // missing; empty: no token is kept (the desktop asks again next run). `log`: one delivery-log
    // line per session step and refusal. `busAddress`: the bus the portal is on; empty: the session bus.
    // `keysWait`: how long a dictation's keys wait for the session to open before they count as not
    // sent (KDE grants it at once).
    explicit RemoteDesktopPortalKeyboard(std::filesystem::path stateFolder,
                                         std::function<void(const std::string&)> log = {}, std::string busAddress = {},
                                         std::chrono::milliseconds keysWait = std::chrono::seconds(10));
    ~RemoteDesktopPortalKeyboard() override;

    std::string roadName() const override { return "remote desktop portal"; }
    bool typesAnyText() const override { return false; }
    // The session bus has the portal with a remote desktop, and the user has not refused it in this run.
    bool available() override;
    // Only printable ASCII, newline and tab, and of those only what the active layouts (below) have
    // keys for: the portal types a key symbol through the session's keymap and drops one the active
    // layout lacks, unseen. done(false), nothing typed, for any other text.
    std::optional<std::string> cannotType(const std::string& text) override;
    void typeText(const std::string& text, std::function<void(bool sent)> done) override;
    // Ctrl+V, or Ctrl+Shift+V where `windowIsTerminal` (below) says a terminal is in front, by the
    // keys' places: a layout without a `v` (Russian) still pastes.
    void sendPasteChord(std::function<void(bool sent)> done) override;
    bool lastChordOpenedSession() const override;
    // False where an active layout (below) has no `v`.
    bool pasteChordTaken() override;
    // How long the chord's keys wait one after another; none: each as soon as the last is answered.
    void setChordPause(std::chrono::milliseconds pause);
    // How long after a session's start its first keys may go out: the desktop makes the session's
    // keyboard after answering the start, and drops keys sent before it is made.
    void setKeyboardSettle(std::chrono::milliseconds settle);
    // How the chord learns that the window in front is a terminal's, which pastes with Ctrl+Shift+V
    // (Ctrl+V there is a control character). Unset: never.
    void setWindowIsTerminal(std::function<bool()> windowIsTerminal);

    // How the keys learn the layouts they may meet (GNOME's input sources, KDE's layouts), each of
    // which must have a text's keys. Unset, or none: every layout is taken to have the ASCII keys.
    void setActiveLayouts(std::function<std::vector<KeyboardLayout>()> activeLayouts);

    // Whether the session is open: the desktop allowed typing in this run.
    bool sessionStarted() const;
    // Whether the desktop allowed typing: in this run, or in an earlier one whose consent is kept and
    // was neither refused nor revoked since. A file check at most: no D-Bus.
    bool consentGiven() const;
    // The consent an earlier run kept in `stateFolder` (a restore token, or the desktop's grant).
    static bool consentKept(const std::filesystem::path& stateFolder);
    // Where the keys never open the session themselves (below) and the user allowed typing before:
    // asks the desktop now, at launch, so a dictation finds the session open (a kept token answers
    // without a dialog; GNOME 43, which keeps none, shows its dialog again). Waits for nothing.
    void reopenKeptConsent();
    // Where the keys open the session themselves (KDE Plasma): opens it now, at launch, so that the
    // first dictation's keys find the session's keyboard long made (Plasma 6 dropped a new session's
    // first chord, sent a moment after its start), and a dialog the desktop shows comes at launch, not
    // in the middle of a dictation. Nothing where the portal offers no remote desktop; waits for nothing.
    void openAtLaunch();
    // Where the desktop asks with a dialog each session (GNOME), the keys never open the session
    // themselves: a dialog in the middle of a dictation would hold its text until answered. Only the
    // setup guide's ask opens it; until then the road is not available.
    void openOnlyWhenAsked();
    // The setup guide's "Allow typing": opens the session now (the desktop's dialog, where it asks)
    // and waits up to `limit` for the answer, running the default main context meanwhile so the
    // application's windows stay live. false when refused, not offered or unanswered.
    bool startSessionNow(std::chrono::milliseconds limit);

    // Asks for the session's clipboard (org.freedesktop.portal.Clipboard) before each session starts,
    // where the portal offers one (GNOME 48): granted with the keys, by the same consent.
    void shareClipboard();
    // Whether the open session has its clipboard.
    bool clipboardEnabled() const;
    // What the session's clipboard speaks through: the keyboard's own connection (a session belongs to
    // the connection that made it), the portal's unique name (the only sender whose signals count)
    // and the session's handle, from its making to its close (empty while there is none).
    GDBusConnection* portalConnection();
    std::string portalOwner();
    std::string sessionHandle() const;
    // What the desktop last announced the clipboard holds (SelectionOwnerChanged), in the open session;
    // none before its first announcement there. Heard from before the session's start on.
    struct ClipboardAnnouncement {
        std::vector<std::string> types;
        bool sessionIsOwner = false;
        std::uint64_t number = 0;  // counts the announcements of the run
    };
    std::optional<ClipboardAnnouncement> clipboardAnnouncement() const;

    static constexpr const char* kClipboardInterface = "org.freedesktop.portal.Clipboard";
    static constexpr const char* kTokenFileName = RemoteDesktopConsent::kTokenFileName;
    static constexpr const char* kConsentFileName = RemoteDesktopConsent::kConsentFileName;

    struct State;

private:
    std::vector<KeyboardLayout> activeLayouts() const;

    std::shared_ptr<State> state_;
};

}  // namespace orvel::delivery
