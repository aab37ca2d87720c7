// The recording key bound by the desktop itself, through its GlobalShortcuts portal (KDE Plasma 6,
// GNOME 48): a chord whose `Activated` and `Deactivated` signals become the key's press and
// release. The desktop repeats `Activated` while the chord is held, so only the first one of a hold
// is a press; `Deactivated` is the release. Beside it, in the same bind (GNOME asks once for both),
// the re-paste chord pastes the last dictation again where no double tap of Right Shift is heard.
// The session lives as long as this object, so the desktop keeps the bindings for the
// application's whole run. GNOME keeps what the user added under the application's id, which an
// application outside a sandbox names to the portal's host registry first: a later launch's bind is
// then answered without a dialog. A session the desktop ends takes the bindings with it: the chords
// count as not bound (and released, where held) until a bind opens a new session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/runtime/linux/desktop_portal.h"

namespace orvel::dictation {

class GlobalShortcutsPortal final : public runtime::portal::PortalSession {
public:
    static constexpr const char* kInterface = runtime::portal::kGlobalShortcutsInterface;
    static constexpr const char* kShortcutId = "recording";
    static constexpr const char* kSessionToken = "orvel_recording";
    // The chord offered to the desktop: a lone modifier is accepted by GNOME and never fires, and
    // KDE leaves it unassigned; no desktop uses this one for itself.
    static constexpr const char* kProposedTrigger = "CTRL+ALT+D";
    static constexpr const char* kPasteLastShortcutId = "paste-last";
    // Free on GNOME 48 and Plasma 6, beside the paste chord a user already knows.
    static constexpr const char* kPasteLastTrigger = "CTRL+ALT+V";

    // None where the session bus has no portal offering GlobalShortcuts (`why` then says so).
    // `busAddress`: a test's bus; empty, the session's. `appId`: the application's desktop entry
    // name, registered on a connection of this object's own (the portal takes it only before any
    // other call from that connection); empty, none is.
    static std::shared_ptr<GlobalShortcutsPortal> open(const std::string& busAddress = {}, std::string* why = nullptr,
                                                       const std::string& appId = {});
    ~GlobalShortcutsPortal() override;

    // Runs on the thread's default main context: `true` at the chord's press, `false` at its release.
    void onKey(std::function<void(bool down)> key) { key_ = std::move(key); }
    // Runs on the thread's default main context once for each press of the re-paste chord, at its
    // release: a paste sent while the chord's keys are still down would reach the window as
    // another chord.
    void onPasteLast(std::function<void()> pasteLast) { pasteLast_ = std::move(pasteLast); }
    // Opens the session and binds the shortcut with `trigger` proposed; `done` hears whether the
    // desktop lists it as bound afterwards (its Response code alone is not trusted: GNOME 48.0
    // answers 2 for a shortcut it bound), and the trigger it shows for it.
    // A second bind reuses the session.
    void bind(const std::string& trigger, std::function<void(bool bound, const std::string& shown)> done);
    // Binds as `bind` does, and binds again in a new session each time the desktop ends the one the
    // chord was bound in (a portal restarted), `done` hearing each: the launch's bind, where the
    // desktop answers it without asking. A desktop that keeps ending them is asked `kBindsAgain`
    // times a run at most.
    void keepBound(const std::string& trigger, std::function<void(bool bound, const std::string& shown)> done);
    static constexpr int kBindsAgain = 3;
    bool held() const { return held_; }
    // What the last bind read back: whether the shortcut is bound, and the trigger the desktop shows.
    bool bound() const { return bound_; }
    const std::string& shownTrigger() const { return shown_; }
    bool binding() const { return binding_; }
    // The trigger the desktop shows for the bound shortcut (empty where it names none); none until
    // the desktop lists the shortcut as bound.
    std::optional<std::string> boundTrigger() const {
        return bound_ ? std::optional<std::string>(shown_) : std::nullopt;
    }
    // The trigger the desktop shows for the re-paste chord; none until it lists that one as bound
    // with a trigger named.
    std::optional<std::string> pasteLastTrigger() const { return pasteLastShown_; }

private:
    explicit GlobalShortcutsPortal(GDBusConnection* bus);
    std::shared_ptr<GlobalShortcutsPortal> shared() {
        return std::static_pointer_cast<GlobalShortcutsPortal>(shared_from_this());
    }
    void sessionClosed() override;
    void callFailed(const char* method, const std::string& error) override;
    void bindShortcuts(const std::string& trigger, std::function<void(bool bound, const std::string& shown)> done);
    void listShortcuts(std::function<void(bool bound, const std::string& shown)> done);
    bool ours(const std::string& session, const std::string& id) const;
    void watchKeys();
    void activated(const std::string& session, const std::string& id);
    void deactivated(const std::string& session, const std::string& id);
    static void onSignal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                         GVariant* parameters, void* data);

    unsigned activatedSubscription_ = 0;
    unsigned deactivatedSubscription_ = 0;
    bool held_ = false;
    bool bound_ = false;
    bool binding_ = false;
    std::string shown_;
    std::optional<std::string> pasteLastShown_;
    bool pasteLastHeld_ = false;
    std::function<void(bool)> key_;
    std::function<void()> pasteLast_;
    // What `keepBound` binds again, and how often it did.
    std::string keptTrigger_;
    std::function<void(bool bound, const std::string& shown)> keptDone_;
    int boundAgain_ = 0;
};

}  // namespace orvel::dictation
