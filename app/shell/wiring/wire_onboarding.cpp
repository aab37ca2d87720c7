#include "app/text/interface_text.h"
#include "app/shell/wiring/wire_onboarding.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/audio/linux/system_audio.h"
#include "app/delivery/linux/atspi_accessibility.h"
#include "app/delivery/linux/remote_desktop_portal_keyboard.h"
#include "app/delivery/linux/wayland_roads.h"
#include "app/delivery/linux/x11_window_system.h"
#include "app/dictation/linux/kwin_shortcut_binding.h"
#include "app/dictation/linux/gnome_custom_shortcut_binding.h"
#include "app/dictation/linux/manual_shortcut_binding.h"
#include "app/dictation/linux/portal_shortcut_binding.h"
#include "app/dictation/linux/sway_shortcut_binding.h"
#include "app/preferences/settings_keys.h"
#include "app/runtime/delivery_log.h"
#include "app/runtime/process_environment.h"
#include "app/runtime/xdg_paths.h"
#include "app/runtime/desktop_session.h"
#include "app/runtime/logger.h"
#include "app/screenreading/linux/portal_screenshot.h"
#include "app/engineclient/model_cache.h"
#include "app/text/unicode_text.h"

namespace orvel::shell {

using namespace orvel::onboarding;
using engineclient::ModelInventory;

namespace {

std::optional<std::string> variable(const std::map<std::string, std::string>& env, const char* name) {
    const auto it = env.find(name);
    if (it == env.end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// What the configured recogniser reads: the server's address for the server backend, else
// PocketSphinx's English model folder (`folder`, else where the package installs it).
bool recogniserPresent(const std::optional<std::filesystem::path>& folder) {
    return engineclient::LocalModelSubstitutes::speechRecogniserPresent(
        runtime::currentEnvironment(),
        folder ? *folder : engineclient::LocalModelSubstitutes::defaultRecogniserFolder());
}

// Polishing is optional here, so the guide needs the speech model alone, and only as the
// recogniser finds it: nothing a model hub holds counts.
ModelInventory::Status guideModelStatus(const std::optional<std::filesystem::path>& recogniserFolder) {
    const bool present = recogniserPresent(recogniserFolder);
    return ModelInventory::status({ModelInventory::speechModel()}, [present](const ModelInventory::Model& model) {
        return present ? model.expectedBytes : 0;
    });
}

std::string guideModelInstallHint() {
    const auto env = runtime::currentEnvironment();
    const auto backend = variable(env, "ORVEL_SPEECH_BACKEND");
    if (backend && text::toLower(text::trim(*backend)) == "server")
        return text::tx(
            "Orvel is set to use your transcription server, but no address names it. Start Orvel with "
            "ORVEL_SPEECH_SERVER_URL set to the server's address.");
    return text::tx(
        "Orvel hears you through PocketSphinx and its US English model, which is not installed on this computer. "
        "Install the Debian package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us), then check again.");
}

// KWin's settings file as this session's environment places it.
std::filesystem::path kwinSettingsFile(const std::map<std::string, std::string>& env) {
    if (const auto config = runtime::Paths::configHome(env)) return *config / "kwinrc";
    return dictation::KwinLegacyX11Keys::defaultSettingsFile();
}

using PortalKeyboard = std::function<std::shared_ptr<delivery::RemoteDesktopPortalKeyboard>()>;

// The run's one portal keyboard, made at its first use (no D-Bus until asked), keeping its consent
// in `dataFolder`; none outside a session with such a portal.
PortalKeyboard portalKeyboard(const std::filesystem::path& dataFolder) {
    auto held = std::make_shared<std::shared_ptr<delivery::RemoteDesktopPortalKeyboard>>();
    return [held, dataFolder] {
        if (!*held) *held = delivery::sessionPortalKeyboard(dataFolder, runtime::systemDeliveryLogWriter());
        return *held;
    };
}

// The remote desktop portal's consent: asking opens the session the dictations' keys then take (the
// desktop's dialog, where it asks). Granted while it is open, and at a later launch while the consent
// an earlier run kept stands (a file check, so Home reads it at every paint). Outside such a session
// (no portal) nothing is granted.
// `withoutADialog`: the desktop grants the keys at the first ones (KDE Plasma), so typing is allowed
// wherever its portal offers them and this run was not refused.
onboarding::TypingConsent portalTypingConsent(const std::string& desktop, PortalKeyboard keyboard,
                                              bool withoutADialog) {
    return onboarding::TypingConsent::asking(
        desktop,
        [keyboard, withoutADialog] {
            const auto portal = keyboard();
            return portal && (portal->consentGiven() || (withoutADialog && portal->available()));
        },
        [keyboard, desktop]() -> std::optional<std::string> {
            // A dialog waits for the user: the wait is theirs, bounded only against a portal that never answers.
            if (const auto portal = keyboard(); portal && portal->startSessionNow(std::chrono::minutes(2)))
                return std::nullopt;
            // TRANSLATORS: {0} is the desktop's name ("GNOME", "KDE Plasma").
            return text::fill(text::tx("{0} did not allow Orvel to type into its windows."), {desktop});
        });
}

// The Screenshot portal asked once, from the guide: the picture it gives is only the answer, deleted
// unread. A dialog (GNOME's) waits for the user: bounded only against a portal that never answers.
bool portalScreenshotAllowed() {
    static const runtime::Logger logger(runtime::kSharedSubsystem, "Onboarding");
    auto picture = screenreading::PortalScreenshot().take(std::chrono::minutes(2), true);
    if (picture) {
        logger.notice("screenshot portal allowed");
        return true;
    }
    logger.notice("screenshot portal not allowed: " + picture.error().message);
    return false;
}

}  // namespace

WaylandSetup::GnomeProbe WaylandSetup::GnomeProbe::live(
    std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal) {
    return {runtime::portal::sessionShortcutsOffer, dictation::gsettingsGnomeKeybindings, std::move(shortcutsPortal)};
}

std::optional<WaylandSetup> WaylandSetup::forSession(
    const std::map<std::string, std::string>& env, const std::filesystem::path& program,
    const std::filesystem::path& dataFolder, runtime::SettingsStore& defaults,
    std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal) {
    return forSession(env, program, dataFolder, defaults, GnomeProbe::live(std::move(shortcutsPortal)));
}

std::optional<WaylandSetup> WaylandSetup::forSession(const std::map<std::string, std::string>& env,
                                                     const std::filesystem::path& program,
                                                     const std::filesystem::path& dataFolder,
                                                     runtime::SettingsStore& defaults, const GnomeProbe& gnome) {
    // The steps of the roads delivery has: none without a Wayland display it can reach.
    const runtime::DesktopSession session(env);
    if (!session.wayland()) return std::nullopt;
    WaylandSetup setup;
    if (session.sway()) {
        setup.shortcut =
            std::make_shared<dictation::SwayShortcutBinding>(program, dictation::SwayShortcutBinding::systemRunner());
    } else if (session.kde()) {
        // KWin hands XWayland the recording key itself once its Legacy X11 App Support allows it: the
        // road where its portal binds nothing (Plasma 5.27); Plasma 6 binds the chord at the launch.
        auto legacy = std::make_shared<dictation::KwinShortcutBinding>(
            dictation::KwinLegacyX11Keys(kwinSettingsFile(env), {},
                                         dictation::KwinLegacyX11Keys::unsetDefault(session)),
            defaults);
        if (gnome.shortcutsPortal)
            setup.shortcut = std::make_shared<dictation::PortalShortcutBinding>("KDE Plasma", gnome.shortcutsPortal,
                                                                                nullptr, legacy);
        else
            setup.shortcut = legacy;
    } else if (session.gnome() && gnome.shortcutsPortal) {
        // The desktop's shortcuts portal binds a chord whose press and release both arrive (GNOME 48),
        // once the user added it in the desktop's window from the guide.
        setup.shortcut = std::make_shared<dictation::PortalShortcutBinding>(
            "GNOME", gnome.shortcutsPortal,
            [&defaults] { defaults.set(preferences::SettingsKeys::kHasBoundRecordingChordInTheDesktop.name, true); });
    } else if (session.gnome() && dictation::gnomeCustomShortcutApplies(session, gnome.shortcutsOffer())) {
        // GNOME before 48 has no shortcuts portal: the guide writes a custom shortcut, with consent.
        setup.shortcut = std::make_shared<dictation::GnomeCustomShortcutBinding>(gnome.keybindings(), program.string());
    } else {
        // Elsewhere the user binds the command in the desktop's own keyboard settings.
        setup.shortcut = std::make_shared<dictation::ManualShortcutBinding>(session, program, [&defaults] {
            return preferences::SettingsKeys::kHasBoundRecordingShortcutByHand.read(defaults);
        });
        setup.shortcutReadsBack = false;
    }
    setup.desktop = setup.shortcut->desktopName();
    setup.screenshot = onboarding::ScreenshotConsent::asking(setup.desktop, &portalScreenshotAllowed);
    setup.screenshotAllowed = [&defaults] {
        return preferences::SettingsKeys::kScreenshotPortalConsentGranted.read(defaults);
    };
    // KDE Plasma and GNOME ask before an application types keys into their native windows.
    const bool gnomeDesktop = session.gnome();
    if (gnomeDesktop || session.kde()) {
        auto keyboard = portalKeyboard(dataFolder);
        setup.typing = portalTypingConsent(gnomeDesktop ? "GNOME" : "KDE Plasma", keyboard, !gnomeDesktop);
        // At launch: GNOME asks again for a consent kept; KDE Plasma opens its session once the user
        // is past the guide's typing step (or allowed typing before), so the first dictation's keys
        // meet a keyboard the desktop has long made.
        setup.reopenTyping = [keyboard, gnomeDesktop, &defaults] {
            const auto portal = keyboard();
            if (!portal) return;
            if (gnomeDesktop) return portal->reopenKeptConsent();
            if (preferences::SettingsKeys::kHasCompletedOnboarding.read(defaults) || portal->consentGiven())
                portal->openAtLaunch();
        };
    }
    return setup;
}

mainwindow::WaylandRoads WaylandSetup::roads(onboarding::PermissionEnvironment& permissions) const {
    mainwindow::WaylandRoads roads;
    roads.desktopName = desktop;
    const bool accessibility = permissions.accessibilityTrusted();
    // Accessibility types into GTK, Qt and LibreOffice windows; where the desktop asks, only its
    // typing permission reaches the others (Chromium, terminals).
    roads.typesThroughAccessibility = accessibility;
    roads.typing = typing ? typing->granted && typing->granted() : accessibility;
    roads.typingAsksTheDesktop = typing.has_value();
    if (shortcut) roads.recordingKey = shortcut->state();
    // The window's text comes through accessibility, or from the desktop's screenshot where the user
    // allowed it, with the user's consent to read the screen.
    roads.screenReading =
        (accessibility || (screenshotAllowed && screenshotAllowed())) && permissions.screenRecordingGranted();
    return roads;
}

std::optional<mainwindow::WaylandRoads> OnboardingWiring::waylandRoads() const {
    if (!wayland || !permissions) return std::nullopt;
    return wayland->roads(*permissions);
}

OnboardingWiring OnboardingWiring::make(runtime::SettingsStore& defaults, runtime::Executor& main,
                                        const std::filesystem::path& dataFolder,
                                        std::shared_ptr<PermissionEnvironment> permissions,
                                        std::shared_ptr<dictation::DictationController> controller,
                                        updates::UpdateChecking* checker, std::function<void()> quitApp,
                                        std::optional<std::filesystem::path> recogniserFolder,
                                        std::shared_ptr<dictation::GlobalShortcutsPortal> shortcutsPortal) {
    OnboardingWiring wiring;
    wiring.permissions = permissions;
    OnboardingFlow::Dependencies d;
    d.defaults = &defaults;
    d.main = &main;
    PermissionEnvironment* env = permissions.get();
    d.microphoneStatusCheck = [env] { return env->microphoneStatus(); };
    d.requestMicrophone = [env] { env->requestMicrophone(); };
    d.accessibilityCheck = [env] { return env->accessibilityTrusted(); };
    d.requestAccessibility = [env] { env->requestAccessibility(); };
    d.screenRecordingCheck = [env] { return env->screenRecordingGranted(); };
    d.requestScreenRecording = [env] { env->requestScreenRecording(); };
    d.openMicrophoneSettings = [env] { env->openMicrophoneSettings(); };
    d.openAccessibilitySettings = [env] { env->openAccessibilitySettings(); };
    d.openScreenRecordingSettings = [env] { env->openScreenRecordingSettings(); };
    d.screenRecordingGrantedAtLaunch = env->screenRecordingGrantedAtLaunch();
    if (controller) {
        std::weak_ptr<dictation::DictationController> weak = controller;
        using Kind = dictation::DictationController::Stage::Kind;
        d.firstUtteranceCheck = [weak] {
            auto c = weak.lock();
            return c && !c->lastText().empty();
        };
        d.currentUtteranceText = [weak] {
            auto c = weak.lock();
            if (!c || c->lastText().empty()) return std::string();
            return std::to_string(c->dictationSerial()) + "\x1F" + c->lastText();
        };
        d.startGuideRecording = [weak] {
            if (auto c = weak.lock()) c->beginRecording(dictation::RecordingDestination::cursor);
        };
        d.stopGuideRecording = [weak] {
            if (auto c = weak.lock()) c->confirm();
        };
        d.recordingNow = [weak] {
            auto c = weak.lock();
            return c && c->stage().kind == Kind::listening;
        };
        d.recordingLevel = [weak] {
            auto c = weak.lock();
            return c ? c->level() : 0.0;
        };
        d.dictationBusy = [weak] {
            auto c = weak.lock();
            return c && (c->stage().kind == Kind::transcribing || c->stage().kind == Kind::polishing);
        };
        d.passwordFieldDictations = [weak] {
            auto c = weak.lock();
            return c ? c->passwordFieldDictations() : 0;
        };
        d.lastTextLanded = [weak] {
            auto c = weak.lock();
            return c && c->lastTextLanded();
        };
        d.firstUtteranceFailureObservation = [weak]() -> std::optional<std::string> {
            auto c = weak.lock();
            if (c && c->stage().kind == Kind::problem) return c->stage().message;
            return std::nullopt;
        };
    }
    d.modelStatusCheck = [recogniserFolder] { return guideModelStatus(recogniserFolder); };
    d.modelInstallHint = &guideModelInstallHint;
    d.skipsPolishModelDownloadCheck = [] { return true; };
    d.quitApp = std::move(quitApp);
    std::error_code noLink;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", noLink);
    wiring.wayland = WaylandSetup::forSession(runtime::currentEnvironment(), noLink ? "OrvelShell" : program,
                                              dataFolder, defaults, std::move(shortcutsPortal));
    if (wiring.wayland) {
        d.desktopShortcut = wiring.wayland->shortcut;
        d.shortcutReadsBack = wiring.wayland->shortcutReadsBack;
        d.typing = wiring.wayland->typing;
        // Once the event loop runs: the desktop's answer arrives through it.
        if (wiring.wayland->reopenTyping) main.post(wiring.wayland->reopenTyping);
        d.screenshot = wiring.wayland->screenshot;
        // A binding an older guide gave, which some layouts never fire: said once, with its new lines.
        if (const auto shortcut = wiring.wayland->shortcut) {
            main.post([shortcut, weakController = std::weak_ptr(controller), &defaults] {
                using preferences::SettingsKeys;
                if (SettingsKeys::kToldRecordingBindingBySymbol.read(defaults) ||
                    !SettingsKeys::kHasCompletedOnboarding.read(defaults))
                    return;
                const auto controller = weakController.lock();
                const auto notice = controller ? shortcut->outdatedNotice(shortcut->state()) : std::nullopt;
                if (!notice) return;
                defaults.set(SettingsKeys::kToldRecordingBindingBySymbol.name, true);
                controller->announceWhenFree(*notice);
            });
        }
    }
    wiring.flow = OnboardingFlow::make(std::move(d));
    wiring.flow->updateChecker = checker;

    return wiring;
}

onboarding::SystemPermissionEnvironment::DesktopAccess OnboardingWiring::systemDesktopAccess(
    const delivery::SystemDesktop& desktop, const audio::SystemAudio& audio,
    std::function<void(const std::string&)> tell) {
    onboarding::SystemPermissionEnvironment::DesktopAccess access;
    access.tell = std::move(tell);
    access.hasInputSource = audio.hasMicrophone();
    access.accessibilityEnabled = [windows = desktop.windows, accessibility = desktop.accessibility] {
        return windows && windows->hasXTest() && accessibility->toolkitAccessibilityEnabled().value_or(false);
    };
    access.enableAccessibility = [accessibility = desktop.accessibility] {
        return accessibility->enableToolkitAccessibility();
    };
    return access;
}

}  // namespace orvel::shell
