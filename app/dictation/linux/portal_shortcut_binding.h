// The recording key over native Wayland windows where the desktop's GlobalShortcuts portal binds a
// chord whose press and release both reach the application (hold-to-talk, taps as over X11).
// GNOME 48 asks the user in its "Add Keyboard Shortcuts" window at the bind, so the guide's step
// binds it (a user's action), never a dictation or a launch; once added, GNOME keeps it for the
// application and a later launch binds it again without a question. KDE Plasma 6 asks nothing and
// the launch binds it; where its portal binds nothing (Plasma 5.27) the older road stays.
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
    // lists the chord as bound after the guide asked, so a later launch binds it again. `older`: the
    // road kept where the desktop asks nothing and its portal bound nothing at the launch; none where
    // the desktop asks in a window of its own (the guide then binds the chord).
    PortalShortcutBinding(std::string desktop, std::shared_ptr<GlobalShortcutsPortal> portal,
                          std::function<void()> remember, std::shared_ptr<DesktopShortcutBinding> older = nullptr);

    std::string desktopName() const override { return desktop_; }
    bool canWrite() const override;
    DesktopShortcutState state() override;
    // Waits for the user's answer in the desktop's window (bounded against a portal that never answers).
    std::optional<std::string> write() override;
    std::string instructions() const override;
    std::string desktopAsks() const override;
    // The road kept beside the chord (KWin's Legacy X11 App Support), none where there is none.
    const std::shared_ptr<DesktopShortcutBinding>& older() const { return older_; }

private:
    bool olderRoad() const { return older_ && !portal_->bound(); }

    std::string desktop_;
    std::shared_ptr<GlobalShortcutsPortal> portal_;
    std::function<void()> remember_;
    std::shared_ptr<DesktopShortcutBinding> older_;
};

}  // namespace orvel::dictation
