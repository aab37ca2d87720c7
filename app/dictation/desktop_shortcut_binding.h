// The recording key where the desktop, not the X11 key watch, hears it (a native Wayland window in
// front): a binding the desktop keeps that runs "OrvelShell --dictation ...".
#pragma once

#include <optional>
#include <string>

namespace orvel::dictation {

struct DesktopShortcutState {
    bool bound = false;          // the desktop runs the command on the key
    bool holdToTalk = false;     // press and release both reach the application
    std::string keyDescription;  // the key as the desktop names it ("Super+Alt+D")
    // Where the desktop asks the user about the key, for texts ("GNOME asked once…"); empty where
    // nothing is said.
    std::string asked;
    // The binding goes by the symbol the key types (sway's without --to-code), which a layout
    // without that letter never gives: the key does nothing under Russian or Greek.
    bool bySymbol = false;
    // The re-paste key the desktop binds beside it ("Super+Alt+V"); empty where it binds none.
    std::string pasteLastKey{};
};

class DesktopShortcutBinding {
public:
    virtual ~DesktopShortcutBinding() = default;
    // The desktop this binds on, for texts ("GNOME", "sway", "KDE Plasma").
    virtual std::string desktopName() const = 0;
    // Whether this road writes the binding itself (after the user agreed) or only shows how.
    virtual bool canWrite() const = 0;
    virtual DesktopShortcutState state() = 0;
    // Writes the binding (called only after the user agreed): an error text, or none on success.
    virtual std::optional<std::string> write() = 0;
    // What the user does where the road cannot write the binding (lines to add, steps to take).
    virtual std::string instructions() const = 0;
    // What the desktop asks when the binding is written (its own window, what to press there); empty
    // where it asks nothing.
    virtual std::string desktopAsks() const { return {}; }
    // What tells the user that a binding read back works only under some layouts, with what replaces
    // it; none where the binding is sound.
    virtual std::optional<std::string> outdatedNotice(const DesktopShortcutState&) const { return std::nullopt; }
};

}  // namespace orvel::dictation
