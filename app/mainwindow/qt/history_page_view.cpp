/*
 * Shows the dictation history as a searchable list, with a button that imports an audio file. A
 * change in the model runs sync(), which picks the error, empty or list page, adds row notes and
 * calls entriesChanged() on the list. The list makes widgets for the rows on screen only:
 * relayout() turns estimated and measured heights into tops_, then places, reuses or drops rows.
 * Import and retranscription share one AudioImportFlow, whose stage changes refresh the import
 * control and the rows. Focus rests on widgets that may be remade, so relayout() parks it and puts
 * it back.
 */
#include "app/mainwindow/qt/history_page_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "app/mainwindow/history_date_line.h"
#include "app/mainwindow/qt/copy_icon_button.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::mainwindow {

using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::RoomyPushButton;
using windowkit::shellFont;
using windowkit::shellIcon;
using windowkit::shellIconPixmap;
using windowkit::ShellListRowMetrics;
using windowkit::ShellPageMetrics;
using windowkit::ShellSurfaceFill;

using dictation::AudioImportFlow;
using dictation::RetranscribeAvailability;
using history::HistoryEntry;

namespace {

// N_ leaves the literal as it is; sync() passes it through text::qtx when it makes the note, so
// the note is in the language in use then.
constexpr const char* kCaptureEndedEarlyNote =
    N_("The recording stopped before you let go of the key — this is what it heard until then");

constexpr const char* kPasswordFieldNote =
    N_("Dictated into a password field — Orvel keeps neither its text nor its recording");

constexpr int kRowPadding = static_cast<int>(ShellPageMetrics::rowHorizontalPadding);
constexpr int kLabelSlot = 50;    // the least room of the row labels' column
constexpr int kLabelSpacing = 8;  // between the labels' column and the values
// Used both to place the button in RowContent and to reckon the date line in readMeasures(), so
// the two agree on the height of a row's first line.
constexpr int kRetranscribeHeight = 22;
// RowContent adds this gap after each line and rowHeightAround() counts it before each line but
// the first. Both must use the same number, or rows get cut off or grow loose.
constexpr int kLineSpacing = 6;

QFont captionFont(const QWidget* widget) { return shellFont(widget, 9.5); }
QFont labelFont(const QWidget* widget) { return shellFont(widget, 8.5, QFont::DemiBold); }

// Where a labelled value starts: the labels' column is as wide as the widest label of the language
// in use ("Texte d'origine" needs more than "Original"), and every row lines up on it.
int valueIndent(const QWidget* widget) {
    const QFontMetrics metrics(labelFont(widget));
    const int widest =
        std::max(metrics.horizontalAdvance(text::qtx("Original")), metrics.horizontalAdvance(text::qtx("Enhanced")));
    // With a widest label of 44 pixels the slot of 50 wins and values start at 50 + 8 = 58; with
    // one of 80 they start at 81 + 8 = 89. The result is counted from the row's left padding, not
    // from its edge.
    return std::max(kLabelSlot, widest + 1) + kLabelSpacing;
}

// Turns how a run ended into the note shown to the user. Only a failure brings its own text; the
// other outcomes have fixed, translated ones. The import control and retranscribe() share it.
QString outcomeNote(const AudioImportFlow::Outcome& outcome) {
    switch (outcome.kind) {
        case AudioImportFlow::Outcome::Kind::imported: return text::qtx("Imported");
        case AudioImportFlow::Outcome::Kind::failed: return QString::fromStdString(outcome.text);
        case AudioImportFlow::Outcome::Kind::busy: return text::qtx("Finish the current dictation first");
        case AudioImportFlow::Outcome::Kind::noSpeech: return text::qtx("No speech was found in this file");
    }
    return {};
}

// The tooltip of a row's Retranscribe button: what it does when it is ready, otherwise why it is
// switched off.
QString helpText(RetranscribeAvailability::Kind kind) {
    switch (kind) {
        case RetranscribeAvailability::Kind::ready:
            return text::qtx(
                "Runs the retained recording through the current engine and polish again, and files the "
                "result as a new history row — this row stays untouched.");
        case RetranscribeAvailability::Kind::noRecordingKept:
            return text::qtx("No recording was kept for this dictation");
        case RetranscribeAvailability::Kind::recordingGone:
            return text::qtx("The recording this row points to is no longer on this computer");
        case RetranscribeAvailability::Kind::busy: return text::qtx("Finish the current dictation first");
    }
    return {};
}

// Fades the label by giving its text colour an opacity, taken from the label's own palette. Only
// WindowText changes, so the other colours stay.
void setSecondary(QLabel* label, double opacity = 0.6) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, PaletteColors::primary(label->palette(), opacity));
    label->setPalette(palette);
}

// Sets the colour in both cases, not just for errors, because the import control reuses one label:
// a plain note after a failed import must lose the red.
void setNoteColour(QLabel* label, bool isError) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText,
                     isError ? QColor(0xd7, 0x2f, 0x2f) : PaletteColors::secondary(label->palette()));
    label->setPalette(palette);
}

QLabel* selectableValue(const QString& text, QWidget* parent) {
    auto* value = new QLabel(text, parent);
    value->setWordWrap(true);
    // A transcript is shown letter by letter: without this, QLabel would guess the format and
    // could render dictated text such as <b> as markup.
    value->setTextFormat(Qt::PlainText);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Reached through its row: Tab stops at the row, not at each of its texts.
    value->setFocusPolicy(Qt::ClickFocus);
    value->setAccessibleName(text);
    value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return value;
}

// A small faded line. The font comes from the parent, so it follows the size readMeasures() uses
// for captions. It does not wrap unless the caller asks for it, as makeRow() does for notes.
QLabel* captionLine(const QString& text, double opacity, QWidget* parent) {
    auto* line = new QLabel(text, parent);
    line->setFont(captionFont(parent));
    line->setAccessibleName(text);
    setSecondary(line, opacity);
    return line;
}

// The container of the list, the search field: a rounded shape filled and outlined.
void paintRounded(QPainter& painter, const QRectF& rect, double radius, const QPalette& palette) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel puts the middle of the one-pixel outline on pixel centres. The
    // line stays sharp, and its outer edge ends exactly at the rectangle instead of being clipped.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, palette.color(QPalette::Base));
    painter.setPen(QPen(PaletteColors::primary(palette, 0.08), 1));
    painter.drawPath(path);
}

class SearchBox final : public QWidget {
public:
    explicit SearchBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintRounded(painter, rect(), 8, palette());
    }
};

