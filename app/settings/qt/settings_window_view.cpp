/*
 * Draws the settings card: a sidebar with one row per group, a header, and a body that holds
 * either the chosen group's tab or the notices page. state_ holds what is selected and shown;
 * select(), showNotices() and back() change it first and then call sync(), which brings rows,
 * header and pages in line with it. A tab is made anew each time the selection changes, while the
 * notices page is made on first use and then kept. Failures to save settings arrive from the
 * settings store and add a single notice below the header.
 */
#include "app/settings/qt/settings_window_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "app/runtime/settings_store.h"
#include "app/settings/qt/settings_blocks.h"
#include "app/settings/qt/third_party_notices_text.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/shell_icon_button.h"
#include "app/windowkit/qt/sidebar_row.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::settings {

using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::shellFont;
using windowkit::ShellIconButton;

namespace {

constexpr double kNoticesInset = 21.5;
// The modal card's corner radius.
constexpr double kCardCornerRadius = 14;

// The strip behind the group rows. It paints its own background, since a plain rectangular fill
// would cover the card's rounded corners on the left.
class SettingsSidebar final : public QWidget {
public:
    explicit SettingsSidebar(QWidget* parent) : QWidget(parent) {
        setObjectName("settings.sidebar");
        setFixedWidth(SettingsView::kSidebarWidth);
    }

protected:
    // The card's rounded corners on the leading side are the sidebar's too.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal radius = kCardCornerRadius;
        QPainterPath path;
        // The outline starts at the top right and runs left, down and back right, so only the left
        // corners are round. Qt counts angles counterclockwise from three o'clock: the first arc
        // goes from 90 to 180 degrees, the second from 180 to 270. Each lies in a square of twice
        // the radius, 28 wide; at a height of 600 the lower square starts at 572.
        path.moveTo(width(), 0);
        path.lineTo(radius, 0);
        path.arcTo(QRectF(0, 0, 2 * radius, 2 * radius), 90, 90);
        path.lineTo(0, height() - radius);
        path.arcTo(QRectF(0, height() - 2 * radius, 2 * radius, 2 * radius), 180, 90);
        path.lineTo(width(), height());
        path.closeSubpath();
        painter.fillPath(path, PaletteColors::primary(palette(), windowkit::ShellSurfaceFill::panel));
    }
};

// Returns a plain QWidget, so callers cast it back to QAbstractButton to connect its clicked
// signal.
QWidget* headerButton(const QString& icon, const QString& objectName, const QString& name, QWidget* parent) {
    auto* button = new ShellIconButton(icon, ShellIconButton::Ground::circle(32), std::nullopt, parent);
    nameControl(button, objectName, name);
    button->setToolTip(name);
    return button;
}

}  // namespace

// Returns a reference into this object, so it must not outlive it, and the maker it names may be
// empty. The switch has no default, which lets the compiler point out a group without a case; a
// value outside the enumeration gets the personalization maker.
const SettingsTabMaker& SettingsTabMakers::of(SettingsGroup group) const {
    switch (group) {
        case SettingsGroup::personalization: return personalization;
        case SettingsGroup::shortcuts: return shortcuts;
        case SettingsGroup::audio: return audio;
        case SettingsGroup::text: return text;
        case SettingsGroup::general: return general;
    }
    return personalization;
}

