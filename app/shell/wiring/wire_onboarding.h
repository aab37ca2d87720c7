// The setup guide as the application runs it: one flow over the desktop's permissions, the
// dictation controller's closures and the speech model, which comes from the system's packages (its
// step checks for it and names the package; nothing is downloaded).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>

#include "app/audio/linux/system_audio.h"
#include "app/delivery/linux/system_desktop.h"
#include "app/dictation/desktop_shortcut_binding.h"
#include "app/dictation/linux/global_shortcuts_portal.h"
#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/dictation/dictation_controller.h"
#include "app/mainwindow/home_reminder.h"
#include "app/onboarding/onboarding_flow.h"
#include "app/onboarding/permission_environment.h"
#include "app/runtime/executor.h"
#include "app/runtime/linux/desktop_portal.h"
#include "app/runtime/settings_store.h"
#include "app/updates/update_check_policy.h"

namespace orvel::shell {

// What a Wayland session needs beyond an X11 one: the recording key its desktop binds, the
// desktop's typing permission where it asks one, and its Screenshot portal for the screen text of
// windows without accessible text. Chosen from the session's environment.
struct WaylandSetup {
    std::string desktop;
    std::shared_ptr<dictation::DesktopShortcutBinding> shortcut;
    bool shortcutReadsBack = true;
    std::optional<onboarding::TypingConsent> typing;
    // At launch: asks the desktop again for the typing an earlier run was allowed, where the keys
    // never ask themselves (GNOME). Unset where the desktop asks nothing.
    std::function<void()> reopenTyping;
    std::optional<onboarding::ScreenshotConsent> screenshot;
    // Whether the user allowed the desktop's screenshot (the setting the guide keeps).
    std::function<bool()> screenshotAllowed;

    // None on an X11 session. `program` is the executable the binding runs; `dataFolder` the folder
    // the desktop's typing consent is kept in (the one delivery's portal keyboard keeps it in).
    static std::optional<WaylandSetup> forSession(
        const std::map<std::string, std::string>& environment, const std::filesystem::path& program,
        const std::filesystem::path& dataFolder, runtime::SettingsStore& defaults,
        std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal = nullptr);
    // What the choice asks of the desktop: what its portal offers the recording key's roads, its
    // keyboard-shortcut settings, and the desktop's shortcuts session where its portal offers
    // GlobalShortcuts (none elsewhere: the road follows the offer).
    struct GnomeProbe {
        std::function<runtime::portal::ShortcutsOffer()> shortcutsOffer;
        std::function<std::shared_ptr<dictation::GnomeKeybindingSettings>()> keybindings;
        std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal = nullptr;
        static GnomeProbe live(std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal);
    };
    static std::optional<WaylandSetup> forSession(const std::map<std::string, std::string>& environment,
                                                  const std::filesystem::path& program,
                                                  const std::filesystem::path& dataFolder,
                                                  runtime::SettingsStore& defaults, const GnomeProbe& gnome);
    // What reaches the native windows now, over the permissions as the guide reads them.
    mainwindow::WaylandRoads roads(onboarding::PermissionEnvironment& permissions) const;
};

struct OnboardingWiring {
    std::shared_ptr<onboarding::PermissionEnvironment> permissions;
    std::shared_ptr<onboarding::OnboardingFlow> flow;
    // Set on a Wayland session only.
    std::optional<WaylandSetup> wayland;
    // What Home and Settings show of the Wayland roads; none on X11.
    std::optional<mainwindow::WaylandRoads> waylandRoads() const;

    // `dataFolder`: the folder this process works in, as the root found it.
    static OnboardingWiring make(runtime::SettingsStore& defaults, runtime::Executor& main,
                                 const std::filesystem::path& dataFolder,
                                 std::shared_ptr<onboarding::PermissionEnvironment> permissions,
                                 std::shared_ptr<dictation::DictationController> controller,
                                 updates::UpdateChecking* checker, std::function<void()> quitApp,
                                 std::optional<std::filesystem::path> recogniserFolder = std::nullopt,
                                 std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal = nullptr);
    // The guide's reach into this session: the sound server's microphones, AT-SPI and XTest; what
    // the desktop could not do goes to `tell`.
    static onboarding::SystemPermissionEnvironment::DesktopAccess systemDesktopAccess(
        const delivery::SystemDesktop& desktop, const audio::SystemAudio& audio,
        std::function<void(const std::string&)> tell);
};

}  // namespace orvel::shell