// A row's lines stacked by hand: wrapped text is measured once per width, which keeps a row cheap
// to make while the list scrolls (a layout would ask every wrapping label for several sizes).
class RowContent final : public QWidget {
public:
    // `value` spans the row, or starts past the labels' column when `label` is given; `trailing`
    // sits at the right end.
    void addLine(QLabel* value, QLabel* label = nullptr, QWidget* trailing = nullptr, int maxLines = 0) {
        lines_.push_back({value, label, trailing, maxLines});
    }
    // Room kept clear at the right edge for a trailing widget: the row's copy button shows there
    // under the pointer, and covered the end of "Retranscribe this audio".
    void keepClearAtRight(int pixels) { clearAtRight_ = pixels; }

protected:
    void resizeEvent(QResizeEvent*) override {
        int y = static_cast<int>(ShellListRowMetrics::verticalPadding);
        const int left = kRowPadding, right = width() - kRowPadding;
        const int indent = valueIndent(this);
        for (const auto& line : lines_) {
            const int x = line.label ? left + indent : left;
            int available = right - x;
            int height = line.value->fontMetrics().height();
            if (line.trailing) {
                const QSize hint = line.trailing->sizeHint();
                // The trailing widget ends at the padding or before the clear strip, whichever is
                // further left. With width 400, padding 12 and 40 kept clear, right is 388 and end
                // is 360, so a button 150 wide starts at 210. The value loses 28 + 150 + 8 = 186
                // pixels and stops 8 short of the button.
                const int end = std::min(right, width() - clearAtRight_);
                line.trailing->setGeometry(end - hint.width(), y, hint.width(), kRetranscribeHeight);
                available -= right - end + hint.width() + 8;
                height = std::max(height, kRetranscribeHeight);
            }
            // A wrapping value gets the height of its text at this width; an empty or unwrapped
            // one keeps one line of its font. The width is at least 1, so a very narrow row still
            // gives the font metrics a valid rectangle.
            if (line.value->wordWrap() && !line.value->text().isEmpty()) {
                height = line.value->fontMetrics()
                             .boundingRect(QRect(0, 0, std::max(1, available), INT_MAX), Qt::TextWordWrap,
                                           line.value->text())
                             .height();
                // Text past the limit is cut off, not elided. rowHeightAround() sets aside the
                // same two lines for a note, so a long note cannot push over the row's end.
                if (line.maxLines > 0) height = std::min(height, line.maxLines * line.value->fontMetrics().height());
            }
            line.value->setGeometry(x, y, std::max(1, available), height);
            // The label sits on the value's first baseline.
            if (line.label)
                line.label->setGeometry(left,
                                        y + line.value->fontMetrics().ascent() - line.label->fontMetrics().ascent(),
                                        indent - kLabelSpacing, line.label->fontMetrics().height());
            y += height + kLineSpacing;
        }
    }

private:
    struct Line {
        QLabel* value;
        QLabel* label;
        QWidget* trailing;
        int maxLines;
    };
    // In order from top to bottom. The pointers are borrowed: the widgets belong to their Qt
    // parent.
    std::vector<Line> lines_;
    int clearAtRight_ = 0;
};

}  // namespace

// --- Import control ------------------------------------------------------------------------------

ImportAudioControl::ImportAudioControl(std::shared_ptr<AudioImportFlow> importer, HistoryPageHooks hooks,
                                       std::function<void()> onImported, QWidget* parent)
    : QWidget(parent), importer_(std::move(importer)), hooks_(std::move(hooks)), onImported_(std::move(onImported)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(importer_ ? 8 : 6);
    button_ = new RoomyPushButton(shellIcon("waveform.badge.plus", PaletteColors::primary(palette()), 16),
                                  text::qtx("Import Audio"), this);
    nameControl(button_, "history.import", text::qtx("Import Audio"));
    // Without an importer the constructor ends here: spinner_ and status_ are not created and the
    // button has no click handler. refresh() and pick() therefore test importer_ before they touch
    // anything else.
    if (!importer_) {
        // This build without an importer: the same button, switched off, with a badge.
        button_->setEnabled(false);
        row->addWidget(button_);
        auto* badge = new QLabel(text::qtx("Not yet available"), this);
        nameControl(badge, "history.import.badge", text::qtx("Not yet available"));
        badge->setFont(shellFont(this, 8.5, QFont::DemiBold));
        badge->setContentsMargins(7, 3, 7, 3);
        badge->setStyleSheet("QLabel { background: rgba(128,128,128,38); border-radius: 9px; }");
        row->addWidget(badge);
        setToolTip(text::qtx("This version transcribes what you dictate, not audio files you already have."));
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.6);
        setGraphicsEffect(effect);
        return;
    }
    // A busy bar without an end: the import's length is unknown until the engine answers.
    auto* spinner = new QProgressBar(this);
    nameControl(spinner, "history.import.spinner", text::qtx("Importing"));
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    spinner->hide();
    row->addWidget(spinner);
    spinner_ = spinner;
    status_ = new QLabel(this);
    nameControl(status_, "history.import.status", "");
    status_->setFont(captionFont(this));
    // refresh() elides to this same width, so a long error message cannot squeeze the search field
    // next to it.
    status_->setMaximumWidth(260);
    row->addWidget(status_);
    button_->setToolTip(text::qtx("Choose an audio file to transcribe"));
    connect(button_, &QPushButton::clicked, this, [this] { pick(); });
    row->addWidget(button_);
    // Sets the first state from the importer's stage, which may be busy already when the page is
    // opened during a run.
    refresh();
}

QString ImportAudioControl::stageLabel(AudioImportFlow::Stage stage) {
    return stage == AudioImportFlow::Stage::polishing ? text::qtx("Polishing…") : text::qtx("Transcribing…");
}

// Rebuilds the control's look from two things, the importer's stage and note_. A running stage
// hides the note without dropping it. It can be called at any time and as often as wanted, and
// does nothing without an importer.
void ImportAudioControl::refresh() {
    if (!importer_) return;
    const bool working = importer_->stage() != AudioImportFlow::Stage::idle;
    buttonFocus_.setEnabled(*button_, !working);
    spinner_->setVisible(working);
    QString text;
    if (working) {
        text = stageLabel(importer_->stage());
        setSecondary(status_);
    } else if (note_) {
        text = note_->text;
        setNoteColour(status_, note_->isError);
    }
    // Only the visible text is shortened; the accessible name and the tooltip below carry the
    // whole of it. With neither a stage nor a note, all three become empty.
    status_->setText(status_->fontMetrics().elidedText(text, Qt::ElideRight, status_->maximumWidth()));
    status_->setAccessibleName(text);
    status_->setToolTip(text);
}

