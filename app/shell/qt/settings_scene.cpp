// The settings sheet as the application builds it: one maker per tab over the live stores and
// services. A group whose tab is not made here shows an empty page.
#include <QCheckBox>
#include <QDesktopServices>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <filesystem>

#include "app/dictionary/screen_context_environment.h"
#include "app/history/sqlite_history_store.h"
#include "app/learning/corrections/learned_term_harvest.h"
#include "app/mainwindow/qt/home_page_view.h"
#include "app/mainwindow/third_party_notices.h"
#include "app/settings/personalization_tab.h"
#include "app/settings/qt/personalization_tab_view.h"
#include "app/settings/qt/settings_blocks.h"
#include "app/settings/qt/settings_window_view.h"
#include "app/shared/settings_store.h"
#include "app/shell/app_relaunch.h"
#include "app/shell/qt/main_window_scene.h"

namespace orvel {

using namespace orvel::mainwindow;
using settings::SettingsTabContext;

QWidget* MainWindowScene::makeSettings(MainWindowView& view) {
    settings::SettingsViewPieces pieces;
    pieces.onClose = [&view] { view.modals().dismiss(); };
    pieces.onShowLearned = [&view] {
        view.modals().dismiss();
        view.requestScrollToLearned();
        view.navigation().setSelection(ShellSidebarItem::home);
        // Home already shown takes the request now; a Home shown afresh takes it as it appears.
        if (auto* home = dynamic_cast<HomePageView*>(view.page(ShellSidebarItem::home))) home->scrollIfAsked();
    };
    pieces.noticesURL = ThirdPartyNotices::url();
    pieces.tabs = settingsTabs(view);
    return new settings::SettingsView(std::move(pieces));
}

settings::SettingsTabMakers MainWindowScene::settingsTabs(MainWindowView& view) {
    settings::SettingsTabMakers tabs;
    tabs.personalization = [this](const SettingsTabContext& context) -> QWidget* {
        return new settings::PersonalizationTabView(personalizationTab(), context.onShowLearned);
    };
    tabs.general = [this, &view](const SettingsTabContext& context) { return makeInterimGeneralTab(view, context); };
    return tabs;
}

std::shared_ptr<settings::PersonalizationTab> MainWindowScene::personalizationTab() {
    using settings::PersonalizationTab;
    PersonalizationTab::Dependencies d;
    d.defaults = &Settings::standard();
    d.switchDefaults = &Settings::shared();
    d.preferredLanguages = settings::SystemPreferredLanguages::current();
    d.launchedWith = settings::ShellLanguagePreferences::launchedWith();
    d.locale = QLocale().name().toStdString();
    d.main = main_.get();
    d.runInBackground = [this](PersonalizationTab::Work work) { suggestionWorker_.post(std::move(work)); };
    // A reader of its own, opened read-only for the query and closed again.
    d.readHistoryTexts = []() -> std::optional<std::vector<settings::DatedText>> {
        const auto samples = history::SQLiteHistoryStore().usageSamples();
        if (!samples) return std::nullopt;
        std::vector<settings::DatedText> texts;
        texts.reserve(samples.value().size());
        for (const auto& sample : samples.value()) texts.push_back({sample.timestamp, sample.landedText});
        return texts;
    };
    d.relaunch = [delegate = delegate_] {
        std::error_code ec;
        const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return false;
        return AppRelaunch::now(executable, {executable.string()}, [delegate] { delegate->quitCoordinator()->requestQuit(); });
    };
    d.learningNotifications = learning::LearningNotificationsPreference::enabled(Settings::standard());
    d.storeLearningNotifications = [](bool on) {
        Settings::standard().set(learning::LearningNotificationsPreference::kKey, on);
    };
    return PersonalizationTab::make(std::move(d));
}

// What the General group offered before its tab: screen reading's consent, the setup guide, the
// privacy policy and the notices.
QWidget* MainWindowScene::makeInterimGeneralTab(MainWindowView& view, const SettingsTabContext& context) {
    auto* page = new settings::SettingsPage;
    auto* section = new settings::SettingsSection("slider.horizontal.3", "General");
    auto* consent = new QCheckBox;
    consent->setChecked(Settings::standard().boolOr(dictionary::kScreenContextConsentKey, false));
    QObject::connect(consent, &QCheckBox::toggled, consent,
                     [](bool on) { Settings::standard().set(dictionary::kScreenContextConsentKey, on); });
    section->addLabelledRow("Read the front window for context", consent);
    auto* guide = new QPushButton("Setup Guide");
    guide->setObjectName("settings.setupGuide");
    guide->setAccessibleName("Setup Guide");
    QObject::connect(guide, &QPushButton::clicked, guide, [this, &view] {
        // Deferred: the sheet this click came from goes away with the dismissal.
        QTimer::singleShot(0, &view, [this, &view] {
            view.modals().dismiss();
            onboarding_.flow->resetToStart();
            presentOnboardingIfNeeded();
        });
    });
    section->addRow(guide);
    auto* privacy = new QPushButton("Privacy Policy");
    privacy->setObjectName("settings.privacyPolicy");
    privacy->setAccessibleName("Privacy Policy");
    const QString privacyURL = QString::fromStdString(PrivacyPolicyLink::current());
    privacy->setToolTip(privacyURL);
    QObject::connect(privacy, &QPushButton::clicked, privacy, [privacyURL] { QDesktopServices::openUrl(QUrl(privacyURL)); });
    section->addRow(privacy);
    if (ThirdPartyNotices::url()) {
        auto* notices = new QPushButton("Open Source Licenses");
        notices->setObjectName("settings.openSourceLicenses");
        notices->setAccessibleName("Open Source Licenses");
        QObject::connect(notices, &QPushButton::clicked, notices, [show = context.onShowNotices] { show(); });
        section->addRow(notices);
    }
    page->addSection(section);
    return page;
}

}  // namespace orvel
