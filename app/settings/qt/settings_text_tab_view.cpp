/*
 * Builds the Text page once, in the constructor, and from then on keeps it in step with the model.
 * A user's change goes from the control to the model; where it can alter other controls, sync()
 * then redraws the switches, the notice and the dependent rows. The excluded applications take
 * their own path: adding or removing one changes the model, and rebuildExclusions() makes the rows
 * again. The pickers and the word threshold are filled once and afterwards only write to the
 * model. The answer about the polish backend may come after the view is gone and is dropped then.
 */
#include "app/settings/qt/settings_text_tab_view.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/settings/qt/settings_blocks.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/checkable_binding.h"

namespace orvel::settings {

using livedelivery::InputMode;
using livedelivery::StreamingDeliveryPreferences;
using livedelivery::StreamingFreshnesses;

namespace {

// Left inset, in pixels, of what belongs to the row above it: the streaming options, the word
// threshold, the excluded applications and the Add App button.
constexpr int kIndent = 18;

QString q(const std::string& text) { return QString::fromStdString(text); }

// A switch whose label is the row's: its accessible name is the row title, its object name a key
// that stays the same in every interface language.
QCheckBox* rowSwitch(const QString& key, const QString& name, QWidget* parent) {
    auto* box = new QCheckBox(parent);
    box->setAccessibleName(name);
    box->setObjectName("settings.text." + key);
    return box;
}

// The inset is the layout margin of a holder widget. Adding the inner widget to that layout makes
// the holder its parent, so the caller has only the holder to place.
QWidget* indented(QWidget* inner, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(kIndent, 0, 0, 0);
    row->addWidget(inner);
    return holder;
}

}  // namespace

// Builds the sections from top to bottom and fills them from the model at the end. hooks.main must
// be set, since the help group takes it by reference; askPolishBackend may be empty.
SettingsTextTabView::SettingsTextTabView(std::unique_ptr<SettingsTextTabModel> model, SettingsTextTabHooks hooks,
                                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)), hooks_(std::move(hooks)) {
    setObjectName("settings.text");
    setAccessibleName(text::qtx("Text settings"));
    help_ = new windowkit::InfoPopoverGroup(*hooks_.main, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    outer->addWidget(page);

    // Input Mode.
    auto* input = new SettingsSection("text.cursor", text::qtx("Input Mode"));
    // Makes one input-mode row and returns its switch. This lambda captures by reference because
    // it runs only inside the constructor; the toggle handler within it lives on, so it takes the
    // mode by value.
    const auto modeRow = [&](InputMode mode, const QString& title, const QString& explanation, const QString& helpName,
                             const QString& hint) {
        auto* label = new QWidget;
        auto* line = new QHBoxLayout(label);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(2);
        line->addWidget(new QLabel(title, label));
        line->addWidget(new windowkit::InfoPopoverButton(*help_, livedelivery::rawValue(mode), title, explanation,
                                                         helpName, label));
        line->addStretch(1);
        auto* box = rowSwitch(q(livedelivery::rawValue(mode)), title, this);
        box->setAccessibleDescription(hint);
        // The model decides what a toggle means for the other mode, so sync() follows and redraws
        // both switches from it. After Streaming Input is turned on, the whole-dictation switch
        // shows whatever isOn(wholeDictation) then answers.
        windowkit::actOnToggle(box, this, [this, mode](bool on) {
            model_->setSwitch(mode, on);
            sync();
        });
        input->addLabelledRow(label, box, title);
        return box;
    };
    wholeSwitch_ = modeRow(
        InputMode::wholeDictation, text::qtx("Whole-Dictation Input"),
        text::qtx("Nothing is typed while you speak: when you release the key, the whole dictation lands at your "
                  "cursor in one go, for higher accuracy."),
        text::qtx("About Whole-Dictation Input"), text::qtx("Turning this on turns off Streaming Input."));
    streamingSwitch_ =
        modeRow(InputMode::streaming, text::qtx("Streaming Input"),
                text::qtx("Text arrives as you speak: each sentence lands at your cursor once it is polished, which "
                          "suits long dictations."),
                text::qtx("About Streaming Input"), text::qtx("Turning this on turns off Whole-Dictation Input."));
    options_ = new QWidget;
    options_->setObjectName("settings.text.streamingOptions");
    auto* optionsColumn = new QVBoxLayout(options_);
    optionsColumn->setContentsMargins(kIndent, 0, 0, 0);
    optionsColumn->setSpacing(12);
    optionsColumn->addWidget(settingsCaption(text::qtx("Streaming Options"), options_));
    const auto pickerRow = [&](QWidget* label, QComboBox* picker) {
        auto* row = new QWidget(options_);
        new SettingsRowLayout(label, picker, row);
        optionsColumn->addWidget(row);
    };
    auto* gate = new QComboBox(options_);
    gate->setObjectName("settings.text.textStartsAfter");
    // Qt names a menu button by its current choice; the row's title goes in the description.
    gate->setAccessibleDescription(text::qtx("Text Starts After"));
    // Entries go in by the order of all(), so a position in the picker is also a position in that
    // list. Finding the current choice and reading a picked one both depend on this.
    for (const auto preference : StreamingDeliveryPreferences::all())
        gate->addItem(q(StreamingDeliveryPreferences::displayName(preference)));
    const auto& gates = StreamingDeliveryPreferences::all();
    // The distance from the start of the list is the picker's index: a gate found as the second
    // entry gives 1. A value that is not in the list gives the list's size, an index no entry has.
    gate->setCurrentIndex(
        static_cast<int>(std::find(gates.begin(), gates.end(), model_->streamingGate()) - gates.begin()));
    // activated is sent only when the user picks an entry, not by setCurrentIndex, so filling the
    // picker never writes to the model. No sync() follows, because nothing it redraws is read from
    // the gate.
    connect(gate, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { model_->selectStreamingGate(StreamingDeliveryPreferences::all().at(index)); });
    pickerRow(new QLabel(text::qtx("Text Starts After"), options_), gate);
    auto* freshness = new QComboBox(options_);
    freshness->setObjectName("settings.text.streamingFreshness");
    freshness->setAccessibleDescription(text::qtx("Streaming Freshness"));
    for (const auto choice : StreamingFreshnesses::all())
        freshness->addItem(q(StreamingFreshnesses::displayName(choice)));
    const auto& choices = StreamingFreshnesses::all();
    // Works as for the gate: the picker's index and the position in all() must stay the same
    // number.
    freshness->setCurrentIndex(
        static_cast<int>(std::find(choices.begin(), choices.end(), model_->freshness()) - choices.begin()));
    connect(freshness, QOverload<int>::of(&QComboBox::activated), this,
            [this](int index) { model_->selectFreshness(StreamingFreshnesses::all().at(index)); });
    pickerRow(new SettingsInfoLabel(
                  text::qtx("Streaming Freshness"),
                  {"streamingFreshness",
                   text::qtx("Faster shows each sentence sooner; more accurate waits for a little more context. "
                             "Takes effect the next time Orvel starts.")},
                  *help_, options_),
              freshness);
    input->addRow(options_);
    page->addSection(input);

    // Polish.
    auto* polishSection = new SettingsSection("wand.and.stars", text::qtx("Polish"));
    polishSection->addRow(settingsCaption(
        text::qtx("Orvel transcribes on this computer; polish runs on the chat server you name."), polishSection));
    // The notice starts hidden and keeps its place in the section; sync() shows it once the model
    // asks for it, which may be as late as the answer to askPolishBackend.
    notice_ = new QLabel(text::qtx(SettingsTextTabModel::kPolishNotice), polishSection);
    notice_->setObjectName("settings.text.polishNotice");
    notice_->setWordWrap(true);
    notice_->setAccessibleName(notice_->text());
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice_->hide();
    polishSection->addRow(notice_);
    shortSwitch_ = rowSwitch("skipShortPolish", text::qtx("Skip polish for short dictations"), this);
    // The stored state goes in before the handler is attached, so showing it here cannot be taken
    // for a user's change and written back.
    windowkit::showChecked(shortSwitch_, model_->shortPolish().enabled);
    windowkit::actOnToggle(shortSwitch_, this, [this](bool on) {
        model_->setShortPolishEnabled(on);
        sync();
    });
    polishSection->addLabelledRow(
        new SettingsInfoLabel(
            text::qtx("Skip polish for short dictations"),
            {"skipShortPolish",
             text::qtx("A short dictation lands straight away, spelled with your dictionary, without waiting for "
                       "the polish model.")},
            *help_),
        shortSwitch_, text::qtx("Skip polish for short dictations"));
    threshold_ = new QSpinBox(this);
    threshold_->setObjectName("settings.text.wordThreshold");
    // The range must be set before the value, because a spin box cuts its value to the range it
    // has at that moment. Under Qt's default range of 0 to 99, a stored threshold of 120 would
    // turn into 99.
    threshold_->setRange(static_cast<int>(SettingsTextTabModel::kThresholdMinimum),
                         static_cast<int>(SettingsTextTabModel::kThresholdMaximum));
    threshold_->setValue(static_cast<int>(model_->shortPolish().threshold));
    // Connected after the first setValue, so opening the page does not write the threshold back,
    // even if the range has cut it. sync() never sets this box, so an edit needs no redraw.
    connect(threshold_, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int value) { model_->setShortPolishThreshold(value); });
    // Label and number share one widget, so that sync() can hide both at once while the
    // short-dictation skip is off.
    thresholdRow_ = new QWidget;
    auto* thresholdLine = new QHBoxLayout(thresholdRow_);
    thresholdLine->setContentsMargins(kIndent, 0, 0, 0);
    // The label names the spin box to a screen reader, as every picker's does.
    auto* thresholdLabel = new QLabel(text::qtx("Up to this many words"), thresholdRow_);
    thresholdLabel->setBuddy(threshold_);
    thresholdLine->addWidget(thresholdLabel);
    thresholdLine->addStretch(1);
    // The box was made before its row existed, as a child of the view; here it moves under the row
    // and from then on is hidden and deleted with it.
    threshold_->setParent(thresholdRow_);
    threshold_->setAccessibleName(text::qtx("Up to this many words"));
    thresholdLine->addWidget(threshold_);
    polishSection->addRow(thresholdRow_);
    auto* appsLabel = new SettingsInfoLabel(
        text::qtx("Skip Polish for These Apps"),
        {"polishExcludedApps",
         text::qtx("In these Apps, dictation is still transcribed and pasted; only the polish step is skipped.")},
        *help_);
    auto* appsLine = new QHBoxLayout;
    appsLine->setContentsMargins(0, 6, 0, 0);
    appsLine->addWidget(appsLabel);
    appsLine->addStretch(1);
    polishSection->addRow(appsLine);
    // Only the layout of this inner widget is emptied and refilled by rebuildExclusions(); the
    // section around it stays as built.
    auto* list = new QWidget;
    exclusions_ = new QVBoxLayout(list);
    exclusions_->setContentsMargins(0, 0, 0, 0);
    exclusions_->setSpacing(8);
    polishSection->addRow(indented(list, polishSection));
    // A push button with a menu: its arrow has a place of its own beside the title.
    addApp_ = new windowkit::RoomyPushButton(windowkit::shellIcon("plus", palette().color(QPalette::ButtonText), 14),
                                             text::qtx("Add App"), this);
    addApp_->setObjectName("settings.text.addApp");
    addApp_->setAccessibleName(text::qtx("Add App"));
    addApp_->setIconSize(QSize(14, 14));
    auto* menu = new QMenu(addApp_);
    menu->setObjectName("settings.text.addAppMenu");
    // Running applications are listed afresh each time the menu opens.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        // Clearing deletes the actions the menu owns, and their connections go with them, so
        // reopening the menu leaves no old entries or handlers behind.
        menu->clear();
        for (const auto& app : model_->appsAvailableToAdd()) {
            QAction* action = menu->addAction(q(app.name));
            // The application is captured by value, as the loop's reference is gone by the time an
            // entry is chosen. The list can be rebuilt at once here: the chosen action belongs to
            // the menu, not to the rows being deleted.
            connect(action, &QAction::triggered, this, [this, app] {
                model_->add(app);
                rebuildExclusions();
            });
        }
    });
    addApp_->setMenu(menu);
    auto* addRow = new QHBoxLayout;
    addRow->setContentsMargins(kIndent, 0, 0, 0);
    addRow->addWidget(addApp_);
    addRow->addStretch(1);
    polishSection->addRow(addRow);
    page->addSection(polishSection);

    // Both calls use the controls made above through their member pointers, so they must stay
    // after the last of them.
    rebuildExclusions();
    sync();
    // Asked last, so that even an answer given during the call finds every control in place.
    if (hooks_.askPolishBackend) {
        hooks_.askPolishBackend([this, alive = std::weak_ptr<bool>(alive_)](bool configured) {
            // alive_ dies with the view, so an expired pointer means that the captured this no
            // longer exists and must not be touched. The test holds because the answer arrives on
            // the main thread, where the view is also destroyed: the view cannot go between the
            // test and the use.
            if (alive.expired()) return;
            model_->polishBackendReported(configured);
            sync();
        });
    }
}