// Asks for a file and hands it to the importer, then shows how it ended as a note. It does nothing
// while a run is going on, a retranscription from a row included, because both use the same
// importer and its stage.
void ImportAudioControl::pick() {
    if (!importer_ || importer_->stage() != AudioImportFlow::Stage::idle || !hooks_.pickFile) return;
    const auto file = hooks_.pickFile(window());
    if (!file) return;  // cancelled: the previous note stays
    // The old note goes only once a file is chosen, so the result of an earlier import does not
    // stand beside the new one.
    note_.reset();
    refresh();
    QPointer<ImportAudioControl> self(this);
    // Copied so that the callback does not have to read it from the control, which may be gone by
    // the time the import ends.
    auto onImported = onImported_;
    importer_->runPicked(*file, [self, onImported](AudioImportFlow::Outcome outcome) {
        // The import outlives a page that was left; its row is read like any other later.
        if (!self) return;
        self->note_ = HistoryNote{outcomeNote(outcome), outcome.kind != AudioImportFlow::Outcome::Kind::imported};
        self->refresh();
        // Only a successful import adds something to the list. The callback given by the page
        // schedules a reload, which brings in the new row.
        if (outcome.kind == AudioImportFlow::Outcome::Kind::imported && onImported) onImported();
    });
    // The file is decoded and transcribed off the interface: the spinner shows meanwhile.
    if (self) self->refresh();
}

// --- Page ----------------------------------------------------------------------------------------

HistoryPageView::HistoryPageView(std::shared_ptr<history::HistoryViewModel> model,
                                 std::shared_ptr<AudioImportFlow> importer, HistoryPageHooks hooks, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), importer_(std::move(importer)), hooks_(std::move(hooks)) {
    nameControl(this, "history", text::qtx("History page"));
    // A default for callers that give no clipboard hook. It is set before any row is made, because
    // makeRow() copies the hook into each row and calls it without a test.
    if (!hooks_.writeClipboard)
        hooks_.writeClipboard = [](const QString& text) { QApplication::clipboard()->setText(text); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, static_cast<int>(ShellPageMetrics::headerSpacing), 0, 0);
    column->setSpacing(static_cast<int>(ShellPageMetrics::headerSpacing));

    auto* header = new QHBoxLayout;
    const int inset = static_cast<int>(ShellPageMetrics::contentInset);
    header->setContentsMargins(inset, 0, inset, 0);
    header->setSpacing(12);
    auto* searchBox = new SearchBox(this);
    searchBox->setMaximumWidth(360);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 7, 10, 7);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(searchBox);
    glass->setPixmap(shellIconPixmap("magnifyingglass", PaletteColors::secondary(palette()), 14, devicePixelRatioF()));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox);
    nameControl(search_, "history.search", text::qtx("Search transcriptions..."));
    search_->setPlaceholderText(text::qtx("Search transcriptions..."));
    search_->setFrame(false);
    search_->setStyleSheet("QLineEdit { background: transparent; }");
    searchRow->addWidget(search_, 1);
    // textEdited reports the user's typing only. The setText() in sync() does not raise it, so
    // writing the model's search text back into the field does not start another search.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setSearchText(text.toStdString()); });
    header->addWidget(searchBox, 1);
    header->addStretch(0);
    importControl_ = new ImportAudioControl(
        importer_, hooks_, [this] { model_->scheduleReload(false); }, this);
    header->addWidget(importControl_);
    column->addLayout(header);

    // The order of the addWidget() calls on this stack is its index: 0 is the error, 1 the empty
    // state, 2 the list. sync() chooses by these numbers, so a page added in between means
    // changing them there.
    content_ = new QStackedWidget(this);
    errorText_ = new QLabel(content_);
    errorText_->setObjectName("history.error");
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    errorText_->setMargin(16);
    setSecondary(errorText_);
    content_->addWidget(errorText_);

    emptyState_ = new QWidget(content_);
    auto* empty = new QVBoxLayout(emptyState_);
    empty->setSpacing(6);
    empty->addStretch(1);
    emptyTitle_ = new QLabel(emptyState_);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    setSecondary(emptyTitle_);
    emptyDetail_ = new QLabel(text::qtx("Try a different search term"), emptyState_);
    emptyDetail_->setAccessibleName(emptyDetail_->text());
    emptyDetail_->setAlignment(Qt::AlignCenter);
    emptyDetail_->setFont(captionFont(this));
    setSecondary(emptyDetail_);
    empty->addWidget(emptyTitle_);
    empty->addWidget(emptyDetail_);
    empty->addStretch(1);
    content_->addWidget(emptyState_);

    auto* listHolder = new QWidget(content_);
    auto* holderLayout = new QVBoxLayout(listHolder);
    holderLayout->setContentsMargins(inset, 0, inset, inset);
    list_ = new HistoryListView(*this, listHolder);
    holderLayout->addWidget(list_);
    content_->addWidget(listHolder);
    column->addWidget(content_, 1);

    // Chained: the observer found here is called first, then this page's. It is installed after
    // importControl_ and list_ exist, as stageChanged() uses both.
    if (importer_) {
        previousStageObserver_ = importer_->onStageChange;
        importer_->onStageChange = [this, previous = previousStageObserver_](AudioImportFlow::Stage stage) {
            if (previous) previous(stage);
            stageChanged();
        };
    }
    // Registered once every widget is there, because sync() writes to all the pages. The call
    // after it shows the state the model has already, without waiting for a change.
    model_->onChange([this] { sync(); });
    sync();
}

// Takes back each callback that captured this, as the model and the importer are shared and may
// outlive the page. Runs still going on hold only a weak reference to alive_, which expires with
// the page.
HistoryPageView::~HistoryPageView() {
    *alive_ = false;
    if (importer_) importer_->onStageChange = previousStageObserver_;
    model_->onChange(nullptr);
    if (subscription_) model_->unsubscribeStoreEvents(*subscription_);
}

void HistoryPageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // First appearance loads; a later one catches up on rows filed while the page was away.
    if (!model_->entries().empty() || model_->hasPendingReload())
        model_->mergeNewRowsFromStore();
    else
        model_->scheduleReload(false);
    // The store is watched only while the page is shown. The test keeps a second show event from
    // subscribing twice.
    if (!subscription_) subscription_ = model_->subscribeStoreEvents([this] { model_->mergeNewRowsFromStore(); });
}

void HistoryPageView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Rows filed from here on are not reported to the page; the merge in the next showEvent()
    // picks them up.
    if (subscription_) model_->unsubscribeStoreEvents(*subscription_);
    subscription_.reset();
}

