/*
 * Builds a settings page of four sections whose pickers and switches edit one ShortcutsTabModel,
 * with a status row above them while the model reports one. Each control starts from the model's
 * value; a user's change goes to a model setter and then to refresh(), which reads the five orange
 * lines back from the model. A repeating timer calls pollTrust(), which replaces the status row
 * and refreshes the lines when the model reports a change. The sections must exist before the row
 * is placed, because the page's Tab order is joined from the row's controls and theirs.
 */
#include "app/settings/qt/shortcuts_tab_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/tab_chain.h"

namespace orvel::settings {

using windowkit::PaletteColors;
using Key = dictation::RecordingHotkeyKey;
using Mode = dictation::RecordingHotkeyMode;

namespace {

QColor warningRed() { return QColor(0xD7, 0x3A, 0x31); }

// A pop-up of the four keys, in their fixed order; `chosen` runs on a user's choice only.
QComboBox* keyPicker(Key current, std::function<void(Key)> chosen) {
    // Each item shows the display name and carries the raw value as its data, so the lookups below
    // do not depend on an item's wording or position.
    auto* picker = new QComboBox;
    for (const Key key : dictation::kAllRecordingHotkeyKeys)
        picker->addItem(QString::fromStdString(dictation::displayName(key)), QString(dictation::rawValue(key)));
    // findData gives -1 for a value that has no item, which would leave the picker with nothing
    // selected.
    picker->setCurrentIndex(picker->findData(QString(dictation::rawValue(current))));
    // activated reports a user's choice, whereas currentIndexChanged would also report an index
    // set by code. The picker is the connection's context, so the stored callback goes away with
    // it.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, chosen = std::move(chosen)](int index) {
        // The raw value is parsed back into a key; data that names no key is dropped without
        // running the callback.
        if (auto key = dictation::recordingHotkeyKey(picker->itemData(index).toString().toStdString())) chosen(*key);
    });
    return picker;
}

// Makes a checkbox already in the given state. toggled reports a change made by code as well, so
// the state is set before the connection; the other way round, a switch that starts on would
// report a change nobody made.
QCheckBox* switchFor(bool on, std::function<void(bool)> changed) {
    auto* box = new QCheckBox;
    box->setChecked(on);
    QObject::connect(box, &QCheckBox::toggled, box, std::move(changed));
    return box;
}

}  // namespace

// The line starts empty and hidden, so it takes no room in its section until refresh() has a text
// for it.
QLabel* settingsConflictLine(QWidget* parent) {
    auto* line = settingsCaption(QString(), parent);
    QPalette pal = line->palette();
    pal.setColor(QPalette::WindowText, QColor(0xE0, 0x7B, 0x00));  // orange
    line->setPalette(pal);
    line->hide();
    return line;
}

// Draws the row once from the values given. It does not follow a later change of permission;
// placeAccessibilityRow() makes a new row for that.
SettingsPermissionRowView::SettingsPermissionRowView(SettingsPermissionRow row, QWidget* parent) : QWidget(parent) {
    setObjectName("settings.permissionRow");
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    // Icon and text share this colour: the quiet secondary one when granted, red when not.
    const QColor colour = row.isGranted ? PaletteColors::secondary(palette()) : warningRed();
    auto* icon = new QLabel(this);
    icon->setPixmap(windowkit::shellIconPixmap(
        row.isGranted ? "checkmark.circle.fill" : "exclamationmark.triangle.fill", colour, 14, devicePixelRatioF()));
    line->addWidget(icon);
    auto* text = new QLabel(QString::fromStdString(row.text()), this);
    text->setObjectName("settings.permissionRow.text");
    text->setAccessibleName(text->text());
    text->setWordWrap(true);
    QPalette pal = text->palette();
    pal.setColor(QPalette::WindowText, colour);
    text->setPalette(pal);
    // The stretch of 1 gives the text the spare width and keeps the button, if there is one, at
    // the far end.
    line->addWidget(text, 1);
    if (row.showsButton()) {
        auto* button = new windowkit::RoomyPushButton(QString::fromStdString(row.openSettingsTitle), this);
        windowkit::nameControl(button, "settings.permissionRow.open", button->text());
        // The callback is copied into the connection because row is gone once the constructor
        // returns. With an empty callback a click does nothing.
        QObject::connect(button, &QPushButton::clicked, button, [open = row.openSettings] {
            if (open) open();
        });
        line->addWidget(button);
    }
}

