/*
 * Lays out the general settings tab and keeps it in step with a shared model. Control flows in a
 * circle: a click or toggle calls the model, the model's change callback calls sync(), and sync()
 * reads the model again and updates the controls. It also opens, updates or closes three message
 * boxes from optional texts in the model, and closing a box tells the model to drop its text. The
 * constructor must create the controls before its first sync(), and the destructor must detach the
 * callback, because the model can outlive the view. Two further functions ask for an export or
 * import file.
 */
#include "app/settings/qt/settings_general_tab_view.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/qt/settings_blocks.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/interface_file_dialog.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/checkable_binding.h"

namespace orvel::settings {

namespace {

// Reads the bytes as UTF-8, which is what the model's texts have to be.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The object name is a fixed identifier, while title arrives already translated and is also what a
// screen reader says.
QPushButton* button(const QString& title, const QString& objectName, QWidget* parent) {
    auto* b = new windowkit::RoomyPushButton(title, parent);
    b->setObjectName(objectName);
    b->setAccessibleName(title);
    return b;
}

// Puts several buttons into one widget so that they can be the single control of a labelled row.
// The holder has no parent until the row takes it, and it becomes the parent of its items. A
// hidden item leaves no gap, since box layouts skip it.
QWidget* group(std::initializer_list<QWidget*> items) {
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    for (QWidget* item : items) line->addWidget(item);
    return holder;
}

}  // namespace

SettingsGeneralTabView::SettingsGeneralTabView(std::shared_ptr<SettingsGeneralTabModel> model,
                                               SettingsGeneralTabHooks hooks, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), hooks_(std::move(hooks)) {
    setObjectName("settings.general");
    setAccessibleName(text::qtx("General settings"));
    // Dereferences hooks_.main, so that hook must be set. The group has to exist before the
    // sections below that hand it to their help buttons.
    help_ = new windowkit::InfoPopoverGroup(*hooks_.main, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    outer->addWidget(page);

    // Startup. The login item is an autostart entry, so it is always available.
    auto* startup = new SettingsSection("power", text::qtx("Startup"));
    // No state is set here; the sync() at the end of the constructor reads it from the model.
    login_ = new QCheckBox(this);
    login_->setObjectName("settings.general.launchAtLogin");
    windowkit::actOnToggle(login_, this, [this](bool on) { model_->setLaunchAtLogin(on); });
    startup->addLabelledRow(text::qtx("Launch Orvel when I log in"), login_);
    taskbar_ = new QCheckBox(this);
    taskbar_->setObjectName("settings.general.showInTaskbar");
    windowkit::showChecked(taskbar_, model_->showsInTaskbar());
    windowkit::actOnToggle(taskbar_, this, [this](bool on) { model_->setShowsInTaskbar(on); });
    startup->addLabelledRow(text::qtx("Show in taskbar"), taskbar_);
    page->addSection(startup);

    // Updates.
    auto* updatesSection = new SettingsSection(
        "arrow.triangle.2.circlepath", text::qtx("Updates"),
        // Without a host to name, a sentence of its own: a name put in place of {0} took the wrong case.
        hooks_.updateDomain.isEmpty()
            ? text::qtx("Orvel asks the update feed for new versions; the request carries only Orvel's version, "
                        "nothing about this computer.")
            : text::qtxf("Orvel asks {0} for new versions; the request carries only Orvel's version, nothing about "
                         "this computer.",
                         {hooks_.updateDomain}));
    // Both the tick and whether the box can be used at all come from the model in sync().
    automatic_ = new QCheckBox(this);
    automatic_->setObjectName("settings.general.automaticChecks");
    windowkit::actOnToggle(automatic_, this, [this](bool on) { model_->setAutomaticUpdateChecks(on); });
    updatesSection->addLabelledRow(text::qtx("Check for updates automatically"), automatic_);
    // Starts empty; sync() fills in the text and renews the accessible name, which settingsCaption
    // took from the empty string.
    status_ = settingsCaption({}, this);
    status_->setObjectName("settings.general.updateStatus");
    updatesSection->addRow(status_);
    checkNow_ = button(text::qtx("Check Now"), "settings.general.checkNow", this);
    connect(checkNow_, &QPushButton::clicked, this, [this] { model_->checkNow(); });
    // The button already has the name "Check Now", so the row's longer label does not replace it;
    // the label is still linked to the button as its buddy.
    updatesSection->addLabelledRow(text::qtx("Check for Updates Now"), checkNow_);
    page->addSection(updatesSection);

    // Diagnostics and the setup guide.
    auto* diagnostics =
        new SettingsSection("stethoscope", text::qtx("Diagnostics"),
                            QString(text::qtx("The exported file holds Orvel's own logs, never text you dictated.")));
    // sync() shows this button only while the model holds an exported file.
    showInFiles_ = button(text::qtx("Show in File Manager"), "settings.general.showInFiles", this);
    connect(showInFiles_, &QPushButton::clicked, this, [this] { model_->showExportedDiagnostics(); });
    exportDiagnostics_ = button(text::qtx("Export Diagnostics"), "settings.general.exportDiagnostics", this);
    connect(exportDiagnostics_, &QPushButton::clicked, this, [this] { model_->exportDiagnostics(); });
    // The button that comes and goes stands first. The group is placed at the trailing edge, so
    // Export Diagnostics keeps its place when the other one appears.
    diagnostics->addLabelledRow(text::qtx("Diagnostics"), group({showInFiles_, exportDiagnostics_}));
    // Kept in a local because sync() never changes it; the view owns it through its parent.
    auto* showAgain = button(text::qtx("Show Again"), "settings.general.showAgain", this);
    connect(showAgain, &QPushButton::clicked, this, [this] { model_->showSetupGuideAgain(); });
    // This label is a widget with its own help button, so its text is not a sibling of Show Again.
    // The row therefore gets a hidden copy of "Setup Guide" that labels the button for assistive
    // technology.
    diagnostics->addLabelledRow(
        new SettingsInfoLabel(text::qtx("Setup Guide"),
                              {"setupGuide", text::qtx("Walks you through the permissions and a first dictation again; "
                                                       "your dictionary, shortcuts and settings stay as they are.")},
                              *help_),
        showAgain, text::qtx("Show Again"));
    page->addSection(diagnostics);

    // Feedback.
    auto* feedback = new SettingsSection(
        "paperplane", text::qtx("Feedback"),
        QString(text::qtx("Send Feedback opens an e-mail draft to Orvel's makers; nothing you dictated is included.")));
    auto* send = button(text::qtx("Send Feedback"), "settings.general.sendFeedback", this);
    connect(send, &QPushButton::clicked, this, [this] { model_->sendFeedback(); });
    feedback->addLabelledRow(text::qtx("Feedback"), send);
    page->addSection(feedback);

    // Screen reading: the consent the desktop has no privacy pane for.
    auto* screen = new SettingsSection(
        "eye", text::qtx("Screen Reading"),
        QString(text::qtx(
            "While you dictate, Orvel reads the text of the window in front to recognise the names and terms it "
            "shows. The text stays on this computer.")));
    // Ticking and unticking go straight to the model as giving and withdrawing consent, with no
    // further question in this view.
    screenContext_ = new QCheckBox(this);
    screenContext_->setObjectName("settings.general.screenContext");
    windowkit::showChecked(screenContext_, model_->screenContextConsent());
    windowkit::actOnToggle(screenContext_, this, [this](bool on) { model_->setScreenContextConsent(on); });
    screen->addLabelledRow(text::qtx("Read the front window for context"), screenContext_);
    page->addSection(screen);

    // Backup.
    auto* backup = new SettingsSection(
        "externaldrive", text::qtx("Backup"),
        QString(text::qtx("One file with your dictionary and all settings, for moving to a new computer.")),
        SettingsHelp{"backup",
                     text::qtx("Importing replaces your current settings, which are saved to a backup file first. "
                               "Recordings and logs are never included.")},
        help_);
    auto* exportButton = button(text::qtx("Export Settings"), "settings.general.exportSettings", this);
    connect(exportButton, &QPushButton::clicked, this, [this] { model_->exportBackup(); });
    // This button asks the model to pick a file. Replacing the settings is a separate call, made
    // by the Replace button further down, so choosing a file and confirming it stay two steps.
    auto* importButton = button(text::qtx("Import Settings"), "settings.general.importSettings", this);
    connect(importButton, &QPushButton::clicked, this, [this] { model_->pickBackupToImport(); });
    backup->addLabelledRow(text::qtx("Backup"), group({exportButton, importButton}));
    summary_ = new QLabel(this);
    // A QLabel guesses by default whether its text is rich text. Plain text makes it show tags in
    // the summary as ordinary characters.
    summary_->setTextFormat(Qt::PlainText);
    summary_->setObjectName("settings.general.backupSummary");
    summary_->setWordWrap(true);
    backup->addRow(summary_);
    auto* replace = button(text::qtx("Replace"), "settings.general.replace", this);
    connect(replace, &QPushButton::clicked, this, [this] { model_->confirmBackupImport(); });
    auto* cancel = button(text::qtx("Cancel"), "settings.general.cancelImport", this);
    connect(cancel, &QPushButton::clicked, this, [this] { model_->cancelBackupImport(); });
    // The whole row is kept, not the two buttons, so that sync() can show and hide the question
    // together with its answers.
    confirmRow_ =
        backup->addLabelledRow(text::qtx("Replace your current settings with this file's?"), group({replace, cancel}));
    page->addSection(backup);

    // Legal.
    auto* legal = new SettingsSection("doc.text", text::qtx("Legal"));
    auto* privacy = button(text::qtx("Privacy Policy"), "settings.general.privacyPolicy", this);
    privacy->setFlat(true);
    windowkit::showFocusWhenFlat(*privacy);
    // Without an address the link stays visible but cannot be pressed.
    privacy->setEnabled(!hooks_.privacyURL.isEmpty());
    connect(privacy, &QPushButton::clicked, this, [this] {
        // The hook may be unset, in which case a click does nothing.
        if (hooks_.openURL) hooks_.openURL(hooks_.privacyURL);
    });
    // The stretch after the link takes the spare width, so the flat button stays at the leading
    // edge at its own size. The returned layout has no owner until addRow puts it on a holder
    // widget.
    const auto leading = [](QWidget* link) {
        auto* line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(link);
        line->addStretch(1);
        return line;
    };
    legal->addRow(leading(privacy));
    // The row exists only if the hook was set at construction, which is why its click handler
    // calls the hook without testing it again.
    if (hooks_.showNotices) {
        auto* notices = button(text::qtx("Open Source Licenses"), "settings.general.openSourceLicenses", this);
        notices->setFlat(true);
        windowkit::showFocusWhenFlat(*notices);
        connect(notices, &QPushButton::clicked, this, [this] { hooks_.showNotices(); });
        legal->addRow(leading(notices));
    }
    page->addSection(legal);

    // Registered after the controls exist, because sync() uses them without checking. The callback
    // holds a bare pointer to this view, which the destructor has to take back.
    model_->setOnChange([this] { sync(); });
    sync();
}

SettingsGeneralTabView::~SettingsGeneralTabView() {
    // Work the tab started may still finish: it must not reach this view.
    model_->setOnChange(nullptr);
    // The boxes are children of the window, not of this view, so they would stay open after it. A
    // box that is already gone reads as null here. Calling close() instead would run the finished
    // handler and dismiss the text in the model.
    for (auto* alert : {diagnosticsAlert_.data(), backupAlert_.data(), restoredAlert_.data()})
        if (alert) alert->deleteLater();
}

// Reads the full state each time instead of being told what changed, so it can run at any moment
// and as often as needed.
void SettingsGeneralTabView::sync() {
    windowkit::showChecked(login_, model_->launchAtLogin());
    windowkit::showChecked(taskbar_, model_->showsInTaskbar());
    windowkit::showChecked(automatic_, model_->automaticUpdateChecks());
    // A build that cannot install updates offers no automatic checks; the status line says why.
    automatic_->setEnabled(model_->offersAutomaticUpdates());
    status_->setText(q(model_->updateStatusLine()));
    status_->setAccessibleName(status_->text());
    // Disabled while a check is running, so a second one cannot be started from this button.
    checkNowFocus_.setEnabled(*checkNow_, !model_->isCheckingNow());
    // The button depends on whether a file exists to be shown, not on whether the latest export
    // succeeded.
    showInFiles_->setVisible(model_->exportedDiagnostics().has_value());
    exportFocus_.setEnabled(*exportDiagnostics_, !model_->isExportingDiagnostics());
    windowkit::showChecked(screenContext_, model_->screenContextConsent());
    // A value means that an import waits for an answer. Summary and confirmation row then appear
    // together, and both vanish when the value is gone.
    const auto summary = model_->pendingSummary();
    summary_->setVisible(summary.has_value());
    // Emptied when nothing is pending, so that neither the label nor its accessible name keeps the
    // summary of an earlier file.
    summary_->setText(summary ? q(*summary) : QString());
    summary_->setAccessibleName(summary_->text());
    if (confirmRow_) confirmRow_->setVisible(summary.has_value());
    // Each box has its own pointer, title and dismiss call, so the three can come and go
    // independently.
    showAlert(diagnosticsAlert_, text::qtx("Could not export diagnostics"), model_->diagnosticsFailure(),
              [this] { model_->dismissDiagnosticsFailure(); });
    showAlert(backupAlert_, text::qtx("Backup"), model_->backupFailure(), [this] { model_->dismissBackupFailure(); });
    showAlert(restoredAlert_, text::qtx("Settings restored"), model_->backupNotice(),
              [this] { model_->dismissBackupNotice(); });
}

// Brings one box in line with one optional text. No text closes an open box, a text with a box
// open replaces the words in place, and a text without a box opens a new one; repeated sync()
// calls therefore never pile up boxes. The finished handler keeps a reference to shown, so callers
// must pass a member of the view, never a local variable.
void SettingsGeneralTabView::showAlert(QPointer<QMessageBox>& shown, const QString& title,
                                       const std::optional<std::string>& text, std::function<void()> dismiss) {
    if (!text) {
        // close() runs the finished handler, which calls dismiss although the model's text is
        // already gone; dismiss must accept that.
        if (shown) shown->close();
        return;
    }
    if (shown) {
        shown->setText(q(*text));
        return;
    }
    // Created without text, so that the format is set before any text arrives. Its parent is the
    // top-level window, which the window modality below then blocks.
    auto* alert = new QMessageBox(QMessageBox::NoIcon, title, {}, QMessageBox::Ok, window());
    // The text may quote a backup file: shown as the characters it holds, never as markup or links.
    alert->setTextFormat(Qt::PlainText);
    alert->setText(q(*text));
    alert->setObjectName("settings.general.alert");
    alert->setAccessibleName(title);
    alert->setInformativeText({});
    // The box deletes itself after closing, so nothing else needs to free it and shown has to be a
    // QPointer.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    // The parameter named text does not get in the way here: before ::, C++ looks for namespaces
    // and types only.
    if (QAbstractButton* ok = alert->button(QMessageBox::Ok)) ok->setAccessibleName(text::qtx("OK"));
    // Whatever closes it (OK, Escape, the window's close button), the text is cleared.
    connect(alert, &QMessageBox::finished, this, [&shown, dismiss = std::move(dismiss)] {
        // Cleared before dismiss() because the closed box is deleted a little later. If dismiss()
        // leads back into sync(), a new text must open a new box instead of going into the closed
        // one.
        shown.clear();
        dismiss();
    });
    shown = alert;
    // open() returns at once, unlike exec(), so sync() can go on to the next box.
    alert->open();
}

// Blocks in the dialog until the user decides and returns nothing on cancel. It only picks a path;
// no file is written here.
std::optional<std::filesystem::path> SettingsGeneralTabView::chooseExportFile(QWidget* parent,
                                                                              const std::string& proposedName) {
    QFileDialog dialog(parent, text::qtx("Export Settings"));
    dialog.setObjectName("settings.general.savePanel");
    windowkit::useInterfaceLanguage(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type the name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter("JSON (*.json)");
    // Added when the typed name has no suffix: "settings" becomes "settings.json".
    dialog.setDefaultSuffix("json");
    dialog.selectFile(q(proposedName));
    // An accepted dialog with an empty selection is treated like a cancelled one, which also keeps
    // front() below from reading an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

// The counterpart for reading: the dialog accepts one file that already exists. The filter goes by
// the file's name, and nothing here looks at the contents, so the path says nothing about whether
// the file can be imported.
std::optional<std::filesystem::path> SettingsGeneralTabView::chooseImportFile(QWidget* parent) {
    QFileDialog dialog(parent, text::qtx("Import Settings"));
    dialog.setObjectName("settings.general.openPanel");
    windowkit::useInterfaceLanguage(dialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter("JSON (*.json)");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

}  // namespace orvel::settings