void HistoryPageView::stageChanged() {
    importControl_->refresh();
    list_->notesChanged();  // every row's retranscribe button reads the stage again
}

// Brings the whole page in line with the model and runs on each of its changes. Notes are added
// before the list is told, because they count in a row's height and in its signature.
void HistoryPageView::sync() {
    // Set only when it differs: setText() moves the cursor to the end, which would disturb someone
    // typing in the middle of the field.
    if (search_->text().toStdString() != model_->searchText())
        search_->setText(QString::fromStdString(model_->searchText()));
    const auto& entries = model_->entries();
    // An error takes the page only when there is nothing to show; rows already loaded stay in
    // view. While a first load is still running, the empty list is shown rather than "No
    // transcriptions yet".
    if (model_->loadError() && entries.empty()) {
        errorText_->setText(QString::fromStdString(*model_->loadError()));
        errorText_->setAccessibleName(errorText_->text());
        content_->setCurrentIndex(0);
    } else if (entries.empty() && !model_->isLoading()) {
        // Spaces alone count as a search.
        const bool searching = !model_->searchText().empty();
        emptyTitle_->setText(searching ? text::qtx("No results found") : text::qtx("No transcriptions yet"));
        emptyTitle_->setAccessibleName(emptyTitle_->text());
        emptyDetail_->setVisible(searching);
        content_->setCurrentIndex(1);
    } else {
        content_->setCurrentIndex(2);
    }
    // A row's own note (a retranscription's outcome) stands before the capture's.
    for (const auto& entry : entries) {
        // emplace() leaves a note that is already there, so the order of precedence is
        // retranscription, early end, password field. It also makes repeated calls harmless: the
        // same entry gets its note once.
        if (entry.captureEndedEarly) rowNotes_.emplace(entry.id, HistoryNote{text::qtx(kCaptureEndedEarlyNote), false});
        if (entry.passwordField) rowNotes_.emplace(entry.id, HistoryNote{text::qtx(kPasswordFieldNote), false});
    }
    list_->entriesChanged();
}

// Runs a row's recording again. Success leaves no note, because the result arrives as a new row
// through the reload; any other outcome is written on the row itself. Clearing the old note first
// keeps it from standing there during the new run.
void HistoryPageView::retranscribe(const HistoryEntry& entry) {
    if (!importer_) return;
    // Decided afresh at the click: the stage or the recording may have changed since the row's
    // button was made.
    const auto availability = RetranscribeAvailability::decide(*importer_, entry.audioFileURL);
    if (availability.kind != RetranscribeAvailability::Kind::ready) return;
    rowNotes_.erase(entry.id);
    list_->notesChanged();
    std::weak_ptr<bool> alive = alive_;
    // The id is copied, as the entry may be gone when the run ends. A note for an id no longer in
    // the list is simply not shown.
    const std::int64_t id = entry.id;
    importer_->run(availability.url, [this, alive, id](AudioImportFlow::Outcome outcome) {
        if (alive.expired()) return;
        if (outcome.kind == AudioImportFlow::Outcome::Kind::imported) {
            model_->scheduleReload(false);
            return;
        }
        rowNotes_[id] = HistoryNote{outcomeNote(outcome), true};
        list_->notesChanged();
    });
}

// --- List ----------------------------------------------------------------------------------------

namespace {

constexpr char kRowName[] = "history.row";

// A row is read as an item of the list, by its text, with its time and state as the description.
QAccessibleInterface* historyRowAccessible(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<HoverCopyRow*>(object); row && row->objectName() == kRowName)
        return new QAccessibleWidget(row, QAccessible::ListItem);
    return nullptr;
}

}  // namespace

HistoryListView::HistoryListView(HistoryPageView& page, QWidget* parent) : QAbstractScrollArea(parent), page_(page) {
    // A static, so the factory is installed once for the process, however many lists are made.
    static const bool factoryInstalled = (QAccessible::installFactory(&historyRowAccessible), true);
    (void)factoryInstalled;
    nameControl(this, "history.list", text::qtx("Transcriptions"));
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    // Rows always take the viewport's width and wrap their text, so there is nothing to scroll
    // sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
}

// The heights every row shares at the current width, read once per layout.
void HistoryListView::readMeasures() {
    const QFontMetrics body(font());
    const QFontMetrics caption(captionFont(this));
    // The same sum as in RowContent::resizeEvent(): with a viewport of 600, padding 12 and indent
    // 58 it gives 518. If the two drift apart, text is measured at one width and wrapped at
    // another. The floor of 40 keeps a collapsed window from asking for absurd heights.
    measures_.valueWidth = std::max(40, viewport()->width() - 2 * kRowPadding - valueIndent(this));
    // Both floors of 1 matter: the inner one avoids a division by zero here, the outer one avoids
    // it in estimatedHeight().
    measures_.charsPerLine = std::max(1, measures_.valueWidth / std::max(1, body.averageCharWidth()));
    measures_.lineSpacing = body.lineSpacing();
    measures_.caption = caption.height();
    measures_.dateLine = page_.importer() ? std::max(caption.height(), kRetranscribeHeight) : caption.height();
}

// The exact height, by wrapping the texts with the same flags as RowContent. This is the costly
// way, so relayout() uses it only for rows on screen and keeps the result in heights_.
int HistoryListView::rowHeight(const HistoryEntry& entry) const {
    const QFontMetrics body(font());
    RowShape shape;
    shape.hasText = !entry.text.empty();
    shape.hasEnhanced = entry.enhancedText.has_value();
    return rowHeightAround(
        [&](bool enhanced) {
            const std::string& text = enhanced ? *entry.enhancedText : entry.text;
            // An empty text still takes one line, as its label does in RowContent. This happens
            // when an entry has an enhanced text but no original.
            if (text.empty()) return body.height();
            return body
                .boundingRect(QRect(0, 0, measures_.valueWidth, INT_MAX), Qt::TextWordWrap,
                              QString::fromStdString(text))
                .height();
        },
        shape, page_.rowNotes().count(entry.id) > 0);
}

template <typename Wrapped>
int HistoryListView::rowHeightAround(const Wrapped& wrapped, const RowShape& shape, bool hasNote) const {
    int height = 2 * static_cast<int>(ShellListRowMetrics::verticalPadding) + measures_.dateLine;
    height += kLineSpacing + (shape.hasText || shape.hasEnhanced ? wrapped(false) : measures_.caption);
    if (shape.hasEnhanced)
        height += kLineSpacing + wrapped(true);
    else if (shape.hasText)
        height += kLineSpacing + measures_.caption;
    if (hasNote) height += kLineSpacing + 2 * measures_.caption;
    return std::max(height + 4, static_cast<int>(ShellListRowMetrics::minHeight));
}