ShortcutsTabView::ShortcutsTabView(std::unique_ptr<ShortcutsTabModel> model, runtime::Executor& main, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("settings.shortcutsTab");
    auto* holder = new QVBoxLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    page_ = new SettingsPage(this);
    holder->addWidget(page_);
    // Made before the sections because the two that carry a help text are handed this group.
    helpPopovers_ = new windowkit::InfoPopoverGroup(main, this);
    // The model is reached through the member from here on: the parameter was moved from in the
    // initialiser list and is now null.
    ShortcutsTabModel& m = *model_;

    auto* dictation = new SettingsSection("keyboard", text::qtx("Dictation"));
    auto* mode = new QComboBox;
    for (const Mode each : dictation::kAllRecordingHotkeyModes)
        mode->addItem(QString::fromStdString(dictation::displayName(each)), QString(dictation::rawValue(each)));
    mode->setCurrentIndex(mode->findData(QString(dictation::rawValue(m.mode()))));
    // The same round trip as in keyPicker: the index leads to a raw value and that to a mode, and
    // a value that parses to no mode changes nothing.
    QObject::connect(mode, &QComboBox::activated, mode, [this, mode](int index) {
        if (auto chosen = dictation::recordingHotkeyMode(mode->itemData(index).toString().toStdString())) {
            model_->setMode(*chosen);
            refresh();
        }
    });
    mode->setObjectName("settings.shortcuts.mode");
    dictation->addLabelledRow(text::qtx("Trigger Mode"), mode);
    // The setter runs before refresh(), since the lines are read from the model's new state. The
    // callbacks below keep the same order.
    auto* key = keyPicker(m.key(), [this](Key k) {
        model_->setKey(k);
        refresh();
    });
    key->setObjectName("settings.shortcuts.recordingKey");
    dictation->addLabelledRow(text::qtx("Recording Shortcut"), key);
    recordingKeyNote_ = settingsConflictLine();
    recordingKeyNote_->setWordWrap(true);
    recordingKeyNote_->setObjectName("settings.shortcuts.recordingKeyNote");
    dictation->addRow(recordingKeyNote_);
    desktopKeyLine_ = settingsConflictLine();
    desktopKeyLine_->setWordWrap(true);
    desktopKeyLine_->setObjectName("settings.shortcuts.desktopKey");
    dictation->addRow(desktopKeyLine_);
    page_->addSection(dictation);

    auto* feedback =
        new SettingsSection("bubble.left.and.text.bubble.right", text::qtx("Feedback"),
                            QString(text::qtx("Hold this key and speak to file a note in your feedback inbox.")));
    auto* feedbackKey = keyPicker(m.feedbackKey(), [this](Key k) {
        model_->setFeedbackKey(k);
        refresh();
    });
    feedbackKey->setObjectName("settings.shortcuts.feedbackKey");
    feedback->addLabelledRow(text::qtx("Feedback Note Key"), feedbackKey);
    feedback->addLabelledRow(text::qtx("Enable the feedback note key"), switchFor(m.feedbackEnabled(), [this](bool on) {
                                 model_->setFeedbackEnabled(on);
                                 refresh();
                             }));
    feedbackConflict_ = settingsConflictLine();
    feedbackConflict_->setObjectName("settings.shortcuts.feedbackConflict");
    feedback->addRow(feedbackConflict_);
    page_->addSection(feedback);

    auto* pasteLast = new SettingsSection(
        "doc.on.clipboard", text::qtx("Re-paste Last Transcription (Polished)"),
        QString(text::qtx("Press the key twice to paste your last dictation again.")),
        SettingsHelp{
            "pasteLast",
            text::qtx("Useful when a dictation didn't land. Press and release the key twice quickly, with nothing in "
                      "between; a single press does nothing, so the key still types normally.")},
        helpPopovers_);
    auto* pasteSwitch = switchFor(m.pasteLastEnabled(), [this](bool on) {
        model_->setPasteLastEnabled(on);
        refresh();
    });
    pasteSwitch->setObjectName("settings.shortcuts.pasteLastEnabled");
    pasteLast->addLabelledRowInSection(text::qtx("Enable this press-twice action"), pasteSwitch);
    auto* pasteKey = keyPicker(m.pasteLastKey(), [this](Key k) {
        model_->setPasteLastKey(k);
        refresh();
    });
    pasteKey->setObjectName("settings.shortcuts.pasteLastKey");
    pasteLast->addLabelledRowInSection(text::qtx("Key to press twice"), pasteKey);
    pasteLastConflict_ = settingsConflictLine();
    pasteLastConflict_->setObjectName("settings.shortcuts.pasteLastConflict");
    pasteLast->addRow(pasteLastConflict_);
    page_->addSection(pasteLast);

    auto* retry = new SettingsSection(
        "arrow.clockwise", text::qtx("Retranscribe from the Retained Recording"),
        QString(text::qtx(
            "Press the key twice to transcribe your last recording again; the result goes to the clipboard.")),
        SettingsHelp{
            "retryTranscription",
            text::qtx("The same action is always in the tray menu too, for keyboards without a right Control key.")},
        helpPopovers_);
    auto* retrySwitch = switchFor(m.retryEnabled(), [this](bool on) {
        model_->setRetryEnabled(on);
        refresh();
    });
    retrySwitch->setObjectName("settings.shortcuts.retryEnabled");
    retry->addLabelledRowInSection(text::qtx("Enable this press-twice action"), retrySwitch);
    auto* retryKey = keyPicker(m.retryKey(), [this](Key k) {
        model_->setRetryKey(k);
        refresh();
    });
    retryKey->setObjectName("settings.shortcuts.retryKey");
    retry->addLabelledRowInSection(text::qtx("Key to press twice"), retryKey);
    retryConflict_ = settingsConflictLine();
    retryConflict_->setObjectName("settings.shortcuts.retryConflict");
    retry->addRow(retryConflict_);
    page_->addSection(retry);

    // Needs the four sections in the page already: their Tab stops are collected to follow the
    // row's own.
    placeAccessibilityRow();
    refresh();
    // Polled only while the tab lives; the timer goes with it.
    trustPoll_ = new QTimer(this);
    trustPoll_->setInterval(ShortcutsTabModel::kTrustPollMilliseconds);
    // The first tick comes one interval after construction; until then the two calls above have
    // drawn the starting state.
    QObject::connect(trustPoll_, &QTimer::timeout, this, [this] { pollTrust(); });
    trustPoll_->start();
}

