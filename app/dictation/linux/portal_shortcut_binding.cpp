#include "app/dictation/linux/portal_shortcut_binding.h"

#include <gio/gio.h>

#include <chrono>
#include <utility>

#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

namespace {

// The chord as offered, in the words the desktop's window shows it.
std::string proposedChord() { return GnomeCustomShortcutBinding::keyDescription("<Control><Alt>d"); }

}  // namespace

PortalShortcutBinding::PortalShortcutBinding(std::string desktop, std::shared_ptr<GlobalShortcutsPortal> portal,
                                             std::function<void()> remember,
                                             std::shared_ptr<DesktopShortcutBinding> older)
    : desktop_(std::move(desktop)),
      portal_(std::move(portal)),
      remember_(std::move(remember)),
      older_(std::move(older)) {}

bool PortalShortcutBinding::canWrite() const { return olderRoad() ? older_->canWrite() : true; }

DesktopShortcutState PortalShortcutBinding::state() {
    if (olderRoad()) return older_->state();
    DesktopShortcutState state;
    state.bound = portal_->bound();
    state.holdToTalk = true;
    if (!state.bound) return state;
    state.keyDescription = portal_->shownTrigger().empty() ? proposedChord() : portal_->shownTrigger();
    state.rePasteKey = portal_->pasteLastTrigger().value_or("");
    // TRANSLATORS: {0} is the desktop's name ("GNOME", "KDE Plasma").
    state.asked = older_ ? text::fill(text::tx("{0} asks nothing"), {desktop_})
                         : text::fill(text::tx("added once in {0}'s window, not asked again"), {desktop_});
    return state;
}

std::optional<std::string> PortalShortcutBinding::write() {
    if (olderRoad()) return older_->write();
    using Clock = std::chrono::steady_clock;
    // A launch's bind still on its way is answered first; the desktop's window waits for the user.
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    if (!portal_->binding()) portal_->bind(GlobalShortcutsPortal::kProposedTrigger, [](bool, const std::string&) {});
    while (portal_->binding() && Clock::now() < deadline)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10000);
    if (portal_->bound()) {
        if (remember_) remember_();
        return std::nullopt;
    }
    // TRANSLATORS: {0} is the desktop's name ("GNOME").
    return text::fill(text::tx("{0} did not add the recording shortcut."), {desktop_});
}

std::string PortalShortcutBinding::instructions() const {
    if (olderRoad()) return older_->instructions();
    // TRANSLATORS: {0} is the desktop's name ("GNOME"), {1} the chord ("Ctrl+Alt+D").
    return text::fill(text::tx("{0} lists the shortcut in Settings, Apps, Orvel, where you can change {1} to another "
                               "chord. A single modifier key does not work there."),
                      {desktop_, proposedChord()});
}

std::string PortalShortcutBinding::desktopAsks() const {
    if (older_) return {};
    // TRANSLATORS: {0} is the desktop's name ("GNOME"), {1} the chord ("Ctrl+Alt+D").
    return text::fill(text::tx("{0} shows its \"Add Keyboard Shortcuts\" window once: press Add there. Then holding "
                               "{1} records until you let go, over any window; later launches ask nothing."),
                      {desktop_, proposedChord()});
}

}  // namespace orvel::dictation