namespace {

// A text's width in average characters: wide (East Asian) characters count twice.
int textUnits(const std::string& text) {
    int units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        units += byte >= 0xE1 ? 2 : 1;  // lead bytes of U+1000 and above
    }
    return units;
}

}  // namespace

// A quick height without any text layout, from the widths counted in entriesChanged().
// readMeasures() must have run for the current width.
int HistoryListView::estimatedHeight(const RowShape& shape, bool hasNote) const {
    const int perLine = measures_.charsPerLine;
    return rowHeightAround(
        [&](bool enhanced) {
            const int units = enhanced ? shape.enhancedUnits : shape.plainUnits;
            // Division rounded up: 150 units at 74 a line give (150 + 73) / 74 = 3 lines. An empty
            // text still counts as one.
            return std::max(1, (units + perLine - 1) / perLine) * measures_.lineSpacing;
        },
        shape, hasNote);
}

namespace {

// Everything a row shows, so a row whose content did not change keeps its widgets (and the user's
// text selection in them) when the list changes around it.
QString rowSignature(const HistoryEntry& entry, HistoryPageView& page) {
    QStringList parts = {QString::fromStdString(entry.text),
                         entry.enhancedText ? "1" + QString::fromStdString(*entry.enhancedText) : "0",
                         QString::fromStdString(historyDateLine(entry.timestamp)),
                         QString::fromStdString(entry.audioFileURL.value_or(""))};
    if (auto* importer = page.importer())
        parts << QString::number(
            static_cast<int>(RetranscribeAvailability::decide(*importer, entry.audioFileURL).kind));
    if (auto note = page.rowNotes().find(entry.id); note != page.rowNotes().end())
        parts << note->second.text << QString::number(note->second.isError);
    // Joined by a control character that ordinary text does not hold, so text moving from one part
    // to the next changes the signature.
    return parts.join(QChar(0x1F));
}

constexpr char kRowSignature[] = "rowSignature";

}  // namespace

// To be called whenever the entries change. shapes_ runs parallel to the entries by index, and
// relayout() can notice only a difference in length, not entries swapped for others.
void HistoryListView::entriesChanged() {
    // Text widths are counted once per list; a resize only does arithmetic on them.
    const auto& entries = page_.model().entries();
    shapes_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        shapes_[i] = {textUnits(entry.text), entry.enhancedText ? textUnits(*entry.enhancedText) : 0,
                      !entry.text.empty(), entry.enhancedText.has_value()};
    }
    relayout(true);
}

void HistoryListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The rows' content is unchanged: their widgets are kept and only placed anew.
    relayout(true, false);
}

// The base class is not called: rows are placed from tops_ and the scroll position, so a scroll
// only has to place them again and make those that come into view.
void HistoryListView::scrollContentsBy(int, int) { relayout(false); }

// Brings heights, scroll range and row widgets in line. With rebuild, all of tops_ is made anew;
// without it, as for a scroll, the known tops are only corrected. remakeRows also compares each
// row on screen with its entry and replaces it when the content differs.
void HistoryListView::relayout(bool rebuild, bool remakeRows) {
    const auto& entries = page_.model().entries();
    // The entries can have changed before sync() has told the list. entriesChanged() brings
    // shapes_ to the right length and calls back here, so this happens once at most.
    if (shapes_.size() != entries.size()) {
        entriesChanged();
        return;
    }
    // heights_ holds exact heights for one width only, so a new width makes all of them worthless.
    if (measuredWidth_ != viewport()->width()) {
        heights_.clear();
        measuredWidth_ = viewport()->width();
    }
    readMeasures();
    if (rebuild) {
        // Notes change a row's height; they are few, so their rows are measured again.
        for (const auto& [id, note] : page_.rowNotes()) heights_.erase(id);
        // Rows not measured at this width get an estimate: measuring wrapped text for every loaded
        // row would hold the UI thread for a second at each resize step of a long history.
        // After a width change nothing is measured and no row has a note in the usual case: the
        // pass then reads the compact shapes alone.
        const auto& notes = page_.rowNotes();
        const bool lookUp = !heights_.empty() || !notes.empty();
        // tops_[i] is where row i starts and the extra last item is the end of the list, so a
        // row's height is always tops_[i + 1] - tops_[i], the last row included.
        tops_.assign(entries.size() + 1, 0);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            int height = 0;
            if (lookUp) {
                const auto found = heights_.find(entries[i].id);
                height = found != heights_.end() ? found->second
                                                 : estimatedHeight(shapes_[i], notes.count(entries[i].id) > 0);
            } else {
                height = estimatedHeight(shapes_[i], false);
            }
            tops_[i + 1] = tops_[i] + height;
        }
        // Widgets of rows whose content changed (or that left the list) are made again; the others
        // stay as they are.
        if (remakeRows && !rows_.empty()) {
            std::map<std::int64_t, QWidget*> kept;
            for (const auto& entry : entries) {
                const auto found = rows_.find(entry.id);
                if (found == rows_.end()) continue;
                if (found->second->property(kRowSignature).toString() == rowSignature(entry, page_)) {
                    kept.insert(*found);
                    rows_.erase(found);
                }
                // Each widget has found its entry, so the rest of a long history need not be
                // walked.
                if (rows_.empty()) break;
            }
            // What is left in rows_ has changed or gone. The focus is parked before hide(), as Qt
            // would pass it to some other widget when a focused one is hidden.
            for (auto& [id, row] : rows_) {
                park(row);
                row->hide();
                row->deleteLater();
                // tops_ was filled with the old height just above. Without an entry in heights_,
                // the pass over the screen measures the new content and moves the rows below by
                // the difference.
                heights_.erase(id);
            }
            rows_ = std::move(kept);
        }
    }
    // The rows on screen are measured exactly; the rows below them move by the difference.
    const auto firstOnScreen = [&] {
        // The last row that starts at or above the scroll position. With tops 0, 80, 200 and a
        // position of 100, upper_bound finds 200 and one step back gives row 1; a position of
        // exactly 80 gives row 1 too.
        const auto first = std::upper_bound(tops_.begin(), tops_.end(), verticalScrollBar()->value());
        return first == tops_.begin() ? std::size_t{0} : static_cast<std::size_t>(first - tops_.begin() - 1);
    };
    const auto bottomOnScreen = [&] { return verticalScrollBar()->value() + viewport()->height(); };
    // The differences add up as the rows are measured and move everything below in one pass.
    int shift = 0;
    std::size_t at = firstOnScreen();
    for (; at < entries.size(); ++at) {
        // Read before tops_[at] is moved: both tops still lack the shift here, so their difference
        // is the plain old height. Read one line later, the height would be wrong by the shift.
        const int estimate = tops_[at + 1] - tops_[at];
        tops_[at] += shift;
        // The bottom is tested after the shift, so a row pushed off the screen by taller ones
        // above it is not measured. A row pulled in by shorter ones is.
        if (tops_[at] >= bottomOnScreen()) break;
        if (heights_.count(entries[at].id)) continue;
        const int exact = rowHeight(entries[at]);
        heights_.emplace(entries[at].id, exact);
        shift += exact - estimate;
    }
    const bool moved = shift != 0;
    if (moved)
        for (std::size_t below = at < entries.size() ? at + 1 : at; below < tops_.size(); ++below)
            tops_[below] += shift;
    if (rebuild || moved) {
        verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
        verticalScrollBar()->setPageStep(viewport()->height());
    }
    // Read after setRange(), which can pull the scroll position back when the list got shorter.
    // That also calls scrollContentsBy() and so this method again, which finds tops_ complete and
    // rows_ whole.
    const int offset = verticalScrollBar()->value();
    const int bottom = offset + viewport()->height();
    // The first row on screen, by binary search over the tops.
    const auto first = std::upper_bound(tops_.begin(), tops_.end(), offset);
    std::size_t index = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin() - 1);
    std::map<std::int64_t, QWidget*> visible;
    std::optional<std::int64_t> lastVisible;
    for (; index < entries.size() && tops_[index] < bottom; ++index) {
        const auto& entry = entries[index];
        QWidget* row = nullptr;
        if (auto found = rows_.find(entry.id); found != rows_.end()) {
            row = found->second;
            // Taken out of rows_ as it is reused, so that what remains there after the loop has
            // left the screen.
            rows_.erase(found);
        } else {
            row = makeRow(entry);
        }
        // From list to viewport coordinates: a row starting at 500 with the list scrolled to 450
        // sits at 50, and one that starts above the edge gets a negative place.
        row->setGeometry(0, tops_[index] - offset, viewport()->width(), tops_[index + 1] - tops_[index]);
        row->show();
        visible[entry.id] = row;
        lastVisible = entry.id;
    }
    for (auto& [id, row] : rows_) {
        park(row);
        row->hide();
        // Deleted later, not at once: a key pressed on a row gets here through eventFilter(),
        // actOnKey() and makeCurrent(), and that row may be the one that scrolls away while its
        // event is still being handled.
        row->deleteLater();
    }
    rows_ = std::move(visible);
    for (auto& [id, row] : rows_) static_cast<HoverCopyRow*>(row)->showForKeyboard(id == current_);
    // Only after rows_ holds the new widgets, since stops() looks for the current row there.
    unpark();
    viewport()->update();
    // Paging: the model decides whether the last row on screen is near enough to the end.
    if (lastVisible) {
        const std::int64_t id = *lastVisible;
        QPointer<HistoryListView> self(this);
        // Queued, because loading more can change the entries and so start a relayout inside this
        // one. Only the id is carried over, as the entries may be different by the time it runs.
        QMetaObject::invokeMethod(
            this,
            [self, id] {
                if (self) self->page_.model().loadMoreIfNeeded(id);
            },
            Qt::QueuedConnection);
    }
}

