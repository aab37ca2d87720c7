/*
 * Builds the Settings card: a header with a Done button above one of two bodies, the general page
 * or the notices view, which take turns in the same column. The controls act through the hooks
 * handed in at construction, and optional rows whose hooks are unset are not built. The general
 * page is made once and merely hidden while the notices show. The notices view is made afresh at
 * each opening, so a non-null notices_ means that it is the one showing.
 */
#include "app/mainwindow/qt/settings_card_view.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/mainwindow/qt/shell_style.h"
#include "app/mainwindow/third_party_notices.h"

namespace orvel::mainwindow {

ThirdPartyNoticesText::ThirdPartyNoticesText(const std::filesystem::path& url, double horizontalInset, QWidget* parent)
    : QPlainTextEdit(parent) {
    nameControl(this, "settings.notices.text", "Open Source Licenses");
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(10.5);
    setFont(font);
    // The cast drops the fraction: an inset of 21.5 leaves 21 pixels on each side of the text.
    setViewportMargins(static_cast<int>(horizontalInset), 10, static_cast<int>(horizontalInset), 10);
    setPlainText(QString::fromStdString(ThirdPartyNotices::text(url)));
}

SettingsCardView::SettingsCardView(SettingsCardHooks hooks, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
    setObjectName("settings");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    auto* head = new QHBoxLayout;
    auto* title = new QLabel("Settings", this);
    title->setFont(shellFont(this, 15, QFont::DemiBold));
    nameControl(title, "settings.title", "Settings");
    head->addWidget(title);
    head->addStretch(1);
    auto* close = new QPushButton("Done", this);
    nameControl(close, "settings.close", "Close Settings");
    connect(close, &QPushButton::clicked, this, [this] {
        if (hooks_.close) hooks_.close();
    });
    head->addWidget(close);
    column->addLayout(head);

    general_ = new QWidget(this);
    auto* general = new QVBoxLayout(general_);
    general->setContentsMargins(0, 12, 0, 0);
    // The row needs both hooks, one to give the box its first state and one to take changes; with
    // only one of them it is left out.
    if (hooks_.screenContextConsent && hooks_.setScreenContextConsent) {
        auto* consent = new QCheckBox("Read the front window for context", general_);
        nameControl(consent, "settings.screenContext", "Read the front window for context");
        consent->setChecked(hooks_.screenContextConsent());
        // Connected after setChecked(), so showing the stored consent does not report it back as a
        // change.
        connect(consent, &QCheckBox::toggled, this, [this](bool on) { hooks_.setScreenContextConsent(on); });
        general->addWidget(consent, 0, Qt::AlignLeft);
    }
    if (hooks_.replaySetupGuide) {
        auto* guide = new QPushButton("Setup Guide", general_);
        nameControl(guide, "settings.setupGuide", "Setup Guide");
        guide->setFlat(true);
        connect(guide, &QPushButton::clicked, this, [this] { hooks_.replaySetupGuide(); });
        general->addWidget(guide, 0, Qt::AlignLeft);
    }
    auto* privacy = new QPushButton("Privacy Policy", general_);
    nameControl(privacy, "settings.privacyPolicy", "Privacy Policy");
    privacy->setFlat(true);
    privacy->setToolTip(hooks_.privacyURL);
    connect(privacy, &QPushButton::clicked, this, [this] {
        // Tested at the click, not when the row is built: without openURL the button still shows
        // and does nothing.
        if (hooks_.openURL) hooks_.openURL(hooks_.privacyURL);
    });
    general->addWidget(privacy, 0, Qt::AlignLeft);
    if (hooks_.noticesURL) {
        auto* notices = new QPushButton("Open Source Licenses", general_);
        nameControl(notices, "settings.openSourceLicenses", "Open Source Licenses");
        notices->setFlat(true);
        connect(notices, &QPushButton::clicked, this, [this] { showNotices(); });
        general->addWidget(notices, 0, Qt::AlignLeft);
    }
    general->addStretch(1);
    column->addWidget(general_, 1);
}

void SettingsCardView::showNotices() {
    // Keeps the dereference of noticesURL below valid, and keeps a second call from stacking
    // another view over the first and losing the pointer to it.
    if (!hooks_.noticesURL || notices_) return;
    general_->hide();
    notices_ = new QWidget(this);
    auto* column = new QVBoxLayout(notices_);
    column->setContentsMargins(0, 12, 0, 0);
    auto* back = new QPushButton("‹ General", notices_);
    nameControl(back, "settings.notices.back", "Back to General");
    back->setFlat(true);
    connect(back, &QPushButton::clicked, this, [this] {
        // The click comes from a button inside this view, so deletion waits for the event loop
        // rather than destroying the sender during its own signal. The pointer is cleared at once
        // so that showNotices() can open a new view.
        notices_->deleteLater();
        notices_ = nullptr;
        general_->show();
    });
    column->addWidget(back, 0, Qt::AlignLeft);
    column->addWidget(new ThirdPartyNoticesText(*hooks_.noticesURL, 21.5, notices_), 1);
    // The cast relies on the constructor having installed a QVBoxLayout. The hidden general page
    // takes no room there, so this view gets the space it had.
    static_cast<QVBoxLayout*>(layout())->addWidget(notices_, 1);
}

}  // namespace orvel::mainwindow
