// The recording key on GNOME 48 and later over native Wayland windows: a chord the desktop binds
// through its GlobalShortcuts portal, whose press and release reach the application (hold-to-talk,
// taps as over X11). GNOME asks the user in its "Add Keyboard Shortcuts" window at the bind, so the
// guide's step binds it (a user's action), never a dictation or a launch; once added, GNOME keeps
// it for the application and a later launch binds it again without a question.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/dictation/desktop_shortcut_binding.h"
#include "app/dictation/linux/global_shortcuts_portal.h"

namespace orvel::dictation {

class PortalShortcutBinding final : public DesktopShortcutBinding {
public:
    // `portal`: the run's one shortcuts session, the keyboard's too. `remember` runs once the desktop
    // lists the chord as bound, so a later launch binds it again.
    PortalShortcutBinding(std::string desktop, std::shared_ptr<GlobalShortcutsPortal> portal,
                          std::function<void()> remember);

    std::string desktopName() const override { return desktop_; }
    bool canWrite() const override { return true; }
    DesktopShortcutState state() override;
    // Waits for the user's answer in the desktop's window (bounded against a portal that never answers).
    std::optional<std::string> write() override;
    std::string instructions() const override;
    std::string desktopAsks() const override;

private:
    std::string desktop_;
    std::shared_ptr<GlobalShortcutsPortal> portal_;
    std::function<void()> remember_;
};

}  // namespace orvel::dictation
