/*
 * Builds the audio page of the settings and keeps it in step with a model. The constructor lays
 * out four sections, and a user's choice in a control goes to model_, which the refresh functions
 * then read back to redraw the widgets. Device changes arrive from the shared device manager
 * through an observer that queues one redraw of the microphone picker. A retention choice that
 * needs confirming opens a message box, whose answer returns to the model when the box finishes.
 * The destructor has to close that box and remove the observer before the members go.
 */
#include "app/settings/qt/audio_tab_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/text/qt/interface_text_qt.h"
#include "app/text/interface_text.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/shell_icon_button.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/shell_style.h"

namespace orvel::settings {

using history::AudioRetention;
using history::AudioRetentionPreference;
using windowkit::PaletteColors;
using windowkit::ShellIconButton;

namespace {

// Item data for the picker entry whose selection has no deviceUID. refreshMicrophones both stores
// it and searches for it, so the two uses must stay the same constant.
constexpr const char* kSystemDefaultData = "";

// The sound picker with its preview button; `chosen` runs on a user's choice only.
QWidget* soundRow(const QString& label, audio::DictationSound current,
                  std::function<void(audio::DictationSound)> chosen,
                  std::function<void(audio::DictationSound)> preview) {
    // The row starts without a parent, so the caller must hand it to a layout or section that
    // takes it over. The picker and button are its children and go with it, and each connection
    // uses one of them as context, so it ends with that widget.
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* picker = new QComboBox(row);
    picker->setAccessibleName(label);
    picker->addItem(QString::fromStdString(displayName(audio::DictationSound::none)),
                    QString(audio::storedName(audio::DictationSound::none)));
    // The separator takes an index of its own: the none entry is row 0, the separator row 1, and
    // the system sounds start at row 2. A row number therefore can't be turned into a sound
    // directly, which is why lookups go through the item data.
    picker->insertSeparator(1);
    for (const audio::DictationSound sound : audio::kSystemDictationSounds)
        picker->addItem(QString::fromStdString(displayName(sound)), QString(audio::storedName(sound)));
    picker->setCurrentIndex(picker->findData(QString(audio::storedName(current))));
    auto* play = new ShellIconButton("play.fill", ShellIconButton::Ground::circle(22), std::nullopt, row);
    play->setToolTip(text::qtx("Preview Sound"));
    play->setAccessibleName(label);
    play->setAccessibleDescription(text::qtx("Preview Sound"));
    // The button carries the current sound in its "sound" property, so the click handler needs no
    // link to the picker. It is disabled for none, which has nothing to play. Call this whenever
    // the choice changes, or the button previews the old sound.
    const auto showSound = [play](audio::DictationSound sound) {
        play->setEnabled(sound != audio::DictationSound::none);
        play->setProperty("sound", QString(audio::storedName(sound)));
        play->setAccessibleDescription(text::qtxf("Preview Sound: {0}", {QString::fromStdString(displayName(sound))}));
    };
    showSound(current);
    // activated is emitted for a user's pick and not for setCurrentIndex, so showing the stored
    // value doesn't store it again. Data that doesn't parse as a sound changes neither the button
    // nor the setting.
    QObject::connect(picker, &QComboBox::activated, picker, [picker, chosen, showSound](int index) {
        if (auto sound = audio::dictationSoundFromStored(picker->itemData(index).toString().toStdString())) {
            showSound(*sound);
            chosen(*sound);
        }
    });
    QObject::connect(play, &QAbstractButton::clicked, play, [play, preview] {
        if (auto sound = audio::dictationSoundFromStored(play->property("sound").toString().toStdString()))
            preview(*sound);
    });
    line->addWidget(picker);
    line->addWidget(play);
    return row;
}

}  // namespace

// Handlers capture this and use the view, or one of its child widgets, as connection context, so
// Qt drops them with the view. The device observer is no Qt connection and needs removing by hand.
// It is registered after the widgets that its refresh touches have been created.
AudioTabView::AudioTabView(std::unique_ptr<AudioTabModel> model, std::shared_ptr<audio::AudioDeviceManager> devices,
                           QWidget* parent)
    : QWidget(parent), model_(std::move(model)), devices_(std::move(devices)) {
    setObjectName("settings.audioTab");
    auto* holder = new QVBoxLayout(this);
    holder->setContentsMargins(0, 0, 0, 0);
    page_ = new SettingsPage(this);
    holder->addWidget(page_);
    AudioTabModel& m = *model_;

    auto* sounds = new SettingsSection("speaker.wave.2", text::qtx("Sounds"));
    const auto preview = [this](audio::DictationSound sound) { model_->preview(sound); };
    sounds->addLabelledRow(text::qtx("Start Recording Sound"),
                           soundRow(
                               text::qtx("Start Recording Sound"), m.startSound(),
                               [this](audio::DictationSound s) { model_->setStartSound(s); }, preview));
    sounds->addLabelledRow(text::qtx("Stop Recording Sound"),
                           soundRow(
                               text::qtx("Stop Recording Sound"), m.stopSound(),
                               [this](audio::DictationSound s) { model_->setStopSound(s); }, preview));
    page_->addSection(sounds);

    auto* input = new SettingsSection("mic", text::qtx("Audio Input"));
    microphone_ = new QComboBox;
    microphone_->setObjectName("settings.audio.microphone");
    microphone_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QObject::connect(microphone_, &QComboBox::activated, this, [this](int index) {
        // An entry with an empty uid selects the system default; any other uid selects that
        // device.
        const QString uid = microphone_->itemData(index).toString();
        model_->selectMicrophone(uid.isEmpty() ? MicrophoneSelection::systemDefault()
                                               : MicrophoneSelection::device(uid.toStdString()));
    });
    input->addLabelledRow(text::qtx("Microphone"), microphone_);
    refreshButton_ = new windowkit::RoomyPushButton(text::qtx("Refresh Microphones"));
    refreshButton_->setFlat(true);
    windowkit::showFocusWhenFlat(*refreshButton_);
    windowkit::nameControl(refreshButton_, "settings.audio.refresh", text::qtx("Refresh Microphones"));
    refreshButton_->setIcon(windowkit::shellIcon("arrow.clockwise", PaletteColors::primary(palette()), 14));
    QObject::connect(refreshButton_, &QPushButton::clicked, this, [this] {
        // The angle has to be read before refreshMicrophones, because the model's angle after that
        // call is where the turn ends. Read later, start and end would be equal and the icon would
        // stand still. The picker isn't rebuilt here; that happens when devices_ reports a change.
        const double from = model_->refreshIconRotation();
        model_->refreshMicrophones();
        // The icon turns once, eased, over 0.35 s.
        auto* turn = new QVariantAnimation(refreshButton_);
        turn->setDuration(350);
        turn->setEasingCurve(QEasingCurve::InOutQuad);
        turn->setStartValue(from);
        turn->setEndValue(model_->refreshIconRotation());
        QObject::connect(turn, &QVariantAnimation::valueChanged, refreshButton_, [this](const QVariant& angle) {
            // Each step rotates a freshly fetched pixmap by the full angle instead of turning the
            // previous result further, so smoothing losses don't add up over the animation.
            QPixmap icon = windowkit::shellIconPixmap("arrow.clockwise", PaletteColors::primary(palette()), 14);
            refreshButton_->setIcon(icon.transformed(QTransform().rotate(angle.toDouble()), Qt::SmoothTransformation));
        });
        turn->start(QAbstractAnimation::DeleteWhenStopped);
    });
    auto* refreshRow = new QHBoxLayout;
    refreshRow->addWidget(refreshButton_);
    refreshRow->addStretch(1);
    input->addRow(refreshRow);

    // The hint is always built and then shown or hidden by refreshHint, so both of its buttons
    // call that after changing the model.
    hint_ = new QWidget;
    hint_->setObjectName("settings.audio.betterMicrophone");
    auto* hintLine = new QHBoxLayout(hint_);
    hintLine->setContentsMargins(0, 4, 0, 4);
    hintLine->setSpacing(10);
    auto* hintIcon = new QLabel(hint_);
    hintIcon->setPixmap(windowkit::shellIconPixmap("info.circle", PaletteColors::secondary(palette()), 14));
    hintLine->addWidget(hintIcon, 0, Qt::AlignTop);
    auto* hintColumn = new QVBoxLayout;
    hintColumn->setSpacing(4);
    auto* hintTitle = new QLabel(text::qtx("A Better Microphone Is Available"), hint_);
    hintTitle->setAccessibleName(hintTitle->text());
    hintTitle->setFont(windowkit::shellFont(hintTitle, 10.5, QFont::DemiBold));
    hintColumn->addWidget(hintTitle);
    hintColumn->addWidget(settingsCaption(
        text::qtx("You're dictating through the built-in microphone while another microphone is connected."), hint_));
    auto* use = new windowkit::RoomyPushButton(text::qtx("Use This Microphone"), hint_);
    windowkit::nameControl(use, "settings.audio.useCandidate", text::qtx("Use This Microphone"));
    QObject::connect(use, &QPushButton::clicked, this, [this] {
        model_->useCandidate();
        refreshHint();
    });
    useCandidate_ = use;
    hintColumn->addWidget(use, 0, Qt::AlignLeft);
    hintLine->addLayout(hintColumn, 1);
    auto* dismiss = new ShellIconButton("xmark.circle.fill", std::nullopt, std::nullopt, hint_);
    dismiss->setToolTip(text::qtx("Dismiss"));
    windowkit::nameControl(dismiss, "settings.audio.dismissHint", text::qtx("Dismiss"));
    QObject::connect(dismiss, &QAbstractButton::clicked, this, [this] {
        model_->dismissHint();
        refreshHint();
    });
    hintLine->addWidget(dismiss, 0, Qt::AlignTop);
    input->addRow(hint_);
    page_->addSection(input);

    auto* behaviour = new SettingsSection("waveform", text::qtx("Recording Behavior"));
    auto* mute = new QCheckBox;
    // The stored state is set before connecting, since toggled also fires for changes made in
    // code; the other way round, opening the page could write the setting back.
    mute->setChecked(m.isSystemMuteEnabled());
    QObject::connect(mute, &QCheckBox::toggled, this, [this](bool on) { model_->setSystemMuteEnabled(on); });
    behaviour->addLabelledRow(text::qtx("Mute System Audio While Recording"), mute);
    page_->addSection(behaviour);

    auto* recordings = new SettingsSection(
        "waveform.badge.mic", text::qtx("Recordings"),
        QString(text::qtx("Recent recordings let you rerun a bad transcription; they never leave this computer.")));
    retention_ = new QComboBox;
    retention_->setObjectName("settings.audio.retention");
    for (const AudioRetentionPreference choice : AudioRetention::allCases)
        retention_->addItem(text::qtx(AudioRetention::displayName(choice)), QString(AudioRetention::rawValue(choice)));
    QObject::connect(retention_, &QComboBox::activated, this, [this](int index) {
        // The combo box already shows the new row when this runs. If the model raises a question
        // instead of applying the choice, refreshRecordings puts the picker back to the retention
        // still in force, and only then is the question asked.
        const auto choice = AudioRetention::fromRawValue(retention_->itemData(index).toString().toStdString());
        if (!choice) return;
        model_->chooseRetention(*choice);
        refreshRecordings();  // the picker keeps its value while the question is open
        if (model_->pendingQuestion()) askAboutRetention();
    });
    recordings->addLabelledRow(text::qtx("Keep recordings"), retention_);
    usage_ = new QLabel;
    usage_->setObjectName("settings.audio.usage");
    QPalette pal = usage_->palette();
    pal.setColor(QPalette::WindowText, PaletteColors::secondary(pal));
    usage_->setPalette(pal);
    recordings->addLabelledRow(text::qtx("On disk now"), usage_);
    page_->addSection(recordings);

    // The picker follows the manager: it publishes after its observers ran, so redraw afterwards.
    devicesObserver_ = devices_->addWillChangeObserver([this] {
        // Merges bursts: if three changes are reported before the event loop runs again, the first
        // queues a redraw and the other two return here. The flag is cleared before the redraw, so
        // a change reported during it queues another. With this as the timer's context, a queued
        // redraw is dropped if the view is destroyed first.
        if (refreshQueued_) return;
        refreshQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            refreshQueued_ = false;
            refreshMicrophones();
        });
    });
    // The observer reports later changes only, so the first fill is done directly. loadUsage comes
    // before refreshRecordings, which reads the usage text.
    refreshMicrophones();
    model_->loadUsage();
    refreshRecordings();
}

