// The recording key on GNOME 43-47 (no GlobalShortcuts portal there): a custom keyboard shortcut in
// the desktop's own settings (org.gnome.settings-daemon.plugins.media-keys custom-keybindings), which
// the settings daemon runs on the key. GNOME runs the command on the press only: toggle, never hold.
// A second one beside it runs the re-paste command, the stand-in for the double tap no native
// window passes on.
// The settings are read and written through GnomeKeybindingSettings (GSettings live, a map in tests).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dictation/desktop_shortcut_binding.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/linux/desktop_portal.h"

namespace orvel::dictation {

// The desktop's keyboard-shortcut settings, as GSettings holds them.
class GnomeKeybindingSettings {
public:
    struct CustomShortcut {
        std::string name;
        std::string command;
        std::string binding;  // "<Super><Alt>d"
        bool empty() const { return name.empty() && command.empty() && binding.empty(); }
    };
    virtual ~GnomeKeybindingSettings() = default;
    // Whether this desktop has the custom shortcuts' settings (the settings daemon's schemas).
    virtual bool available() = 0;
    // The custom shortcuts' settings paths, in the desktop's list.
    virtual std::vector<std::string> customPaths() = 0;
    virtual CustomShortcut customShortcut(const std::string& path) = 0;
    // Writes the shortcut at `path`, then the list: false when the desktop refused either.
    virtual bool writeCustomShortcut(const std::string& path, const CustomShortcut& shortcut,
                                     const std::vector<std::string>& paths) = 0;
    // Every key the desktop already binds (window manager, Shell, media keys), as GSettings spells them.
    virtual std::vector<std::string> takenKeys() = 0;
};

class GnomeCustomShortcutBinding final : public DesktopShortcutBinding {
public:
    // `program`: the installed OrvelShell the shortcut runs.
    GnomeCustomShortcutBinding(std::shared_ptr<GnomeKeybindingSettings> settings, std::string program);

    std::string desktopName() const override { return "GNOME"; }
    bool canWrite() const override;
    DesktopShortcutState state() override;
    std::optional<std::string> write() override;
    std::string instructions() const override;

    static constexpr const char* kToggle = "toggle";
    static constexpr const char* kPasteLast = "paste-last";
    // The command a shortcut runs: the program quoted as the settings daemon splits it (a shell's
    // rules), with the dictation command `word`.
    std::string command(const std::string& word = kToggle) const;
    // "<Super><Alt>d" as the desktop names it to the user: "Super+Alt+D".
    static std::string keyDescription(const std::string& binding);
    // The keys offered, in order; the first the desktop does not already bind is written.
    static const std::vector<std::string>& candidateKeys();
    // The same for the re-paste key.
    static const std::vector<std::string>& pasteLastCandidateKeys();
    static constexpr const char* kPathPrefix = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

private:
    std::optional<std::string> boundPath(const std::string& word);
    // The key of the shortcut this program runs with `word`, as the desktop names it; none unbound.
    std::optional<std::string> boundKey(const std::string& word);
    // Writes the shortcut running `word`, on the first of `candidates` not bound yet: an error text
    // (`noKeyFree` when every candidate is bound), or none once written or already there.
    std::optional<std::string> writeOne(const std::string& word, const std::string& name,
                                        const std::vector<std::string>& candidates,
                                        const std::optional<std::string>& noKeyFree);

    std::shared_ptr<GnomeKeybindingSettings> settings_;
    std::string program_;
};

// The settings through GSettings (dconf), on this desktop.
std::shared_ptr<GnomeKeybindingSettings> gsettingsGnomeKeybindings();

// Whether this session is GNOME on Wayland, where this binding is the recording key's road (on X11
// the key watch hears the key), with no shortcuts portal of GNOME's own (GNOME 48 has one: its portal
// offers GlobalShortcuts with the host registry; `offer` is the portal's, `sessionShortcutsOffer()`).
bool gnomeCustomShortcutApplies(const runtime::DesktopSession& session, const runtime::portal::ShortcutsOffer& offer);

}  // namespace orvel::dictation
