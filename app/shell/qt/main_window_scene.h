// The main window as the application builds it: the window view with the Home page over the system
// sources (the history store, the local-compute ledger, the dictionary store, the installed
// spelling dictionaries, an engine probe of its own that never starts an engine, and the desktop's
// microphone, accessibility and screen-reading state) and the settings sheet.
#pragma once

#include <memory>

#include "app/homecards/feedback_service_client.h"
#include "app/homecards/history_words_facts_source.h"
#include "app/homecards/home_card_deck.h"
#include "app/mainwindow/background_worker.h"
#include "app/mainwindow/qt/home_page_view.h"
#include "app/mainwindow/qt/main_window_view.h"
#include "app/mainwindow/update_check_link.h"
#include "app/runtime/executor.h"
#include "app/shell/shell_app_delegate.h"
#include "app/shell/wiring/wire_onboarding.h"

namespace orvel::lexicon {
class HunspellLexiconServices;
}

namespace orvel::settings {
class PersonalizationTab;
struct SettingsTabContext;
struct SettingsTabMakers;
}  // namespace orvel::settings

namespace orvel::shell {

class MainWindowScene {
public:
    MainWindowScene(std::shared_ptr<ShellAppDelegate> delegate, std::shared_ptr<runtime::Executor> main);
    ~MainWindowScene();

    mainwindow::MainWindowView& window() { return *window_; }
    // The desktop's microphone, accessibility and screen-reading state and settings.
    const std::shared_ptr<onboarding::PermissionEnvironment>& permissions() const { return onboarding_.permissions; }
    // Shows the guide's window while setup is not complete.
    void presentOnboardingIfNeeded();

private:
    QWidget* makePage(mainwindow::ShellSidebarItem item, mainwindow::MainWindowView& view);
    // The settings sheet and its tabs (settings_scene.cpp).
    QWidget* makeSettings(mainwindow::MainWindowView& view);
    settings::SettingsTabMakers settingsTabs(mainwindow::MainWindowView& view);
    std::shared_ptr<settings::PersonalizationTab> personalizationTab();
    QWidget* makeHistory();
    mainwindow::HomeCardsHooks homeCardsHooks();

    std::shared_ptr<ShellAppDelegate> delegate_;
    std::shared_ptr<runtime::Executor> main_;
    // Declared before the window so the window (and the Home model's jobs) go first.
    mainwindow::BackgroundWorker loadWorker_{10};
    mainwindow::BackgroundWorker probeWorker_;
    mainwindow::BackgroundWorker historyWorker_;
    // The Personalization tab's history reads, at utility priority.
    mainwindow::BackgroundWorker suggestionWorker_{10};
    std::shared_ptr<lexicon::HunspellLexiconServices> lexicon_;
    OnboardingWiring onboarding_;
    QWidget* onboardingWindow_ = nullptr;
    // The application makes one scene, so this is the launch's one chance of the microphone window,
    // decided at the window's first appearance.
    mainwindow::MicrophoneLaunchGate microphoneGate_;
    bool appeared_ = false;
    // The Home cards: one deck and one sender for the window's lifetime; declared before the window,
    // whose views observe the deck.
    mainwindow::BackgroundWorker cardFactsWorker_;
    mainwindow::BackgroundWorker cardDiagnosticsWorker_;
    std::unique_ptr<homecards::HomeCardDeck> cardDeck_;
    std::shared_ptr<homecards::HomeCardSender> cardSender_;
    std::unique_ptr<homecards::HistoryWordsFactsSource> cardFacts_;
    std::function<void()> handChanged_;
    std::unique_ptr<mainwindow::MainWindowView> window_;
};

}  // namespace orvel::shell