AudioTabView::~AudioTabView() {
    // A question still open goes first, unanswered: nothing is stored or deleted.
    if (question_) {
        // Cut the connection before deleting, so that nothing the box emits on its way out can run
        // the finished handler and answer the question through the model.
        QObject::disconnect(question_, nullptr, this, nullptr);
        delete question_;
    }
    // The manager is shared and may outlive this view, while the observer holds a bare this
    // pointer.
    devices_->removeWillChangeObserver(devicesObserver_);
    // Needed besides hideEvent: once this destructor has finished, a hide from the base class no
    // longer reaches the override, and model_ is gone.
    model_->stopPreview();
}

void AudioTabView::hideEvent(QHideEvent* event) {
    // Leaving the tab or closing the sheet ends a preview still sounding.
    model_->stopPreview();
    QWidget::hideEvent(event);
}

// Rebuilds the picker from the model with its signals blocked, so clearing and refilling don't
// look like changes to a listener.
void AudioTabView::refreshMicrophones() {
    const QSignalBlocker quiet(microphone_);
    microphone_->clear();
    for (const auto& entry : model_->microphoneEntries()) {
        microphone_->addItem(QString::fromStdString(entry.label),
                             entry.selection.deviceUID ? QString::fromStdString(*entry.selection.deviceUID)
                                                       : QString(kSystemDefaultData));
    }
    const auto selected = model_->microphoneSelection();
    const int index = microphone_->findData(selected.deviceUID ? QString::fromStdString(*selected.deviceUID)
                                                               : QString(kSystemDefaultData));
    // A selected device missing from the entries gives -1 from findData, and row 0 is shown
    // instead. Only the display falls back; the model's selection is left as it is.
    microphone_->setCurrentIndex(index < 0 ? 0 : index);
    refreshHint();
}