// Builds the widgets of one entry. The lines chosen here must be the ones rowHeightAround()
// counts. The caller gives the row its place and shows it.
QWidget* HistoryListView::makeRow(const HistoryEntry& entry) {
    auto* content = new RowContent;
    QWidget* button = nullptr;
    if (auto* importer = page_.importer()) {
        const auto availability = RetranscribeAvailability::decide(*importer, entry.audioFileURL);
        const bool ready = availability.kind == RetranscribeAvailability::Kind::ready;
        auto* retranscribe = new QPushButton(shellIcon("arrow.clockwise", PaletteColors::secondary(palette()), 12),
                                             text::qtx("Retranscribe this audio"), content);
        nameControl(retranscribe, "history.retranscribe", text::qtx("Retranscribe this audio"));
        retranscribe->setFlat(true);
        windowkit::showFocusWhenFlat(*retranscribe);
        retranscribe->setFont(captionFont(this));
        retranscribe->setFixedHeight(kRetranscribeHeight);
        retranscribe->setEnabled(ready);
        retranscribe->setToolTip(helpText(availability.kind));
        if (!ready) {
            auto* effect = new QGraphicsOpacityEffect(retranscribe);
            effect->setOpacity(0.55);
            retranscribe->setGraphicsEffect(effect);
        }
        // Reached by Tab from its row only (the list leads the focus through the current row).
        retranscribe->setFocusPolicy(Qt::ClickFocus);
        HistoryPageView* page = &page_;
        // The entry is captured by value: the model may replace its list while this row is kept,
        // which would leave a reference dangling.
        connect(retranscribe, &QPushButton::clicked, content, [page, entry] { page->retranscribe(entry); });
        button = retranscribe;
    }
    content->addLine(captionLine(QString::fromStdString(historyDateLine(entry.timestamp)), 0.6, content), nullptr,
                     button);

    auto labeledLine = [&](const QString& label, const QString& value) {
        auto* name = new QLabel(label, content);
        name->setFont(labelFont(this));
        setSecondary(name);
        content->addLine(selectableValue(value, content), name);
    };
    const bool hasEnhanced = entry.enhancedText.has_value();
    // An entry with only an enhanced text still gets an "Original" line, left empty; the "No
    // words" line is for entries with neither text.
    if (!entry.text.empty() || hasEnhanced)
        labeledLine(text::qtx("Original"), QString::fromStdString(entry.text));
    else
        content->addLine(captionLine(text::qtx("No words were recognised in this recording"), 0.6, content));
    if (hasEnhanced)
        labeledLine(text::qtx("Enhanced"), QString::fromStdString(*entry.enhancedText));
    else if (!entry.text.empty())
        content->addLine(captionLine(text::qtx("Not Enhanced"), 0.35, content));
    if (auto note = page_.rowNotes().find(entry.id); note != page_.rowNotes().end()) {
        auto* line = captionLine(note->second.text, 0.6, content);
        line->setWordWrap(true);
        setNoteColour(line, note->second.isError);
        content->addLine(line, nullptr, nullptr, 2);
    }

    const QString copyText =
        QString::fromStdString(entry.enhancedText && !entry.enhancedText->empty() ? *entry.enhancedText : entry.text);
    auto write = page_.hooks().writeClipboard;
    // Named before it joins the window, so that a screen reader meets it as a list item from the start.
    auto* row = new HoverCopyRow(content, copyText, nullptr,
                                 [write](const std::string& text) { write(QString::fromStdString(text)); });
    row->setObjectName(kRowName);
    row->setParent(viewport());
    // Click focus keeps the rows out of Qt's own Tab order; focusNextPrevChild() leads the
    // keyboard through the current row instead.
    row->setFocusPolicy(Qt::ClickFocus);
    row->button()->setFocusPolicy(Qt::ClickFocus);
    QStringList about = {QString::fromStdString(historyDateLine(entry.timestamp))};
    if (hasEnhanced)
        about << text::qtx("Enhanced") << text::qtxf("Original: {0}", {QString::fromStdString(entry.text)});
    else if (!entry.text.empty())
        about << text::qtx("Not Enhanced");
    if (auto note = page_.rowNotes().find(entry.id); note != page_.rowNotes().end()) about << note->second.text;
    row->setAccessibleName(copyText.isEmpty() ? text::qtx("No words were recognised in this recording") : copyText);
    row->setAccessibleDescription(about.join(". "));
    content->keepClearAtRight(row->button()->width() + 12);
    // eventFilter() sees only the widget, and reads from this which entry it stands for.
    row->setProperty("entryID", QVariant::fromValue<qlonglong>(entry.id));
    row->setProperty(kRowSignature, rowSignature(entry, page_));
    // The filter sits on the row itself. A key that one of its children ignores is passed up to
    // the row by Qt and meets the filter there.
    row->installEventFilter(this);
    return row;
}