// Lays out the sidebar, header and body, then registers with the settings store, and only then
// makes the first tab and syncs, because those steps use the rows, the header and the body.
SettingsView::SettingsView(SettingsViewPieces pieces, QWidget* parent) : QWidget(parent), pieces_(std::move(pieces)) {
    nameControl(this, "settings", text::qtx("Settings"));
    setWindowTitle(text::qtx("Settings"));  // the modal card's name
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new SettingsSidebar(this);
    auto* list = new QVBoxLayout(sidebar);
    list->setContentsMargins(5, 12, 5, 12);
    list->setSpacing(2);
    // rows_[i] always belongs to kSettingsGroups[i]; sync() and eventFilter() find the group of a
    // row by this shared index.
    for (std::size_t i = 0; i < kSettingsGroups.size(); ++i) {
        const SettingsGroup group = kSettingsGroups[i];
        const QString name = QString::fromStdString(title(group));
        auto* button = new windowkit::SidebarRow(iconName(group), name, 10, sidebar);
        nameControl(button, QString("settings.group.") + rawValue(group), name);
        button->setCheckable(true);
        windowkit::exposeAsPageTab(*button);
        button->installEventFilter(this);
        // On toggled, not clicked: assistive technology toggles a checkable row without a click.
        connect(button, &QAbstractButton::toggled, this, [this, group](bool on) {
            // Pressing the selected row unchecks it; its state is still selected, so select() runs
            // and sync() checks it again. Going from Audio to Text, sync() unchecks Audio, which
            // also sends toggled, but Audio is no longer selected by then and the signal is
            // ignored. Without the second test, a press could leave no row checked.
            if (on || state_.fill(group) == SettingsWindowState::RowFill::selected) select(group);
        });
        list->addWidget(button);
        rows_[i] = button;
        // Personalization stands apart from the other four groups.
        if (group == SettingsGroup::personalization) {
            auto* divider = new QWidget(sidebar);
            divider->setObjectName("settings.sidebar.divider");
            divider->setFixedHeight(1);
            // A bare QWidget paints no background by itself; with this set, it fills its one-pixel
            // height with the palette's Window colour, which is replaced just below.
            divider->setAutoFillBackground(true);
            QPalette pal = divider->palette();
            pal.setColor(QPalette::Window, PaletteColors::primary(pal, 0.1));
            divider->setPalette(pal);
            auto* padded = new QHBoxLayout;
            padded->setContentsMargins(6, 4, 6, 4);
            padded->addWidget(divider);
            list->addLayout(padded);
        }
    }
    list->addStretch(1);
    row->addWidget(sidebar);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = header_ = new QHBoxLayout;
    backButton_ = headerButton("chevron.left", "settings.back", text::qtx("Back"), this);
    connect(static_cast<QAbstractButton*>(backButton_), &QAbstractButton::clicked, this, [this] { back(); });
    header->addWidget(backButton_);
    title_ = new QLabel(this);
    title_->setObjectName("settings.title");
    title_->setFont(shellFont(this, 15, QFont::DemiBold));
    header->addWidget(title_);
    header->addStretch(1);
    auto* close = headerButton("xmark", "settings.close", text::qtx("Close"), this);
    connect(static_cast<QAbstractButton*>(close), &QAbstractButton::clicked, this, [this] {
        if (pieces_.onClose) pieces_.onClose();
    });
    header->addWidget(close);
    column->addLayout(header);

    body_ = new QVBoxLayout;
    body_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body_, 1);
    row->addLayout(column, 1);
    // Kept for tellNotSaved(), which inserts into this column; it must be set before the
    // unreadable-file check further down can call it.
    column_ = column;

    // Told on the writing thread: the notice is shown on the window's.
    if (pieces_.defaults) {
        QPointer<SettingsView> self(this);
        // The observer's two strings are ignored, so every failed write gives the same sentence.
        // The token is kept for the destructor to end the registration.
        failureToken_ = pieces_.defaults->addWriteFailureObserver([self](const std::string&, const std::string&) {
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->tellNotSaved(
                            text::qtx("Your change could not be saved — the disk may be full or the "
                                      "settings folder not writable. It applies until Orvel quits."));
                },
                Qt::QueuedConnection);
        });
        // A settings file that cannot be read leaves every launch on the defaults: said whenever the
        // window opens, naming the file.
        if (const auto file = pieces_.defaults->unreadableFile())
            tellNotSaved(
                text::qtxf("Orvel can't read your settings file {0}, so it runs on its defaults and no "
                           "change is kept after it quits",
                           {QString::fromStdString(file->string())}));
    }

    // The first tab is made directly, since select() makes one only when the selection changes.
    makeTab();
    sync();
}

SettingsView::~SettingsView() {
    // There is a token only if a store was given at construction.
    if (pieces_.defaults && failureToken_) pieces_.defaults->removeWriteFailureObserver(*failureToken_);
}

// Shows at most one notice: the first reason told stays, and later ones are dropped. If the
// settings file was unreadable on opening, a failed write afterwards adds nothing.
void SettingsView::tellNotSaved(const QString& why) {
    if (toldNotSaved_) return;
    toldNotSaved_ = true;
    auto* notice = new QLabel(why, this);
    notice->setObjectName("settings.notSaved");
    notice->setWordWrap(true);
    notice->setContentsMargins(26, 8, 26, 0);
    notice->setAccessibleName(notice->text());
    // The header is item 0 of the column and the body item 1, so inserting at 1 puts the notice
    // between them and moves the body down.
    column_->insertWidget(1, notice);
}

// A new tab is made only if the state reports a change, so choosing the current group again keeps
// its tab and what was entered there. sync() runs either way, as the pressed row may have just
// been unchecked.
void SettingsView::select(SettingsGroup group) {
    if (state_.select(group)) makeTab();
    sync();
}