// The model answers two separate questions here, so the hint can be visible without its button
// when the candidate can't be used.
void AudioTabView::refreshHint() {
    hint_->setVisible(model_->showsBetterMicrophoneHint());
    useCandidate_->setVisible(model_->canUseCandidate());
}

void AudioTabView::refreshRecordings() {
    const QSignalBlocker quiet(retention_);
    retention_->setCurrentIndex(retention_->findData(QString(AudioRetention::rawValue(model_->retention()))));
    usage_->setText(QString::fromStdString(model_->usageText()));
    // The accessible name was set explicitly, so it doesn't follow the label's text and must be
    // renewed with it.
    usage_->setAccessibleName(usage_->text());
}

void AudioTabView::askAboutRetention() {
    const auto question = model_->pendingQuestion();
    // Returns if the model has nothing to ask or a box is already open, so two boxes never compete
    // to answer one question.
    if (!question || question_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, "Orvel", QString::fromStdString(question->title),
                                QMessageBox::NoButton, this);
    box->setObjectName("settings.audio.retentionQuestion");
    box->setInformativeText(QString::fromStdString(question->message));
    auto* remove = box->addButton(text::qtx(AudioTabModel::kDeleteButton), QMessageBox::DestructiveRole);
    remove->setAccessibleName(text::qtx(AudioTabModel::kDeleteButton));
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setAccessibleName(text::qtx("Cancel"));
    // Pressing Enter lands on Cancel, so deleting takes a deliberate choice of the other button.
    box->setDefaultButton(qobject_cast<QPushButton*>(cancel));
    box->setAttribute(Qt::WA_DeleteOnClose);
    question_ = box;
    // Any way out but the destructive button (Cancel, Escape, the window closed) changes nothing.
    QObject::connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove) {
            model_->confirmRetention();
        } else {
            model_->cancelRetention();
        }
        // Runs after either answer: the picker moves to the new retention if the model took it, or
        // keeps showing the old one.
        refreshRecordings();
    });
    // open() returns at once instead of waiting, so the answer is handled in the finished handler
    // and code after the call can't rely on it.
    box->open();
}

}  // namespace orvel::settings