ShortcutsTabView::~ShortcutsTabView() = default;

// Returns early when the model reports no change, so the row is not rebuilt on such a tick and a
// focused button in it keeps the focus.
void ShortcutsTabView::pollTrust() {
    if (!model_->pollTrust()) return;
    placeAccessibilityRow();
    refresh();
}

// Replaces the row rather than updating it, so it can be called whether or not one is present.
// When the model gives no row, the old one is just removed.
void ShortcutsTabView::placeAccessibilityRow() {
    if (accessibilityRow_) {
        // deleteLater waits for the event loop, so the old row is hidden at once and the pointer
        // cleared by hand; otherwise it could still be seen beside its replacement.
        accessibilityRow_->hide();
        accessibilityRow_->deleteLater();
        accessibilityRow_ = nullptr;
    }
    const auto row = model_->accessibilityRow();
    if (!row) return;
    accessibilityRow_ = new SettingsPermissionRowView(*row);
    // Collected before the new row enters the page, so the row's controls are not in this list and
    // do not appear twice in the joined order.
    const auto sections = windowkit::tabStops(*page_);
    page_->contentLayout()->insertWidget(0, accessibilityRow_);
    // Made after the sections but standing above them: its controls go first in Tab's order.
    auto order = windowkit::tabStops(*accessibilityRow_);
    // With a button B in the row and section controls S1 and S2, the order becomes B, S1, S2.
    order.insert(order.end(), sections.begin(), sections.end());
    windowkit::chainTabOrder(order);
}

// Reads all five lines again after a change, not just the one in the section touched, so a key
// chosen in one section can raise or clear a line in another.
void ShortcutsTabView::refresh() {
    const auto show = [](QLabel* line, const std::optional<std::string>& text) {
        // A missing text empties the line as well as hiding it, and the accessible name is
        // replaced with it, so no earlier message stays behind for a screen reader.
        line->setText(text ? QString::fromStdString(*text) : QString());
        line->setAccessibleName(line->text());
        line->setVisible(text.has_value());
    };
    show(recordingKeyNote_, model_->recordingKeyNote());
    show(desktopKeyLine_, model_->desktopKeyLine());
    show(feedbackConflict_, model_->feedbackConflict());
    show(pasteLastConflict_, model_->pasteLastConflict());
    show(retryConflict_, model_->retryConflict());
}

}  // namespace orvel::settings