void SettingsView::showNotices() {
    QWidget* focus = QApplication::focusWidget();
    // Read before sync() hides the tab, because hiding a focused widget moves the focus elsewhere.
    // Focus outside the tab is not remembered, and then neither this method nor back() moves it.
    noticesOpener_ = focus && tab_ && tab_->isAncestorOf(focus) ? focus : nullptr;
    state_.showNotices();
    // Made on the first opening and reused afterwards. Without a notices URL an empty widget takes
    // the page's place, so switching there and back works the same.
    if (!notices_) {
        notices_ = pieces_.noticesURL
                       ? static_cast<QWidget*>(new ThirdPartyNoticesText(*pieces_.noticesURL, kNoticesInset, this))
                       : new QWidget(this);
        if (notices_->objectName().isEmpty()) notices_->setObjectName("settings.notices.text");
        body_->addWidget(notices_, 1);
    }
    // Must come before the focus moves: it makes the Back button visible, and a hidden button
    // cannot hold the focus.
    sync();
    // The control that opened the page went with the tab: the page's own first control holds the
    // focus instead of whatever came next in the sheet.
    if (noticesOpener_) backButton_->setFocus(Qt::OtherFocusReason);
}

// sync() shows the tab again first, since the opener can take the focus only once it is visible.
// The opener is then forgotten, so a later return cannot use an old one.
void SettingsView::back() {
    state_.back();
    sync();
    if (noticesOpener_ && noticesOpener_->isVisible()) noticesOpener_->setFocus(Qt::OtherFocusReason);
    noticesOpener_ = nullptr;
}

// Replaces the tab with a new one for the selected group. Both callers run sync() right after it,
// which decides whether the new tab is shown.
void SettingsView::makeTab() {
    if (tab_) {
        // Hidden at once because deletion waits for the event loop, and until then the old tab
        // would share the body with the new one. The delay lets code of the old tab that is still
        // running finish.
        tab_->hide();
        tab_->deleteLater();
    }
    SettingsTabContext context;
    context.onClose = pieces_.onClose;
    context.onShowLearned = pieces_.onShowLearned;
    context.onShowNotices = [this] { showNotices(); };
    const SettingsTabMaker& maker = pieces_.tabs.of(state_.selection());
    QWidget* tab = maker ? maker(context) : nullptr;
    // An empty maker, or one that returns null, gives a blank page, so tab_ is always set after
    // this method.
    if (!tab) tab = new SettingsPage;
    tab->setParent(this);
    if (tab->objectName().isEmpty()) tab->setObjectName(QString("settings.tab.") + rawValue(state_.selection()));
    // Index 0 keeps the tab ahead of the notices page. Both have stretch 1, and a hidden widget
    // takes no room, so the visible one fills the body.
    body_->insertWidget(0, tab, 1);
    tab_ = tab;
}

// Brings the whole window in line with state_ and can be repeated freely. It may be entered again
// from within: setChecked sends toggled when a row changes, and that can lead through select()
// back here, where rows already right send nothing more.
void SettingsView::sync() {
    const bool notices = state_.isShowingNotices();
    for (std::size_t i = 0; i < kSettingsGroups.size(); ++i)
        static_cast<QAbstractButton*>(rows_[i])->setChecked(state_.fill(kSettingsGroups[i]) ==
                                                            SettingsWindowState::RowFill::selected);
    backButton_->setVisible(notices);
    title_->setText(QString::fromStdString(state_.headerTitle()));
    title_->setAccessibleName(title_->text());
    // With the Back button showing, the left margin drops from 26 to 16 and the gap before the
    // title from 6 to 4.
    header_->setContentsMargins(notices ? 16 : 26, 12, 12, 0);
    header_->setSpacing(notices ? 4 : 6);
    // The tab stays alive under the notices page, so Back finds it as it was.
    if (tab_) tab_->setVisible(!notices);
    if (notices_) notices_->setVisible(notices);
}

// Only listens: it records in state_ which row the pointer enters or leaves, then passes every
// event on, so the rows still receive them.
bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
    for (std::size_t i = 0; i < kSettingsGroups.size(); ++i) {
        if (watched != rows_[i]) continue;
        if (event->type() == QEvent::Enter) state_.pointerEntered(kSettingsGroups[i]);
        if (event->type() == QEvent::Leave) state_.pointerExited(kSettingsGroups[i]);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace orvel::settings
