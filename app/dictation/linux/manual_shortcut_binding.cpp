#include "app/dictation/linux/manual_shortcut_binding.h"

#include "app/dictation/linux/sway_shortcut_binding.h"
#include "app/text/interface_text.h"

namespace orvel::dictation {

ManualShortcutBinding::ManualShortcutBinding(runtime::DesktopSession session, std::filesystem::path program,
                                             std::function<bool()> confirmed)
    : session_(std::move(session)), program_(std::move(program)), confirmed_(std::move(confirmed)) {}

std::string ManualShortcutBinding::desktopName() const {
    // The session names its desktop from the most specific name on ("ubuntu:GNOME"): a desktop people
    // know by its settings wins, else the first name.
    const auto& names = session_.desktopNames();
    for (const auto& name : names) {
        if (runtime::DesktopSession::sameDesktop(name, "GNOME")) return "GNOME";
        if (runtime::DesktopSession::sameDesktop(name, "KDE")) return "KDE Plasma";
    }
    return names.empty() ? text::tx("your desktop") : names.front();
}

DesktopShortcutState ManualShortcutBinding::state() {
    DesktopShortcutState state;
    state.bound = confirmed_ && confirmed_();
    // A key bound by hand runs one command: press to start, press again to stop.
    state.holdToTalk = false;
    if (state.bound) state.keyDescription = text::tx("the key you chose");
    return state;
}

std::optional<std::string> ManualShortcutBinding::write() {
    return text::tx("Orvel cannot bind a key on this desktop: bind the command yourself.");
}

std::string ManualShortcutBinding::instructions() const {
    const auto program = SwayShortcutBinding::quotedForExec(program_.string());
    const std::string command = (program ? *program : "OrvelShell") + " --dictation toggle";
    // TRANSLATORS: {0} is the desktop's name; the command follows on its own line.
    return text::fill(text::tx("In {0}'s keyboard settings, add a custom shortcut on a key of your choice that runs "
                               "this command (press once to start, again to stop):"),
                      {desktopName()}) +
           "\n\n" + command;
}

}  // namespace orvel::dictation
