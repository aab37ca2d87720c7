// The settings sheet as the application builds it: one maker per tab over the application's stores and
// services. A group whose tab is not made here shows an empty page.
#include <filesystem>

#include "app/audio/linux/system_audio.h"
#include "app/dictation/linux/global_shortcuts_portal.h"
#include "app/dictation/linux/kwin_shortcut_binding.h"
#include "app/dictation/linux/portal_shortcut_binding.h"
#include "app/learning/learned_term_harvest.h"
#include "app/mainwindow/qt/home_page_view.h"
#include "app/settings/tabs/third_party_notices.h"
#include "app/settings/qt/audio_tab_view.h"
#include "app/settings/tabs/personalization_tab.h"
#include "app/settings/qt/personalization_tab_view.h"
#include "app/settings/qt/settings_blocks.h"
#include "app/settings/qt/shortcuts_tab_view.h"
#include "app/settings/qt/settings_window_view.h"
#include "app/runtime/settings_store.h"
#include "app/launch/app_relaunch.h"
#include "app/shell/qt/main_window_scene.h"
#include "app/shell/qt/settings_text_general_tabs.h"

namespace orvel::shell {

using namespace orvel::mainwindow;
using settings::SettingsTabContext;

// The close and show-learned hooks hold the window view by reference, so the sheet must not
// outlive it. The sheet is returned without a parent, which leaves its ownership to the caller.
QWidget* MainWindowScene::makeSettings(MainWindowView& view) {
    settings::SettingsViewPieces pieces;
    pieces.onClose = [&view] { view.modals().dismiss(); };
    pieces.onShowLearned = [&view] {
        view.modals().dismiss();
        // Recorded before the selection changes, so that a Home page appearing because of that
        // change already finds the request.
        view.requestScrollToLearned();
        view.navigation().setSelection(ShellSidebarItem::home);
        // Home already shown takes the request now; a Home shown afresh takes it as it appears.
        if (auto* home = dynamic_cast<HomePageView*>(view.page(ShellSidebarItem::home))) home->scrollIfAsked();
    };
    pieces.noticesURL = settings::ThirdPartyNotices::url();
    pieces.tabs = settingsTabs(view);
    pieces.defaults = &delegate_->defaults();
    return new settings::SettingsView(std::move(pieces));
}

// Nothing is built here: a tab's widget is made when its maker is called. Makers that capture this
// read the scene's members at that moment, so the scene has to outlive them.
settings::SettingsTabMakers MainWindowScene::settingsTabs(MainWindowView&) {
    settings::SettingsTabMakers tabs;
    tabs.personalization = [this](const SettingsTabContext& context) -> QWidget* {
        return new settings::PersonalizationTabView(personalizationTab(), context.onShowLearned);
    };
    tabs.text = makeSettingsTextTab(delegate_, main_);
    tabs.general = makeSettingsGeneralTab(delegate_, main_, [this] {
        // The flow is rewound first, because the call after it shows the guide only while setup is
        // incomplete.
        onboarding_.flow->resetToStart();
        presentOnboardingIfNeeded();
    });
    tabs.shortcuts = [this](const SettingsTabContext&) -> QWidget* {
        // The main window's accessibility status; the row's button switches the session's
        // accessibility on.
        settings::ShortcutsTabModel::Dependencies d;
        d.defaults = &delegate_->defaults();
        // Shares ownership of the permission environment; without one, accessibility reads as not
        // granted.
        d.accessibilityTrusted = [permissions = onboarding_.permissions] {
            return permissions && permissions->accessibilityTrusted();
        };
        d.openAccessibilitySettings = [permissions = onboarding_.permissions] {
            if (permissions) permissions->openAccessibilitySettings();
        };
        // Worked out anew on each call, so a chord the portal binds later is picked up. Without a
        // Wayland shortcut there is no desktop key to describe.
        d.desktopKey = [this]() -> std::optional<settings::ShortcutsTabModel::Dependencies::DesktopKey> {
            using DesktopKey = settings::ShortcutsTabModel::Dependencies::DesktopKey;
            const auto& wayland = onboarding_.wayland;
            if (!wayland || !wayland->shortcut) return std::nullopt;
            // The chord the desktop's shortcuts portal bound is the key over its native windows;
            // the older road (KWin's Legacy X11 App Support) stays the way to a lone modifier.
            if (const auto& portal = delegate_->shortcutsPortal(); portal && portal->boundTrigger()) {
                // Starts from a copy of the binding's own state and overrides what the portal
                // decides. With a bound trigger described as "Ctrl+Alt+D", the row shows that text
                // as a bound hold-to-talk key, whatever the binding itself reported.
                auto state = wayland->shortcut->state();
                state.bound = state.holdToTalk = true;
                state.keyDescription = *portal->boundTrigger();
                state.rePasteKey = portal->pasteLastTrigger().value_or("");
                DesktopKey key{wayland->desktop, state};
                key.chordOnly = true;
                // A portal binding wraps the older one, so it is unwrapped before the type test.
                // The flag is true for a KWin binding, wrapped or direct, and false when the
                // portal binding has nothing older, since a dynamic_cast of null gives null.
                auto* road = wayland->shortcut.get();
                if (const auto* chord = dynamic_cast<dictation::PortalShortcutBinding*>(road))
                    road = chord->older().get();
                key.legacyX11Keys = dynamic_cast<dictation::KwinShortcutBinding*>(road) != nullptr;
                return key;
            }
            // With no chord bound by the portal, the binding's own state is passed on unchanged.
            return DesktopKey{wayland->desktop, wayland->shortcut->state()};
        };
        return new settings::ShortcutsTabView(std::make_unique<settings::ShortcutsTabModel>(std::move(d)), *main_);
    };
    tabs.audio = [this](const SettingsTabContext&) -> QWidget* {
        const audio::SystemAudio& systemAudio = delegate_->audio();
        const auto devices = systemAudio.manager;
        // The fields are filled by position, so their order must match the declaration of
        // Dependencies. The sound player is passed as a bare pointer and must be kept alive
        // elsewhere, while the model and the view are given the same device manager.
        settings::AudioTabModel::Dependencies d{&delegate_->defaults(), devices, systemAudio.outputMute,
                                                systemAudio.soundPlayer.get(), delegate_->historyWriter()};
        return new settings::AudioTabView(std::make_unique<settings::AudioTabModel>(std::move(d)), devices);
    };
    return tabs;
}

// Each call builds a new tab over the same stores. The stores and the executor are passed as plain
// pointers, so the tab must not be used after the delegate or the scene that holds them is gone.
std::shared_ptr<settings::PersonalizationTab> MainWindowScene::personalizationTab() {
    using settings::PersonalizationTab;
    PersonalizationTab::Dependencies d;
    d.defaults = &delegate_->defaults();
    d.switchDefaults = &delegate_->sharedSuite();
    d.preferredLanguages = preferences::SystemPreferredLanguages::current();
    d.launchedWith = preferences::InterfaceLanguageChoice::launchedWith();
    d.main = main_.get();
    // Reaches the worker through the scene, so this hook must not be called once the scene is
    // destroyed.
    d.runInBackground = [this](PersonalizationTab::Work work) { suggestionWorker_.post(std::move(work)); };
    // A reader of its own, opened read-only for the query and closed again.
    d.readHistoryTexts = [history = delegate_->stores().history]() -> std::optional<std::vector<settings::DatedText>> {
        const auto samples = history->usageSamples();
        // A failed read gives nullopt, while a history with no samples gives an empty list, so
        // callers can tell the two apart.
        if (!samples) return std::nullopt;
        std::vector<settings::DatedText> texts;
        texts.reserve(samples.value().size());
        for (const auto& sample : samples.value()) texts.push_back({sample.timestamp, sample.landedText});
        return texts;
    };
    d.relaunch = [delegate = delegate_] {
        std::error_code ec;
        // On Linux this link names the binary that is running. If it cannot be read, the hook
        // returns false before any quit is requested.
        const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return false;
        // The argument list holds just the program's path, so options given to this launch are not
        // repeated. The quit goes through the coordinator, and the captured delegate stays alive
        // for it.
        return launch::AppRelaunch::now(executable, {executable.string()},
                                        [delegate] { delegate->quitCoordinator()->requestQuit(); });
    };
    // Read once as the tab is built; the hook below writes later changes to the same store.
    d.learningNotifications = learning::LearningNotificationsPreference::enabled(delegate_->defaults());
    d.storeLearningNotifications = [defaults = &delegate_->defaults()](bool on) {
        defaults->set(learning::LearningNotificationsPreference::kKey, on);
    };
    return PersonalizationTab::make(std::move(d));
}

}  // namespace orvel::shell
