// The settings sheet as the application builds it: one maker per tab over the live stores and
// services. A group whose tab is not made here shows an empty page.
#include <QCheckBox>
#include <QDesktopServices>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include "app/dictionary/screen_context_environment.h"
#include "app/mainwindow/third_party_notices.h"
#include "app/settings/qt/settings_blocks.h"
#include "app/settings/qt/settings_window_view.h"
#include "app/shared/settings_store.h"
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
    };
    pieces.noticesURL = ThirdPartyNotices::url();
    pieces.tabs = settingsTabs(view);
    return new settings::SettingsView(std::move(pieces));
}

settings::SettingsTabMakers MainWindowScene::settingsTabs(MainWindowView& view) {
    settings::SettingsTabMakers tabs;
    tabs.general = [this, &view](const SettingsTabContext& context) { return makeInterimGeneralTab(view, context); };
    return tabs;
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