bool HistoryListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave) {
        hovered_.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// Draws what lies behind the row widgets: the rounded container, the hovered row's tint, the
// separators and the keyboard outline. Only rows in rows_, those on screen, are visited.
void HistoryListView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    paintRounded(painter, QRectF(viewport()->rect()), ShellPageMetrics::containerCornerRadius, palette());
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QWidget* focus = QApplication::focusWidget();
    // The outline shows only while the focus is in the list. focusWidget() is null when another
    // program is in front, so it goes then, though current_ is kept.
    const bool keyboardHere = focus && (focus == this || viewport()->isAncestorOf(focus));
    for (const auto& [id, row] : rows_) {
        const QRect area = row->geometry();
        if (hovered_ == id) painter.fillRect(area, PaletteColors::primary(palette(), ShellSurfaceFill::hover));
        painter.fillRect(QRect(area.left(), area.bottom(), area.width(), 1), PaletteColors::primary(palette(), 0.08));
        // The keyboard's row: outlined in the accent colour, two pixels inside its edge.
        if (keyboardHere && current_ == id) {
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(area.adjusted(2, 2, -2, -2));
        }
    }
}

// Null for an entry that is in the list but not on screen, so callers must test the result or
// scroll to the row first.
QWidget* HistoryListView::rowWidget(std::int64_t id) const {
    const auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

// current_ is an id, not a position, so it holds when new rows are put above it. If the entry was
// removed or filtered out, there is no current index and the callers start from the first row or
// the first on screen.
std::optional<std::size_t> HistoryListView::currentIndex() const {
    if (!current_) return std::nullopt;
    const auto& entries = page_.model().entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id == *current_) return i;
    return std::nullopt;
}

// Makes a row the keyboard's row, scrolls it into view and gives it the focus. An index past the
// end changes nothing. current_ is set first, because relayout() marks the row that matches it.
void HistoryListView::makeCurrent(std::size_t index) {
    const auto& entries = page_.model().entries();
    if (index >= entries.size()) return;
    current_ = entries[index].id;
    // Scrolled so the whole row shows (its top when it is taller than the list); the rows measured
    // on the way may move it, so the place is checked again once they are.
    for (int pass = 0; pass < 2; ++pass) {
        auto* bar = verticalScrollBar();
        const int top = tops_[index], bottom = tops_[index + 1];
        if (top < bar->value())
            bar->setValue(top);
        else if (bottom > bar->value() + viewport()->height())
            bar->setValue(std::min(top, bottom - viewport()->height()));
        relayout(false);
    }
    if (QWidget* row = rowWidget(*current_)) row->setFocus(Qt::OtherFocusReason);
    viewport()->update();
}

// Handles the list's keys, wherever in the list the focus is, and returns whether the key was
// used. A movement key counts as used even at either end of the list, so the scroll area does not
// scroll on it as well.
bool HistoryListView::actOnKey(QKeyEvent* event) {
    const auto& entries = page_.model().entries();
    if (entries.empty()) return false;
    const auto at = currentIndex();
    if (event->matches(QKeySequence::Copy)) {
        // The row is brought on screen first, as copying clicks its button and an entry off the
        // screen has no widget.
        makeCurrent(at.value_or(0));
        if (auto* row = static_cast<HoverCopyRow*>(rowWidget(*current_))) row->button()->click();
        return true;
    }
    // Movement keys work only without modifiers. The keypad flag is let through, since arrows on a
    // numeric keypad carry it.
    if (event->modifiers() & ~Qt::KeypadModifier) return false;
    const std::size_t last = entries.size() - 1;
    const std::size_t from = at.value_or(0);
    // The row a page away: the last whose top is within one list height of this row's top.
    const auto pageAway = [&](bool down) {
        const int target = tops_[from] + (down ? 1 : -1) * std::max(1, viewport()->height());
        // The search leaves out the closing item of tops_, so the result is always a real row.
        // With rows at 0, 100, 200 and 300 and a view of 250, Page Down from row 0 aims at 250 and
        // lands on row 2.
        const auto found = std::upper_bound(tops_.begin(), tops_.end() - 1, std::max(0, target));
        std::size_t index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, found - tops_.begin() - 1));
        // A row taller than the view has no other top within a page, so the key moves by one row
        // rather than getting stuck.
        if (index == from) index = down ? std::min(last, from + 1) : (from > 0 ? from - 1 : 0);
        return std::min(index, last);
    };
    std::size_t to = from;
    switch (event->key()) {
        // With no current row, Up and Down both choose the first row rather than stepping from it.
        case Qt::Key_Up: to = at && from > 0 ? from - 1 : from; break;
        case Qt::Key_Down: to = at ? std::min(last, from + 1) : from; break;
        case Qt::Key_Home: to = 0; break;
        case Qt::Key_End: to = last; break;
        case Qt::Key_PageUp: to = pageAway(false); break;
        case Qt::Key_PageDown: to = pageAway(true); break;
        default: return false;
    }
    makeCurrent(to);
    return true;
}