SettingsTextTabView::~SettingsTextTabView() = default;

// Copies the model's state into the switches and into whatever they show or enable. It changes
// nothing in the model itself, and it leaves the pickers, the threshold's number and the excluded
// applications alone, so a change to those from elsewhere would not appear through it.
void SettingsTextTabView::sync() {
    windowkit::showChecked(wholeSwitch_, model_->isOn(InputMode::wholeDictation));
    windowkit::showChecked(streamingSwitch_, model_->isOn(InputMode::streaming));
    const bool streaming = model_->streamingOptionsEnabled();
    // Disabled controls draw in the palette's faded colours; an opacity effect inside the scrolling
    // page leaves stale copies of the block behind when the page scrolls.
    options_->setEnabled(streaming);
    notice_->setVisible(model_->showsPolishNotice());
    windowkit::showChecked(shortSwitch_, model_->shortPolish().enabled);
    thresholdRow_->setVisible(model_->shortPolish().enabled);
}

// Throws away all the rows and makes them again from the model, which keeps the order the model
// gives. It runs at construction and after each add or remove.
void SettingsTextTabView::rebuildExclusions() {
    // takeAt(0) hands over the first item until the layout is empty and it returns null. The item
    // is ours to delete at once; its widget goes through deleteLater, so that events still under
    // way for it can finish.
    while (QLayoutItem* item = exclusions_->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    const auto& apps = model_->excludedApps();
    // With no excluded application a single label fills the list, and the loop below makes no
    // rows.
    if (apps.empty()) {
        auto* empty = new QLabel(text::qtx(SettingsTextTabModel::kEmptyExclusions));
        empty->setObjectName("settings.text.noExcludedApps");
        empty->setAccessibleName(empty->text());
        exclusions_->addWidget(empty);
    }
    for (const auto& app : apps) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* name = new QLabel(q(app.name), row);
        name->setAccessibleName(q(app.name));
        line->addWidget(name);
        line->addStretch(1);
        auto* remove = new QToolButton(row);
        // Every row's button carries this same object name; the accessible name, which includes
        // the application's name, is what tells them apart.
        remove->setObjectName("settings.text.remove");
        remove->setText("−");
        remove->setToolTip(text::qtx("Remove"));
        remove->setAccessibleName(text::qtxf("Remove {0}", {q(app.name)}));
        // The application is copied because the button outlives the loop's reference. The model
        // changes at once and only the redraw waits; as the call is queued to this view, Qt drops
        // it if the view is destroyed first.
        connect(remove, &QToolButton::clicked, this, [this, app] {
            model_->remove(app);
            // Deferred: this button goes away with the rebuilt list.
            QMetaObject::invokeMethod(
                this, [this] { rebuildExclusions(); }, Qt::QueuedConnection);
        });
        line->addWidget(remove);
        exclusions_->addWidget(row);
    }
    // With nothing left to add the menu would open empty, so the button is disabled. Each add or
    // remove can change that, which is why the test sits at the end of the rebuild.
    if (addApp_) addApp_->setEnabled(!model_->appsAvailableToAdd().empty());
}

}  // namespace orvel::settings