// The list takes the focus only to pass it on to a row. parking_ marks the moment when park()
// holds the focus here on purpose; moving it on then would call relayout() from within relayout().
void HistoryListView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // A click on the list's empty part leaves the rows where they are.
    if (parking_ || event->reason() == Qt::MouseFocusReason || page_.model().entries().empty()) return;
    // Entering the list rests on its current row, or the first on screen.
    std::size_t index = 0;
    if (const auto at = currentIndex())
        index = *at;
    else {
        const auto first = std::upper_bound(tops_.begin(), tops_.end(), verticalScrollBar()->value());
        index = first == tops_.begin() ? 0 : static_cast<std::size_t>(first - tops_.begin() - 1);
    }
    makeCurrent(index);
    // Shift+Tab comes in at the row's last stop, as it would leave it.
    if (event->reason() == Qt::BacktabFocusReason)
        if (const auto inRow = stops(); !inRow.empty()) inRow.back()->setFocus(Qt::BacktabFocusReason);
}

void HistoryListView::keyPressEvent(QKeyEvent* event) {
    if (actOnKey(event)) return;
    QAbstractScrollArea::keyPressEvent(event);
}

// The places Tab visits in the current row, the row itself first. It is empty when there is no
// current row or it is off the screen.
std::vector<QWidget*> HistoryListView::stops() const {
    auto* row = current_ ? static_cast<HoverCopyRow*>(rowWidget(*current_)) : nullptr;
    if (!row) return {};
    std::vector<QWidget*> found = {row};
    // In the order they stand: Retranscribe, then the Copy button at the row's right end.
    if (auto* retranscribe = row->findChild<QPushButton*>("history.retranscribe");
        retranscribe && retranscribe->isVisibleTo(row) && retranscribe->isEnabled())
        found.push_back(retranscribe);
    if (row->button()->isVisibleTo(row)) found.push_back(row->button());
    return found;
}

// The next widget beyond the list that Tab may stop at, or null when the chain comes round without
// one. The list's own descendants are skipped here, which makes the list a single station for the
// rest of the window.
QWidget* HistoryListView::outside(bool next) const {
    auto* self = const_cast<HistoryListView*>(this);
    for (QWidget* w = next ? self->nextInFocusChain() : self->previousInFocusChain(); w && w != this;
         w = next ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (isAncestorOf(w) || w->window() != window()) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy()) return w;
    }
    return nullptr;
}

// Qt passes a Tab pressed in a child up through its parents, so it arrives here for the whole
// list. It goes from the row to Retranscribe, to Copy and then out, and Shift+Tab goes the other
// way. From a text clicked inside a row, which is not a stop, it leaves the list directly.
bool HistoryListView::focusNextPrevChild(bool next) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || (focus != this && !viewport()->isAncestorOf(focus)))
        return QAbstractScrollArea::focusNextPrevChild(next);
    const auto inRow = stops();
    const auto found = std::find(inRow.begin(), inRow.end(), focus);
    if (found != inRow.end()) {
        const auto at = found - inRow.begin();
        if (next && at + 1 < static_cast<std::ptrdiff_t>(inRow.size())) {
            inRow[at + 1]->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (!next && at > 0) {
            inRow[at - 1]->setFocus(Qt::BacktabFocusReason);
            return true;
        }
    } else if (focus == this && next && !inRow.empty()) {
        inRow.front()->setFocus(Qt::TabFocusReason);
        return true;
    }
    if (QWidget* leave = outside(next)) {
        leave->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QAbstractScrollArea::focusNextPrevChild(next);
}

// Called before a row is hidden. If the focus is in it, the list takes the focus over and
// remembers which stop had it. Rows without the focus are left alone, so it can be called for each
// one.
void HistoryListView::park(QWidget* row) {
    // The window's own focus, which it keeps while another program's window is in front (the
    // application's is none then): a row remade while the user dictates elsewhere hands it on too.
    QWidget* focus = window()->focusWidget();
    if (!focus || (focus != row && !row->isAncestorOf(focus))) return;
    const auto inRow = stops();
    // The focus may be in one of the row's texts, which is no stop; the row itself is remembered
    // then.
    if (std::find(inRow.begin(), inRow.end(), focus) == inRow.end()) focus = row;
    // Kept by name, as the widget is about to be deleted and the row made in its place gives its
    // parts the same names.
    parkedStop_ = focus->objectName();
    parking_ = true;
    setFocus(Qt::OtherFocusReason);
    parking_ = false;
}

// Gives the parked focus back at the end of each relayout, and does nothing when none was parked.
// If the current row is now off the screen, the focus stays on the list, where keyPressEvent()
// still handles the keys.
void HistoryListView::unpark() {
    if (!parkedStop_) return;
    const auto inRow = stops();
    // The same stop when the row still offers it (a Retranscribe switched off for a dictation does
    // not move the focus from Copy); else the row.
    const auto same = std::find_if(inRow.begin(), inRow.end(),
                                   [&](const QWidget* stop) { return stop->objectName() == *parkedStop_; });
    if (same != inRow.end())
        (*same)->setFocus(Qt::OtherFocusReason);
    else if (!inRow.empty())
        inRow.front()->setFocus(Qt::OtherFocusReason);
    parkedStop_.reset();
}

// Watches the rows made by makeRow(). Only the copy shortcut and the keys actOnKey() uses are
// stopped here; focus and pointer events go on to the row.
bool HistoryListView::eventFilter(QObject* watched, QEvent* event) {
    // Ctrl+C on a row is the row's, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Accepting the override makes Qt send the keys as an ordinary key press, which comes back
        // here and reaches actOnKey() below.
        event->accept();
        return true;
    }
    if (event->type() == QEvent::KeyPress && actOnKey(static_cast<QKeyEvent*>(event))) return true;
    if (event->type() == QEvent::FocusIn) {
        // A row clicked or focused by a screen reader becomes the keyboard's row.
        const std::int64_t id = watched->property("entryID").toLongLong();
        // Only the mark moves. makeCurrent() is not used, so a click does not scroll the list
        // under the pointer.
        if (current_ != id) {
            current_ = id;
            for (auto& [rowID, row] : rows_) static_cast<HoverCopyRow*>(row)->showForKeyboard(rowID == current_);
        }
        viewport()->update();
    }
    if (event->type() == QEvent::FocusOut) viewport()->update();
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        const std::int64_t id = watched->property("entryID").toLongLong();
        // A late "left" from the previous row must not clear the next row's highlight.
        if (event->type() == QEvent::Enter)
            hovered_ = id;
        else if (hovered_ == id)
            hovered_.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

}  // namespace orvel::mainwindow
