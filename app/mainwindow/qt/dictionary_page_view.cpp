/*
 * Shows the dictionary's words and rewrite rules under three segments, with a search field, cards
 * for adding, alerts and an undo banner. The session's model holds the data; rebuild reads it
 * together with filter_ and the search text and makes the shown list anew. User actions look their
 * item up by id, change the model, report a failure in an alert and rebuild. shownItems_ keeps the
 * ids in list order, which is how the focus finds its word or rule again after a rebuild.
 * Callbacks that can outlive the page hold a weak pointer to alive_ and check it before they touch
 * the page.
 */
#include "app/mainwindow/qt/dictionary_page_view.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/dictionary/dictionary_search.h"
#include "app/mainwindow/history_date_line.h"
#include "app/mainwindow/qt/on_screen_list.h"
#include "app/text/interface_format.h"
#include "app/text/unicode_text.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/card_return_keys.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/modal_overlay.h"
#include "app/windowkit/qt/prompt_box.h"
#include "app/windowkit/qt/shell_icon_button.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"
#include "app/windowkit/shell_modal_host.h"
#include "app/windowkit/qt/checkable_binding.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::mainwindow {

using windowkit::markDefault;
using windowkit::ModalContentMaker;
using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::RoomyPushButton;
using windowkit::shellFont;
using windowkit::shellIcon;
using windowkit::ShellIconButton;
using windowkit::shellIconPixmap;
using windowkit::ShellModalHost;
using windowkit::ShellModalSizing;
using windowkit::ShellSurfaceFill;
using windowkit::ShellWordChipMetrics;
using windowkit::useReturnKeys;

using termbanner::ShellLearnedTermBannerState;
using termbanner::ShellLearnedTermBannerView;

using dictionary::DictionaryAdmissionHint;
using dictionary::DictionaryPageModel;
using dictionary::DictionarySearch;
using dictionary::VocabularyWord;
using dictionary::WordReplacement;

namespace {

// How long the chip of a word just added stays tinted; highlight posts the call that ends it.
constexpr auto kHighlightTime = std::chrono::milliseconds(1600);
constexpr auto kBannerTime = std::chrono::seconds(10);
// The word or rule a row's control acts on, by its id.
constexpr char kItemProperty[] = "dictionaryItem";
// Only marked for translation here; pinsFull looks the translation up at each call and puts the
// limit in place of {0}.
constexpr const char* kPinsFull = N_("Pins are full (limit {0}) — unpin one first and try again");
QString pinsFull(int limit) { return text::qtxf(kPinsFull, {QString::number(limit)}); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// Changes only the WindowText role, the one a QLabel draws plain text with, so font and background
// stay as they are.
void setTextOpacity(QWidget* widget, double opacity) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, PaletteColors::primary(widget->palette(), opacity));
    widget->setPalette(palette);
}

// The rounded input box of the cards: the field on the text background, outlined in the accent
// colour while it has the focus.
class InputBox final : public QWidget {
public:
    InputBox(const QString& prompt, const QString& name, QWidget* parent) : QWidget(parent) {
        field = new QLineEdit(this);
        nameControl(field, name, prompt);
        field->setPlaceholderText(prompt);
        field->setFrame(false);
        field->setFont(shellFont(this, 11.5));
        // The field paints no background of its own, so the rounded fill and outline drawn in
        // paintEvent show around and behind the text.
        field->setStyleSheet("QLineEdit { background: transparent; }");
        // The outline belongs to the box but the focus to the field, so the box has to watch the
        // field's events to know when to repaint.
        field->installEventFilter(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 0, 10, 0);
        row->addWidget(field);
        setMinimumHeight(40);
    }
    QLineEdit* field = nullptr;
    // Runs each time the field gains the focus; it may be left empty. The cards use it to note
    // that a field has had the focus.
    std::function<void()> onFocus;

protected:
    // Sees the field's events before the field does and passes them on, since the base class
    // returns false. The update only queues a repaint, so by the time paintEvent asks hasFocus the
    // change has taken place.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            if (event->type() == QEvent::FocusIn && onFocus) onFocus();
            update();
        }
        return QWidget::eventFilter(watched, event);
    }
    // Presses on the padding around the field land here and go to the field, so the whole box acts
    // as the input.
    void mousePressEvent(QMouseEvent*) override { field->setFocus(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset puts the 1 px outline on whole pixels inside the widget; without it
        // the outer half of the line would be cut off.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.fillPath(path, PaletteColors::textBackground(palette()));
        painter.setPen(
            QPen(field->hasFocus() ? PaletteColors::accent(palette()) : PaletteColors::primary(palette(), 0.15), 1));
        painter.drawPath(path);
    }
};

// The card's "?": a button Tab reaches, named "About …", whose explanation opens beside it on a
// press or Space as well as under the pointer.
QWidget* helpButton(runtime::Executor& main, const std::string& id, const QString& title, const QString& help,
                    QWidget* card) {
    auto* group = new windowkit::InfoPopoverGroup(main, card);
    return new windowkit::InfoPopoverButton(*group, id, title, help, text::qtxf("About {0}", {title}), card);
}

// Made hidden, so it takes no room in the card's layout until setProblem shows it.
QLabel* problemLine(QWidget* parent) {
    auto* problem = new QLabel(parent);
    problem->setObjectName("card.problem");
    problem->setFont(shellFont(parent, 9.5));
    problem->setWordWrap(true);
    QPalette palette = problem->palette();
    palette.setColor(QPalette::WindowText, QColor(0xd7, 0x2f, 0x2f));
    problem->setPalette(palette);
    problem->hide();
    return problem;
}

// The accessible name is set along with the text, so a screen reader gets the same message.
// Neither card hides the line again: a message stays until another replaces it or the card closes.
void setProblem(QLabel* line, const QString& text) {
    line->setText(text);
    line->setAccessibleName(text);
    line->show();
}

// Asks for the focus on the next turn, and once more after 120 ms unless a field had it meanwhile.
void focusFirst(QWidget* card, QLineEdit* field, std::shared_ptr<bool> everFocused) {
    // The timers end with the card, which is their context; the QPointer covers a field deleted
    // before its card.
    QPointer<QLineEdit> target(field);
    QTimer::singleShot(0, card, [target] {
        if (target) target->setFocus();
    });
    // The flag tells whether a field ever had the focus, not whether one has it now. If the first
    // try worked and the user pressed Tab to Cancel after 80 ms, the flag is true and the focus is
    // not pulled back.
    QTimer::singleShot(120, card, [target, everFocused] {
        if (target && !*everFocused) target->setFocus();
    });
}

// Gives the card its title and a vertical layout, which goes back to the caller through the column
// parameter for the rest of the content; the returned widget is the title label.
QWidget* cardColumn(QWidget* card, const QString& titleText, QVBoxLayout*& column) {
    column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The modal card that shows it takes its name from this.
    card->setWindowTitle(titleText);
    auto* title = new QLabel(titleText, card);
    title->setAccessibleName(titleText);
    title->setFont(shellFont(card, 12, QFont::DemiBold));
    column->addWidget(title);
    return title;
}

// The card for a new word.
QWidget* makeAddWordCard(runtime::Executor& main, const QString& prefill,
                         std::function<DictionaryPageModel::AddOutcome(std::string, bool)> submit,
                         std::function<void(std::string, DictionaryPageModel::AddOutcome)> onFinished,
                         std::function<void()> onCancel) {
    // The card starts without a parent, so it belongs to whoever receives it; the controls made
    // below are its descendants and go with it.
    auto* card = new QWidget;
    card->setObjectName("addWordCard");
    QVBoxLayout* column = nullptr;
    cardColumn(card, text::qtx("New dictionary word"), column);
    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    auto* box = new InputBox(text::qtx("Word or name, as you want it spelled"), "addWord.field", card);
    box->field->setText(prefill);
    // Shared rather than local, because the box's callback and the delayed focus timer both use it
    // after this function has returned.
    auto everFocused = std::make_shared<bool>(false);
    box->onFocus = [everFocused] { *everFocused = true; };
    input->addWidget(box, 1);
    input->addWidget(helpButton(
        main, "addWord", text::qtx("Dictionary words"),
        text::qtx(DictionaryAdmissionHint::guidance) + "\n\u2705 " + DictionaryAdmissionHint::goodExample.text + " — " +
            text::qtx(DictionaryAdmissionHint::goodExample.note) + "\n\u274C " +
            DictionaryAdmissionHint::badExample.text + " — " + text::qtx(DictionaryAdmissionHint::badExample.note),
        card));
    column->addLayout(input);
    auto* problem = problemLine(card);
    column->addWidget(problem);
    auto* buttons = new QHBoxLayout;
    auto* pin = new QCheckBox(text::qtx("Pin"), card);
    nameControl(pin, "addWord.pin", text::qtx("Pin"));
    // A click pins and leaves the focus in the field, where Return saves; Tab still reaches the box.
    pin->setFocusPolicy(Qt::TabFocus);
    pin->setToolTip(
        text::qtx("Has the recognizer carry this word on every dictation, not only when it's on screen — for "
                  "things like names; use sparingly"));
    buttons->addWidget(pin);
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text::qtx("Cancel"), card);
    nameControl(cancel, "addWord.cancel", text::qtx("Cancel"));
    auto* save = new QPushButton(text::qtx("Save word"), card);
    nameControl(save, "addWord.save", text::qtx("Save word"));
    markDefault(*save);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);

    // The add lambda is copied into the Return handler and into the Save connection. A shared flag
    // lets both copies see that the card is done, where a plain bool would be separate in each.
    auto finished = std::make_shared<bool>(false);
    // Tries to save and decides whether the card stays. A duplicate, an empty word or a refusal
    // with a reason is shown in the card, so the user can correct the entry; every other outcome
    // ends the card through onFinished.
    auto add = [=] {
        if (*finished) return;
        const std::string trimmed = text::trim(box->field->text().toStdString());
        // Checked here as well as in syncSave, because the Return handler calls add directly and
        // does not pass through the Save button, which may be disabled.
        if (trimmed.empty()) {
            setProblem(problem, text::qtx("Enter a word first"));
            return;
        }
        const auto outcome = submit(trimmed, pin->isChecked());
        using K = DictionaryPageModel::AddOutcome::Kind;
        if (outcome.kind == K::duplicate) {
            setProblem(problem, text::qtxf("“{0}” is already in the dictionary", {q(outcome.detail)}));
        } else if (outcome.kind == K::empty) {
            setProblem(problem, text::qtx("Enter a word first"));
        } else if (outcome.kind == K::refused && outcome.refusal) {
            // The refusal carries its own wording, so it is shown as it comes and not translated
            // here.
            setProblem(problem, q(outcome.refusal->message()));
        } else {
            *finished = true;
            // Reached for failures to save too: the page's finishAdd dismisses the card and then
            // reports them. The flag is set first, so a second Return or click during that call
            // cannot submit the word again.
            onFinished(trimmed, outcome);
        }
    };
    auto syncSave = [=] { save->setEnabled(!box->field->text().trimmed().isEmpty()); };
    // Run once by hand: the prefill went in before textChanged was connected, so without this call
    // Save would not match the text the card opens with.
    syncSave();
    QObject::connect(box->field, &QLineEdit::textChanged, card, syncSave);
    useReturnKeys(*card, add);
    QObject::connect(save, &QPushButton::clicked, card, add);
    QObject::connect(cancel, &QPushButton::clicked, card, [onCancel] { onCancel(); });
    focusFirst(card, box->field, everFocused);
    return card;
}

// The card for a new rewrite rule.
QWidget* makeAddRuleCard(runtime::Executor& main,
                         std::function<DictionaryPageModel::RuleAddOutcome(std::string, std::string)> submit,
                         std::function<void(DictionaryPageModel::RuleAddOutcome)> onFinished,
                         std::function<void()> onCancel) {
    auto* card = new QWidget;
    card->setObjectName("addRuleCard");
    QVBoxLayout* column = nullptr;
    cardColumn(card, text::qtx("Add a rewrite rule"), column);
    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    auto everFocused = std::make_shared<bool>(false);
    auto* trigger = new InputBox(text::qtx("Misheard text"), "addRule.trigger", card);
    auto* replacement = new InputBox(text::qtx("Correct text"), "addRule.replacement", card);
    // Both boxes set the same flag, so having been in either one stops the delayed focus call from
    // jumping back to the trigger.
    trigger->onFocus = replacement->onFocus = [everFocused] { *everFocused = true; };
    input->addWidget(trigger, 1);
    auto* arrow = new QLabel(card);
    arrow->setPixmap(
        shellIconPixmap("arrow.right", PaletteColors::secondary(card->palette()), 12, card->devicePixelRatioF()));
    input->addWidget(arrow);
    input->addWidget(replacement, 1);
    input->addWidget(
        helpButton(main, "addRule", text::qtx("Rewrite rules"),
                   text::qtx("The rule rewrites its match every time it appears. Separate several spellings of the "
                             "same mishearing with commas."),
                   card));
    column->addLayout(input);
    auto* problem = problemLine(card);
    column->addWidget(problem);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(text::qtx("Cancel"), card);
    nameControl(cancel, "addRule.cancel", text::qtx("Cancel"));
    auto* save = new QPushButton(text::qtx("Add rule"), card);
    nameControl(save, "addRule.save", text::qtx("Add rule"));
    markDefault(*save);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    column->addLayout(buttons);

    auto finished = std::make_shared<bool>(false);
    // Works like the add step of the word card, but needs both texts. Outcomes the user can
    // correct keep the card open with a message; the rest, failures to save included, go to
    // onFinished and close it.
    auto add = [=] {
        if (*finished) return;
        const std::string t = text::trim(trigger->field->text().toStdString());
        const std::string r = text::trim(replacement->field->text().toStdString());
        // Used twice: for the check made here before submitting and for the model's own finding
        // that a text is empty.
        const QString needBoth = text::qtx("Enter what was misheard and what it should say instead");
        if (t.empty() || r.empty()) {
            setProblem(problem, needBoth);
            return;
        }
        const auto outcome = submit(t, r);
        using K = DictionaryPageModel::RuleAddOutcome::Kind;
        using S = dictionary::TriggerSanity::Kind;
        if (outcome.kind == K::duplicate) {
            setProblem(problem, text::qtxf("“{0}” already has a rewrite rule", {q(outcome.detail)}));
        } else if (outcome.kind == K::triggerRefused && outcome.sanity.kind == S::numeralOnly) {
            setProblem(problem, text::qtx("The misheard text can't be made only of digits and number words"));
        } else if (outcome.kind == K::triggerRefused && outcome.sanity.kind == S::ordinaryWord) {
            // Names the word the check stopped at rather than the whole entry, because the trigger
            // field may hold several spellings separated by commas.
            setProblem(problem,
                       text::qtxf("“{0}” is an everyday word — a rule would rewrite it every time it appears. Use "
                                  "a phrase that only occurs when it's misheard, or pin the word instead.",
                                  {q(outcome.sanity.word)}));
        } else if (outcome.kind == K::empty) {
            setProblem(problem, needBoth);
        } else if (outcome.kind == K::refused && outcome.refusal) {
            setProblem(problem, q(outcome.refusal->message()));
        } else {
            *finished = true;
            // The flag is already set here, so a further Return or click while the card is being
            // dismissed does not add the rule twice.
            onFinished(outcome);
        }
    };
    // Save needs text in both fields, so both textChanged signals run this; spaces alone do not
    // count as text.
    auto syncSave = [=] {
        save->setEnabled(!trigger->field->text().trimmed().isEmpty() &&
                         !replacement->field->text().trimmed().isEmpty());
    };
    syncSave();
    QObject::connect(trigger->field, &QLineEdit::textChanged, card, syncSave);
    QObject::connect(replacement->field, &QLineEdit::textChanged, card, syncSave);
    // Return in the trigger only moves on to the replacement.
    useReturnKeys(*card, [trigger, replacement, add] {
        // With the focus anywhere but in the trigger, Return saves. An empty replacement is then
        // caught by add, which shows the message and keeps the card open.
        if (trigger->field->hasFocus())
            replacement->field->setFocus();
        else
            add();
    });
    QObject::connect(save, &QPushButton::clicked, card, add);
    QObject::connect(cancel, &QPushButton::clicked, card, [onCancel] { onCancel(); });
    focusFirst(card, trigger->field, everFocused);
    return card;
}

// One word: pin control, the word, delete control; hover and highlight tint the chip.
class WordChip final : public QWidget {
public:
    // Copies what it needs out of the word and keeps no reference to it. Pin state and highlight
    // are fixed for the chip's life: a change of either shows only when a rebuild makes a new
    // chip.
    WordChip(const VocabularyWord& word, bool highlighted, std::function<void()> onTogglePin,
             std::function<void()> onDelete, QWidget* parent)
        : QWidget(parent), highlighted_(highlighted) {
        setObjectName("dictionary.chip");
        setFixedHeight(static_cast<int>(ShellWordChipMetrics::height));
        setMinimumWidth(static_cast<int>(ShellWordChipMetrics::minimumColumnWidth));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, static_cast<int>(ShellWordChipMetrics::horizontalPadding), 0);
        row->setSpacing(static_cast<int>(ShellWordChipMetrics::contentSpacing));
        const bool pinned = word.isAlwaysInjected;
        auto* pin =
            new ShellIconButton(pinned ? "pin.fill" : "pin", ShellIconButton::Ground::circle(20),
                                pinned ? std::optional<QColor>(PaletteColors::accent(palette())) : std::nullopt, this);
        // The object name says which control this is and the property says for which word. rebuild
        // reads both from the focused control and looks for the same pair among the new cells.
        pin->setProperty(kItemProperty, QVariant::fromValue<qlonglong>(word.id));
        nameControl(pin, "chip.pin",
                    pinned ? text::qtxf("Unpin {0}", {q(word.word)}) : text::qtxf("Pin {0}", {q(word.word)}));
        pin->setToolTip(pinned ? text::qtx("Pinned — click to unpin")
                               : text::qtx("Pin — has the recognizer carry this word on every dictation"));
        connect(pin, &QAbstractButton::clicked, this, [onTogglePin] { onTogglePin(); });
        row->addWidget(pin);
        row->addSpacing(-3);
        label_ = new QLabel(this);
        label_->setAccessibleName(q(word.word));
        label_->setObjectName("chip.word");
        text_ = q(word.word);
        // With the Ignored policy the label takes the room left over and its text has no say in
        // the width, so a long word cannot widen the chip. The label starts empty; resizeEvent
        // fills it.
        label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(label_, 1);
        remove_ = new ShellIconButton("xmark.circle.fill", std::nullopt, std::nullopt, this);
        nameControl(remove_, "chip.delete", text::qtxf("Delete {0}", {q(word.word)}));
        remove_->setProperty(kItemProperty, QVariant::fromValue<qlonglong>(word.id));
        remove_->setToolTip(text::qtx("Delete"));
        connect(remove_, &QAbstractButton::clicked, this, [onDelete] { onDelete(); });
        // The delete control is faded and not hidden, so it keeps its place in the row, can be
        // reached with Tab and does not shift the word when the pointer comes in.
        opacity_ = new QGraphicsOpacityEffect(remove_);
        opacity_->setOpacity(ShellWordChipMetrics::idleDeleteOpacity);
        remove_->setGraphicsEffect(opacity_);
        row->addWidget(remove_);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Shortens the full text_ and not the label's present text, so letters come back when the
        // chip grows wider. The middle is cut out, which keeps the start and the end of the word
        // readable.
        label_->setText(label_->fontMetrics().elidedText(text_, Qt::ElideMiddle, std::max(10, label_->width())));
    }
    // Qt sends the chip no leave event when the pointer moves on to one of its children, so the
    // hover look holds over the pin and delete controls too.
    void enterEvent(QEnterEvent*) override {
        hovered_ = true;
        opacity_->setOpacity(1);
        update();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = false;
        opacity_->setOpacity(ShellWordChipMetrics::idleDeleteOpacity);
        update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ShellWordChipMetrics::cornerRadius,
                            ShellWordChipMetrics::cornerRadius);
        painter.fillPath(path, palette().color(QPalette::Base));
        // The highlight wins over hover, so a word just added keeps its stronger state under the
        // pointer; with neither, no tint is painted over the base colour.
        const double tint = highlighted_ ? ShellSurfaceFill::selected : hovered_ ? ShellSurfaceFill::hover : 0.0;
        if (tint > 0) painter.fillPath(path, PaletteColors::primary(palette(), tint));
        painter.setPen(QPen(PaletteColors::primary(palette(), 0.08), ShellWordChipMetrics::borderWidth));
        painter.drawPath(path);
    }

private:
    bool highlighted_ = false;
    bool hovered_ = false;
    QString text_;
    QLabel* label_ = nullptr;
    ShellIconButton* remove_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
};

// Makes the dimmed, wrapping text used for the rules note and for the messages of empty lists.
QLabel* callout(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    label->setFont(shellFont(parent, 11));
    setTextOpacity(label, 0.6);
    return label;
}

}  // namespace

// --- Page ----------------------------------------------------------------------------------------

DictionaryPageView::DictionaryPageView(std::shared_ptr<dictionary::DictionaryPageSession> session,
                                       runtime::Executor& main, DictionaryPageHooks hooks, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      main_(main),
      hooks_(std::move(hooks)),
      banner_(ShellLearnedTermBannerState::make(main, kBannerTime)) {
    nameControl(this, "dictionary", text::qtx("Dictionary page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Read once, when the page is built; rebuild does not come back to it, so the warning stays as
    // it was made here.
    if (const auto& reason = session_->unavailableReason()) {
        auto* warning = new QWidget(this);
        auto* row = new QHBoxLayout(warning);
        row->setContentsMargins(16, 12, 16, 0);
        row->setSpacing(6);
        auto* icon = new QLabel(warning);
        icon->setPixmap(
            shellIconPixmap("exclamationmark.triangle.fill", QColor(0xff, 0x95, 0x00), 12, devicePixelRatioF()));
        row->addWidget(icon);
        auto* text = new QLabel(q(*reason), warning);
        nameControl(text, "dictionary.unavailable", q(*reason));
        text->setFont(shellFont(this, 9.5));
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, QColor(0xff, 0x95, 0x00));
        text->setPalette(palette);
        row->addWidget(text, 1);
        column->addWidget(warning);
    }

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 12, 16, 12);
    toolbar->setSpacing(12);
    auto* segmentRow = new QHBoxLayout;
    segmentRow->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the one before, and
    // both send toggled. The handler below acts only on the one switched on.
    auto* group = new QButtonGroup(this);
    const char* names[] = {"dictionary.segment.all", "dictionary.segment.pinned", "dictionary.segment.rules"};
    // The index is also the Filter value, through the casts below and in rebuildContent. The names
    // here, the titles in rebuildContent and the Filter values must therefore keep the same order.
    for (int i = 0; i < 3; ++i) {
        segments_[i] = new RoomyPushButton(this);
        segments_[i]->setObjectName(names[i]);
        segments_[i]->setCheckable(true);
        windowkit::exposeAsPageTab(*segments_[i]);
        group->addButton(segments_[i], i);
        segmentRow->addWidget(segments_[i]);
        // On toggled, not clicked: assistive technology toggles a checkable segment without a click.
        connect(segments_[i], &QPushButton::toggled, this, [this, i](bool on) {
            // rebuildContent checks the segment of the current filter, which sends toggled again.
            // By then filter_ already has that value, so the comparison stops a second rebuild
            // from starting inside the first.
            if (on && filter_ != static_cast<Filter>(i)) setFilter(static_cast<Filter>(i));
        });
    }
    toolbar->addLayout(segmentRow);
    toolbar->addStretch(1);

    searchButton_ =
        new ShellIconButton("magnifyingglass", ShellIconButton::Ground::roundedRect(28, 26, 7), std::nullopt, this);
    nameControl(searchButton_, "dictionary.searchButton", text::qtx("Search"));
    searchButton_->setToolTip(text::qtx("Search"));
    connect(searchButton_, &QAbstractButton::clicked, this, [this] { openSearch(); });
    toolbar->addWidget(searchButton_);
    searchBox_ = new QWidget(this);
    searchBox_->setFixedHeight(26);
    // The dot in the object name is escaped, because in a style sheet selector a bare dot would
    // begin a class name and the rule would not match this box.
    searchBox_->setStyleSheet(
        "QWidget#dictionary\\.searchBox { background: rgba(128,128,128,24); border-radius: 7px; }");
    searchBox_->setObjectName("dictionary.searchBox");
    searchBox_->setAttribute(Qt::WA_StyledBackground);
    auto* searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(8, 0, 8, 0);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(searchBox_);
    glass->setPixmap(shellIconPixmap("magnifyingglass", PaletteColors::secondary(palette()), 11, devicePixelRatioF()));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox_);
    nameControl(search_, "dictionary.search", text::qtx("Search words and rules"));
    search_->setPlaceholderText(text::qtx("Search words and rules"));
    search_->setFrame(false);
    search_->setFont(shellFont(this, 9));
    search_->setMinimumWidth(96);
    search_->setMaximumWidth(196);
    search_->setStyleSheet("QLineEdit { background: transparent; }");
    search_->installEventFilter(this);
    searchRow->addWidget(search_);
    clearSearch_ = new ShellIconButton("xmark.circle.fill", std::nullopt, std::nullopt, searchBox_);
    nameControl(clearSearch_, "dictionary.clearSearch", text::qtx("Clear search"));
    clearSearch_->setToolTip(text::qtx("Clear search"));
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { search_->clear(); });
    searchRow->addWidget(clearSearch_);
    searchBox_->hide();
    toolbar->addWidget(searchBox_);
    connect(search_, &QLineEdit::textChanged, this, [this] {
        clearSearch_->setVisible(!search_->text().isEmpty());
        // Emptying the field closes it only when the focus is elsewhere. While the user is typing,
        // deleting the last letter leaves the field open for the next query.
        if (search_->text().isEmpty() && !search_->hasFocus()) closeSearchIfIdle();
        // Every change of the text filters anew. This stays affordable on a long dictionary
        // because the list makes widgets only for the cells near the view.
        rebuild();
    });
    // Escape empties the query first and closes the field only when it is already empty.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), search_, nullptr, nullptr, Qt::WidgetShortcut);
    // The widget context limits this shortcut to times when the search field itself has the focus,
    // so Escape pressed elsewhere is left to others.
    connect(escape, &QShortcut::activated, this, [this] {
        if (!search_->text().isEmpty()) {
            search_->clear();
        } else {
            searchBox_->hide();
            searchButton_->show();
        }
    });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] { openSearch(); });

    newButton_ = new RoomyPushButton(this);
    newButton_->setObjectName("dictionary.new");
    connect(newButton_, &QPushButton::clicked, this, [this] {
        // The button follows the filter at the moment of the click; All and Pinned both open the
        // word card, with an empty field.
        if (filter_ == Filter::rules)
            presentAddRule();
        else
            presentAddWord({});
    });
    toolbar->addWidget(newButton_);
    column->addLayout(toolbar);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, PaletteColors::primary(palette(), 0.1));
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    // Words and rules have a scroll area each, so each keeps its own scroll position. All and
    // Pinned share the words area.
    content_ = new QStackedWidget(this);
    wordsArea_ = new QScrollArea(content_);
    wordsArea_->setObjectName("dictionary.words");
    wordsArea_->setWidgetResizable(true);
    wordsArea_->setFrameShape(QFrame::NoFrame);
    rulesArea_ = new QScrollArea(content_);
    rulesArea_->setObjectName("dictionary.rules");
    rulesArea_->setWidgetResizable(true);
    rulesArea_->setFrameShape(QFrame::NoFrame);
    // Tab goes from word to word and rule to rule; the lists themselves were stops that named nothing.
    wordsArea_->setFocusPolicy(Qt::NoFocus);
    rulesArea_->setFocusPolicy(Qt::NoFocus);
    content_->addWidget(wordsArea_);
    content_->addWidget(rulesArea_);
    column->addWidget(content_, 1);

    // Given the page as parent but not added to the column, so it floats over the bottom of the
    // list instead of taking room from it; placeBanner sets its position.
    bannerView_ = new ShellLearnedTermBannerView(banner_, this);
    // The callback holds a bare this, which is sound only because the destructor takes it back.
    session_->onChange([this] { rebuild(); });
    // Has to come last: it writes to the segments, the New button, both scroll areas and the
    // banner view, so all of them must exist by now.
    rebuild();
}

// The session is shared and may live on after the page, so its callback must be removed here.
// Delayed and modal callbacks are held off in another way: they watch alive_, whose weak pointers
// expire with this object.
DictionaryPageView::~DictionaryPageView() {
    *alive_ = false;
    session_->onChange(nullptr);
}

void DictionaryPageView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the page closes the search with an empty query and goes back to All.
    search_->clear();
    searchBox_->hide();
    searchButton_->show();
    // setFilter always rebuilds, so it is skipped when the page is already on All.
    if (filter_ != Filter::all) setFilter(Filter::all);
}

void DictionaryPageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeBanner();
}

// Centres the banner on the bottom edge, at most 520 wide: a page of 800 by 600 and a hint 40 high
// give x 140, y 560. A page only 400 wide gives the banner its full width at x 0. rebuildContent
// calls this as well as resizeEvent, so a changed size hint is taken up.
void DictionaryPageView::placeBanner() {
    const QSize hint = bannerView_->sizeHint();
    const int width = std::min(520, this->width());
    bannerView_->setGeometry((this->width() - width) / 2, height() - hint.height(), width, hint.height());
}

// The box is shown before the focus is asked for, because a hidden field cannot take the keyboard
// focus at once.
void DictionaryPageView::openSearch() {
    searchButton_->hide();
    searchBox_->show();
    search_->setFocus();
}

// Tests nothing itself: the text handler calls it only once it has found the field empty and
// without the focus.
void DictionaryPageView::closeSearchIfIdle() {
    searchBox_->hide();
    searchButton_->show();
}

// The new filter is stored before the rebuild, because the rebuild checks the matching segment and
// the toggled handler compares against this value.
void DictionaryPageView::setFilter(Filter filter) {
    filter_ = filter;
    rebuild();
}

void DictionaryPageView::rebuild() {
    // The word's or rule's control that holds the window's focus (a pin pressed, even while an alert
    // about it is up) is made again below: the focus stays with that word or rule.
    QString heldControl;
    std::optional<qlonglong> heldItem;
    // Asks the window and not the application: the window remembers its focus widget while another
    // window, such as an alert, is the active one. Only controls inside this page that carry an
    // item id count.
    if (QWidget* held = window()->focusWidget();
        held && isAncestorOf(held) && held->property(kItemProperty).isValid()) {
        // Name and id are copied out now, since the control itself is destroyed when the list is
        // replaced.
        heldControl = held->objectName();
        heldItem = held->property(kItemProperty).toLongLong();
    }
    rebuildContent();
    // Nothing to restore when the focus was on a control without an item, such as the search field
    // or a segment; those are not made again.
    if (!heldItem) return;
    const auto at = std::find(shownItems_.begin(), shownItems_.end(), *heldItem);
    // The word or rule was deleted or no longer passes the filter, so there is no control to
    // return to. For a deletion, focusAfterDelete chooses the next place.
    if (at == shownItems_.end()) return;
    if (QWidget* control = shownControl(heldControl, static_cast<std::size_t>(at - shownItems_.begin())))
        control->setFocus(Qt::OtherFocusReason);
}

// Follows filter_ and not the area on screen. The result can be null before a list has been made,
// so callers check it.
OnScreenList* DictionaryPageView::shownList() const { return filter_ == Filter::rules ? rulesList_ : wordsList_; }

// Turns a position in the list into a live control. Returns null when that cell has not been made,
// for instance because it is scrolled far out of view. The id is compared as well as the name, so
// a control of another item is not taken for this one.
QWidget* DictionaryPageView::shownControl(const QString& control, std::size_t index) {
    OnScreenList* list = shownList();
    QWidget* cell = list ? list->cell(index) : nullptr;
    if (!cell) return nullptr;
    for (auto* found : cell->findChildren<QWidget*>(control))
        if (found->property(kItemProperty).toLongLong() == shownItems_[index]) return found;
    return nullptr;
}

// setTabOrder puts its second widget straight after its first, so the chain is built by linking
// each control to the one before it. With two words it runs New Word, pin and delete of the first,
// pin and delete of the second, then the banner. It must run again whenever cells are made, as new
// widgets join the end of Qt's chain.
void DictionaryPageView::chainTabs() {
    // New Word (or New Rule), then the words or rules in their order, then the banner below them; cells
    // made as the list scrolls would otherwise come after the banner.
    OnScreenList* list = shownList();
    if (!list) return;
    std::vector<QWidget*> cells = list->madeCells();
    // The empty message can hold a button, Add for an unmatched query, which needs its place in
    // the chain like the controls of a cell.
    if (QWidget* message = list->emptyMessage()) cells.push_back(message);
    QWidget* last = nullptr;
    for (QWidget* cell : cells)
        for (auto* control : cell->findChildren<QWidget*>()) {
            // The focus policy is a set of bits, so this also lets through controls that take the
            // focus by click as well as by Tab, and passes over labels and containers.
            if (!(control->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(last ? last : newButton_, control);
            last = control;
        }
    // Without a Tab stop in the list there is nothing to hang the banner on, so its place in the
    // chain is left alone.
    if (!last) return;
    for (auto* control : bannerView_->findChildren<QWidget*>()) {
        if (!(control->focusPolicy() & Qt::TabFocus)) continue;
        QWidget::setTabOrder(last, control);
        last = control;
    }
}

// Brings the header up to date, makes the shown list again and chains its controls. Only the list
// of the current filter is made; the other area keeps its old one until setFilter turns to it and
// rebuilds.
void DictionaryPageView::rebuildContent() {
    auto* m = model();
    static const std::vector<VocabularyWord> noWords;
    static const std::vector<WordReplacement> noRules;
    const auto& words = m ? m->words() : noWords;
    const auto& rules = m ? m->rules() : noRules;
    const std::size_t pinned = m ? m->pinnedWords().size() : 0;
    const auto count = [](std::size_t n) {
        return QString::fromStdString(text::InterfaceFormat::integer(static_cast<std::int64_t>(n)));
    };
    // The counts are those of the whole dictionary and do not shrink with a search.
    const QString titles[] = {text::qtxf("All {0}", {count(words.size())}),
                              text::qtxf("Pinned {0} / {1}", {count(pinned), count(DictionaryPageModel::kPinCap)}),
                              text::qtxf("Rules {0}", {count(rules.size())})};
    for (int i = 0; i < 3; ++i) {
        segments_[i]->setText(titles[i]);
        segments_[i]->setAccessibleName(titles[i]);
        segments_[i]->setChecked(static_cast<int>(filter_) == i);
    }
    const QString newTitle = filter_ == Filter::rules ? text::qtx("New Rule") : text::qtx("New Word");
    newButton_->setText(newTitle);
    newButton_->setAccessibleName(newTitle);
    newButton_->setIcon(shellIcon("plus", PaletteColors::primary(palette()), 12));
    // Asked on every rebuild, so the button follows a session that gains or loses the ability to
    // write.
    newButton_->setEnabled(session_->canWrite());
    if (filter_ == Filter::rules)
        rebuildRules();
    else
        rebuildWords();
    content_->setCurrentWidget(filter_ == Filter::rules ? static_cast<QWidget*>(rulesArea_) : wordsArea_);
    placeBanner();
    chainTabs();
}

// Takes all words or the pinned ones, filters them by the query and puts them in a new list. The
// cells are made later, by the maker passed to the list, from the snapshot kept here.
void DictionaryPageView::rebuildWords() {
    auto* m = model();
    std::vector<VocabularyWord> source;
    if (m) source = filter_ == Filter::all ? m->words() : m->pinnedWords();
    // The maker goes on running as the list scrolls, long after this function has returned. It
    // therefore shares ownership of an unchanging copy, which a change in the model cannot pull
    // away from under it.
    auto visible = std::make_shared<const std::vector<VocabularyWord>>(
        DictionarySearch::filterWords(source, search_->text().toStdString()));
    // Filled from the same snapshot and in the same order as the list, so index i means the same
    // word in shownItems_ and in the cells.
    shownItems_.clear();
    for (const auto& word : *visible) shownItems_.push_back(word.id);
    // In order: margin, cell height, minimum cell width, column spacing and line spacing. The
    // minimum width decides how many columns fit, and the cells then share the width that is left.
    const CellGrid grid{
        16, static_cast<int>(ShellWordChipMetrics::height), static_cast<int>(ShellWordChipMetrics::minimumColumnWidth),
        static_cast<int>(ShellWordChipMetrics::columnSpacing), static_cast<int>(ShellWordChipMetrics::rowSpacing)};
    // Only the chips on screen are made, as the list scrolls.
    auto* list = new OnScreenList(
        *wordsArea_, grid, visible->size(),
        [this, visible](std::size_t index, QWidget* parent) -> QWidget* {
            const VocabularyWord& word = (*visible)[index];
            const std::int64_t id = word.id;
            // Compared by text because highlight is given the word's text and no id.
            const bool highlighted = recentlyAddedWord_ && *recentlyAddedWord_ == word.word;
            // The callbacks carry the id and not the word: by the time of a click the model may
            // have changed, so togglePin and deleteWord look the record up again.
            return new WordChip(
                word, highlighted, [this, id] { togglePin(id); }, [this, id] { deleteWord(id); }, parent);
        },
        wordsArea_);
    list->setObjectName("dictionary.grid");
    const QString query = search_->text().trimmed();
    // The message belongs to a search without a match. A list that is empty with no query gets
    // none.
    if (visible->empty() && !query.isEmpty()) {
        auto* message = new QWidget(list);
        auto* column = new QVBoxLayout(message);
        column->setContentsMargins(0, 40, 0, 40);
        column->setSpacing(12);
        auto* text = callout(text::qtxf("No words match “{0}”", {query}), message);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto* add = new QPushButton(text::qtxf("Add “{0}”", {query}), message);
        add->setAccessibleName(add->text());
        add->setEnabled(session_->canWrite());
        // The trimmed query becomes the prefill of the card, where it can still be edited before
        // it is saved.
        connect(add, &QPushButton::clicked, this, [this, query] { presentAddWord(query); });
        column->addWidget(add, 0, Qt::AlignHCenter);
        list->setEmptyMessage(message);
    }
    // Here the list is itself the area's widget, so it is passed twice; the rules put theirs
    // inside a column under a note.
    showList(wordsArea_, list, list);
}

// Builds one row: trigger, arrow and replacement over the date, then the switch and the delete
// control. rebuildRules also makes one as a probe to learn the row height, so whatever changes the
// height of a row here is taken up there.
QWidget* DictionaryPageView::makeRuleRow(const WordReplacement& rule, QWidget* parent) {
    const std::int64_t id = rule.id;
    auto* row = new QWidget(parent);
    row->setObjectName("dictionary.rule");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 10, 12, 10);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    const double opacity = rule.isEnabled ? 1.0 : 0.6;  // a switched-off rule is dimmed
    auto* trigger = new QLabel(q(rule.originalText), row);
    trigger->setAccessibleName(q(rule.originalText));
    // A screen reader says whether the rule is on, in the interface language.
    trigger->setAccessibleDescription(rule.isEnabled ? text::qtxc("replacement rule state", "On")
                                                     : text::qtxc("replacement rule state", "Off"));
    setTextOpacity(trigger, opacity);
    top->addWidget(trigger);
    auto* arrow = new QLabel(row);
    arrow->setPixmap(shellIconPixmap("arrow.right", PaletteColors::secondary(palette()), 11, devicePixelRatioF()));
    top->addWidget(arrow);
    auto* replacement = new QLabel(q(rule.replacementText), row);
    replacement->setAccessibleName(q(rule.replacementText));
    // rebuildRules measures the replacement with this same font; the two must be changed together
    // or the measured row height will be wrong.
    replacement->setFont(shellFont(this, font().pointSizeF(), QFont::Medium));
    setTextOpacity(replacement, opacity);
    top->addWidget(replacement);
    top->addStretch(1);
    texts->addLayout(top);
    auto* date = new QLabel(q(historyDateLine(rule.dateAdded)), row);
    date->setFont(shellFont(this, 9.5));
    setTextOpacity(date, 0.6);
    texts->addWidget(date);
    line->addLayout(texts, 1);
    auto* toggle = new QCheckBox(row);
    nameControl(toggle, "rule.switch", text::qtxf("Switch rule {0}", {q(rule.originalText)}));
    toggle->setProperty(kItemProperty, QVariant::fromValue<qlonglong>(id));
    // Set before actOnToggle is attached, so filling in the stored state does not count as a
    // change by the user and write to the model.
    toggle->setChecked(rule.isEnabled);
    windowkit::actOnToggle(toggle, this, [this, id](bool on) { setRuleEnabled(id, on); });
    line->addWidget(toggle);
    line->addSpacing(-3);
    auto* remove = new ShellIconButton("trash", ShellIconButton::Ground::circle(22), std::nullopt, row);
    nameControl(remove, "rule.delete", text::qtxf("Delete rule {0}", {q(rule.originalText)}));
    remove->setProperty(kItemProperty, QVariant::fromValue<qlonglong>(id));
    remove->setToolTip(text::qtx("Delete"));
    connect(remove, &QAbstractButton::clicked, this, [this, id] { deleteRule(id); });
    line->addWidget(remove);
    return row;
}

// Lays a note, a message if there is nothing to list, and the list of rules in one scrolling
// column. As with the words, rows are made only when needed, which is why their common height has
// to be known beforehand.
void DictionaryPageView::rebuildRules() {
    auto* m = model();
    static const std::vector<WordReplacement> noRules;
    const auto& rules = m ? m->rules() : noRules;
    auto visible = std::make_shared<const std::vector<WordReplacement>>(
        DictionarySearch::filterRules(rules, search_->text().toStdString()));
    shownItems_.clear();
    for (const auto& rule : *visible) shownItems_.push_back(rule.id);
    auto* content = new QWidget(rulesArea_);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* note =
        callout(text::qtx("Dictionary words bias the recognizer — a word becomes likelier, not certain. A rewrite rule "
                          "forces the substitution: its match is always replaced."),
                content);
    note->setContentsMargins(16, 12, 16, 4);
    column->addWidget(note);
    const QString query = search_->text().trimmed();
    // Looks at all rules and not at the filtered ones, so a dictionary without rules explains
    // itself even during a search; the message about no match is for a search that hides rules
    // which do exist.
    if (rules.empty()) {
        auto* none = callout(
            text::qtx("No rewrite rules yet. Orvel adds one when you correct the same word it misheard."), content);
        none->setContentsMargins(16, 16, 16, 16);
        column->addWidget(none);
    } else if (visible->empty() && !query.isEmpty()) {
        auto* none = callout(text::qtxf("No rules match “{0}”", {query}), content);
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 40, 0, 40);
        column->addWidget(none);
    }
    // The rows stand at one height, a divider line under each: the first row's, grown by as much as
    // the tallest line of any rule stands above the first's (a script whose font is taller).
    int rowHeight = 0;
    // With no rule to show there is no row to measure; the height then stays 0, which does no harm
    // to a list of no cells.
    if (!visible->empty()) {
        const QFontMetrics triggerMetrics(font());
        const QFontMetrics replacementMetrics(shellFont(this, font().pointSizeF(), QFont::Medium));
        // The height of the taller of the rule's two texts, measured on the text itself, so that
        // characters drawn from another font are counted.
        const auto lineHeight = [&](const WordReplacement& rule) {
            return std::max(
                triggerMetrics.boundingRect(QRect(), Qt::TextSingleLine, q(rule.originalText)).height(),
                replacementMetrics.boundingRect(QRect(), Qt::TextSingleLine, q(rule.replacementText)).height());
        };
        int tallest = 0;
        // Goes through every visible rule, including those far off screen, because the height may
        // not change once rows scroll into view. It measures text only and makes no widgets.
        for (const auto& rule : *visible) tallest = std::max(tallest, lineHeight(rule));
        QWidget* probe = makeRuleRow(visible->front(), content);
        rowHeight = probe->sizeHint().height() + std::max(0, tallest - lineHeight(visible->front()));
        // The probe is a child of the content, so if it stayed it would appear there as a stray
        // row outside the layout.
        delete probe;
    }
    auto* list = new OnScreenList(
        *rulesArea_, CellGrid{0, rowHeight + 1, 0, 0, 0}, visible->size(),
        [this, visible](std::size_t index, QWidget* parent) { return makeRuleRow((*visible)[index], parent); },
        content);
    list->setObjectName("dictionary.ruleList");
    list->setDivider(PaletteColors::primary(palette(), 0.08));
    column->addWidget(list);
    // Takes up the room left over, so a few rules stay at the top instead of spreading over the
    // height of the page.
    column->addStretch(1);
    showList(rulesArea_, content, list);
}

// Swaps a new list into its scroll area. The content is the widget to scroll and the list is the
// part of it that makes cells; for words the two are the same object.
void DictionaryPageView::showList(QScrollArea* area, QWidget* content, OnScreenList* list) {
    // The list made again stands where the old one was scrolled to, so the cells made are the ones
    // the user was looking at, and the focus kept by a word or rule stays in sight.
    const int scrolled = area->verticalScrollBar()->value();
    // Cells made during scrolling are new widgets that Qt puts at the end of the Tab chain, so the
    // chain is laid again each time.
    list->onCellsChanged([this] { chainTabs(); });
    (area == wordsArea_ ? wordsList_ : rulesList_) = list;
    // QScrollArea deletes its former widget here. The member already points at the new list, so
    // shownList cannot hand out the one being destroyed.
    area->setWidget(content);  // the old list goes with its cells
    // A scroll bar holds its value within its range, so a position beyond the end of a shorter
    // list becomes that list's last position.
    area->verticalScrollBar()->setValue(scrolled);
    list->relayout();
}

// Shows a message with OK, or with Retry and Cancel when the alert brings a retry action. The box
// opens without blocking, so callers carry on at once and rebuild the page while it is still up.
void DictionaryPageView::showAlert(PageAlert alert) {
    auto* box = windowkit::makePromptBox(window());
    // Nobody keeps a pointer to the box, so it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("dictionary.alert");
    box->setWindowTitle(alert.title);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    box->setAccessibleName(alert.title);
    if (alert.retry) {
        auto* retry = box->addButton(text::qtx("Retry"), QMessageBox::AcceptRole);
        box->addButton(text::qtx("Cancel"), QMessageBox::RejectRole);
        box->setDefaultButton(retry);
        std::weak_ptr<bool> alive = alive_;
        // The alert is a parameter and gone when the button is pressed, so the handler takes its
        // own copy of the action.
        auto action = alert.retry;
        connect(box, &QMessageBox::buttonClicked, this, [retry, action, alive](QAbstractButton* clicked) {
            // Cancel sends the same signal, hence the comparison with the Retry button.
            if (clicked == retry && !alive.expired()) action();
        });
    } else {
        box->setDefaultButton(box->addButton(text::qtx("OK"), QMessageBox::AcceptRole));
    }
    box->open();
}

// Callers pass the step to repeat. If Orvel is still running at the retry, that step fails in the
// same way and raises this alert again, so the user can try as often as needed.
DictionaryPageView::PageAlert DictionaryPageView::mainAppRunningAlert(std::function<void()> retry) {
    return {
        text::qtx("Orvel Is Running"),
        text::qtx("Orvel must quit before the dictionary can be written — writing from both sides at once isn't safe. "
                  "Quit it from its tray menu, then click Retry."),
        std::move(retry)};
}

// Finds the word in the model at the time of the click; one that has gone meanwhile is passed over
// without a message. Success and failure both end in a rebuild, so the chip shows what the model
// holds.
void DictionaryPageView::togglePin(std::int64_t wordID) {
    auto* m = model();
    if (!m) return;
    const auto found =
        std::find_if(m->words().begin(), m->words().end(), [&](const auto& w) { return w.id == wordID; });
    if (found == m->words().end()) return;
    // The new state is the opposite of the model's, not of the picture on the chip, which may be
    // older.
    const auto outcome = m->setPinned(*found, !found->isAlwaysInjected);
    using K = DictionaryPageModel::PinOutcome::Kind;
    switch (outcome.kind) {
        case K::done: break;
        // The limit comes with the outcome, so the message names the number the model applied.
        // There is nothing to retry until another word is unpinned, so this alert has only OK.
        case K::limitReached: showAlert({text::qtx("Pins Full"), pinsFull(outcome.limit), {}}); break;
        case K::blockedMainAppRunning: showAlert(mainAppRunningAlert([this, wordID] { togglePin(wordID); })); break;
        case K::backupFailed:
        case K::saveFailed: showAlert({text::qtx("Couldn't save"), q(outcome.detail), {}}); break;
    }
    rebuild();
}

void DictionaryPageView::deleteWord(std::int64_t wordID) {
    auto* m = model();
    if (!m) return;
    const auto found =
        std::find_if(m->words().begin(), m->words().end(), [&](const auto& w) { return w.id == wordID; });
    if (found == m->words().end()) return;
    const std::string text = found->word;  // the record is gone afterwards
    const bool pinned = found->isAlwaysInjected;
    // Noted before the removal, because afterwards the control that has the focus is replaced and
    // its position lost.
    const auto stood = focusedDeleteControl("chip.delete");
    const auto outcome = m->remove(*found);
    using K = DictionaryPageModel::DeleteOutcome::Kind;
    switch (outcome.kind) {
        case K::done: {
            std::weak_ptr<bool> alive = alive_;
            // Undo works from the text and the pin state kept here, because the record and its id
            // no longer exist. The banner may still be up when the page is gone, so the action
            // checks alive first and then asks for the model again.
            banner_->show(text::fill(text::tx("Deleted: {0}"), {text}), text::tx("Undo"), [this, alive, text, pinned] {
                if (alive.expired() || !model()) return;
                // The user believes the word is back: a refused or failed re-add must say so.
                const auto readd = model()->restoreWord(text, pinned);
                using A = DictionaryPageModel::AddOutcome::Kind;
                // The outcomes not named in this chain, duplicate among them, raise no alert and
                // only lead to the rebuild below.
                if (readd.kind == A::blockedMainAppRunning)
                    showAlert(
                        {text::qtxf("Couldn't restore “{0}”", {q(text)}),
                         text::qtx("Orvel must quit before the dictionary can be written — writing from both sides at "
                                   "once isn't safe."),
                         {}});
                else if (readd.kind == A::backupFailed || readd.kind == A::saveFailed)
                    showAlert({text::qtxf("Couldn't restore “{0}”", {q(text)}), q(readd.detail), {}});
                else if (readd.kind == A::refused && readd.refusal)
                    showAlert({text::qtxf("Couldn't restore “{0}”", {q(text)}), q(readd.refusal->message()), {}});
                rebuild();
            });
            break;
        }
        // Retry goes through the whole deletion again from the id, so it does nothing if the word
        // has disappeared in the meantime.
        case K::blockedMainAppRunning: showAlert(mainAppRunningAlert([this, wordID] { deleteWord(wordID); })); break;
        case K::backupFailed:
        case K::saveFailed: showAlert({text::qtx("Couldn't delete"), q(outcome.detail), {}}); break;
    }
    rebuild();
    // Must follow the rebuild: the noted position is looked up in the new list, where the next
    // word has moved into it.
    if (outcome.kind == K::done) focusAfterDelete("chip.delete", stood);
}

// Gives the position of the item whose delete control has the keyboard focus, or nothing if the
// focus is elsewhere. That way a deletion moves the focus only when it was on the control that was
// used.
std::optional<std::size_t> DictionaryPageView::focusedDeleteControl(const char* control) const {
    QWidget* focus = QApplication::focusWidget();
    OnScreenList* list = shownList();
    if (!focus || !list || focus->objectName() != control) return std::nullopt;
    return list->indexOf(focus);
}

// Keeps the keyboard where it was after a deletion. Deleting index 2 of 5 leaves 4, and min(2, 3)
// = 2 is the item that moved up; deleting the last, index 4, gives min(4, 3) = 3, the new last.
// When nothing is left the focus goes to the New button.
void DictionaryPageView::focusAfterDelete(const char* control, std::optional<std::size_t> stood) {
    if (!stood) return;
    OnScreenList* list = shownList();
    if (!list || list->count() == 0) {
        newButton_->setFocus(Qt::OtherFocusReason);
        return;
    }
    // If the cell at that position has not been made there is no control to find, and the focus
    // stays where Qt put it.
    if (QWidget* next = shownControl(control, std::min(*stood, list->count() - 1)))
        next->setFocus(Qt::OtherFocusReason);
}

// Follows the steps of deleteWord, but offers no undo: a deleted rule goes without a banner.
void DictionaryPageView::deleteRule(std::int64_t ruleID) {
    auto* m = model();
    if (!m) return;
    const auto found =
        std::find_if(m->rules().begin(), m->rules().end(), [&](const auto& r) { return r.id == ruleID; });
    if (found == m->rules().end()) return;
    const auto stood = focusedDeleteControl("rule.delete");
    const auto outcome = m->removeRule(*found);
    using K = DictionaryPageModel::DeleteOutcome::Kind;
    // A running main app is the one failure that can be retried from the alert; the others show
    // the detail from the model.
    if (outcome.kind == K::blockedMainAppRunning)
        showAlert(mainAppRunningAlert([this, ruleID] { deleteRule(ruleID); }));
    else if (outcome.kind != K::done)
        showAlert({text::qtx("The rule couldn't be deleted"), q(outcome.detail), {}});
    rebuild();
    if (outcome.kind == K::done) focusAfterDelete("rule.delete", stood);
}

// Takes the wanted state instead of flipping the present one, so a retry asks for the same thing
// again whatever has happened since. After a failure the rebuild makes the switch from the model,
// which puts it back to the stored state.
void DictionaryPageView::setRuleEnabled(std::int64_t ruleID, bool enabled) {
    auto* m = model();
    if (!m) return;
    const auto found =
        std::find_if(m->rules().begin(), m->rules().end(), [&](const auto& r) { return r.id == ruleID; });
    if (found == m->rules().end()) return;
    const auto outcome = m->setRuleEnabled(*found, enabled);
    using K = DictionaryPageModel::DeleteOutcome::Kind;
    if (outcome.kind == K::blockedMainAppRunning)
        showAlert(mainAppRunningAlert([this, ruleID, enabled] { setRuleEnabled(ruleID, enabled); }));
    else if (outcome.kind != K::done)
        showAlert({text::qtx("The rule couldn't be changed"), q(outcome.detail), {}});
    // Deferred: the switch that was clicked is replaced by the rebuild.
    QTimer::singleShot(0, this, [this] { rebuild(); });
}

// Opens the word card, or does nothing without a modal host or a model. The card knows nothing of
// the page: it gets three callbacks, to submit, to finish and to cancel.
void DictionaryPageView::presentAddWord(const QString& prefill) {
    if (!hooks_.modals || !model()) return;
    // Copied to a local so that Cancel can dismiss the card without going through the page. The
    // host has to outlive the card.
    ShellModalHost* modals = hooks_.modals;
    std::weak_ptr<bool> alive = alive_;
    modals->present(ShellModalSizing::width(448), 16, ModalContentMaker([this, modals, alive, prefill] {
                        return makeAddWordCard(
                            main_, prefill,
                            [this, alive](std::string text, bool pinned) {
                                // The card may stay open while the page or its model goes away.
                                // Submitting then yields an ordinary save failure with a reason,
                                // so the card closes as it would for any other failure.
                                if (alive.expired() || !model())
                                    return DictionaryPageModel::AddOutcome(
                                        DictionaryPageModel::AddOutcome::Kind::saveFailed, false, 0,
                                        text::tx(dictionary::DictionaryPageSession::kNoStoreReason));
                                return model()->addWord(text, pinned);
                            },
                            [this, alive](std::string text, DictionaryPageModel::AddOutcome outcome) {
                                // With the page gone there is nobody to report to, so the outcome
                                // is dropped.
                                if (!alive.expired()) finishAdd(text, outcome);
                            },
                            [modals] { modals->dismiss(); });
                    }));
}

// The counterpart of presentAddWord for rules, with the same guards and callbacks.
void DictionaryPageView::presentAddRule() {
    if (!hooks_.modals || !model()) return;
    ShellModalHost* modals = hooks_.modals;
    std::weak_ptr<bool> alive = alive_;
    modals->present(ShellModalSizing::width(448), 16, ModalContentMaker([this, modals, alive] {
                        return makeAddRuleCard(
                            main_,
                            [this, alive](std::string trigger, std::string replacement) {
                                if (alive.expired() || !model())
                                    return DictionaryPageModel::RuleAddOutcome(
                                        DictionaryPageModel::RuleAddOutcome::Kind::saveFailed,
                                        text::tx(dictionary::DictionaryPageSession::kNoStoreReason));
                                // The check for everyday words is supplied from outside through
                                // the hooks and handed to the model with each rule.
                                return model()->addRule(trigger, replacement, hooks_.isOrdinaryWord);
                            },
                            [this, alive](DictionaryPageModel::RuleAddOutcome outcome) {
                                if (!alive.expired()) finishAddRule(outcome);
                            },
                            [modals] { modals->dismiss(); });
                    }));
}

// Runs once the word card is done. The card is dismissed before any alert is shown, so the two do
// not stand on top of each other.
void DictionaryPageView::finishAdd(const std::string& text, const DictionaryPageModel::AddOutcome& outcome) {
    if (hooks_.modals) hooks_.modals->dismiss();
    using K = DictionaryPageModel::AddOutcome::Kind;
    switch (outcome.kind) {
        // Comes before the rebuild at the end, because a chip takes its highlight only when it is
        // made.
        case K::added: highlight(text); break;
        case K::addedButPinRejected:
            highlight(text);
            // The word itself was saved, so it is highlighted as usual and the alert speaks only
            // of the pin.
            showAlert({text::qtx("Word added, but not pinned"), pinsFull(outcome.limit), {}});
            break;
        case K::backupFailed:
        case K::saveFailed: showAlert({text::qtx("Couldn't save"), q(outcome.detail), {}}); break;
        // Retry opens a new card with an empty field instead of submitting the earlier word again.
        case K::blockedMainAppRunning: showAlert(mainAppRunningAlert([this] { presentAddWord({}); })); break;
        case K::duplicate:
        case K::empty:
        case K::refused: break;
    }
    rebuild();
}

// As finishAdd, for rules. There is no highlight; a rule that was added brings up the Rules
// segment, so that it can be seen.
void DictionaryPageView::finishAddRule(const DictionaryPageModel::RuleAddOutcome& outcome) {
    if (hooks_.modals) hooks_.modals->dismiss();
    using K = DictionaryPageModel::RuleAddOutcome::Kind;
    switch (outcome.kind) {
        case K::added: setFilter(Filter::rules); break;
        case K::backupFailed:
        case K::saveFailed: showAlert({text::qtx("Couldn't save"), q(outcome.detail), {}}); break;
        case K::blockedMainAppRunning: showAlert(mainAppRunningAlert([this] { presentAddRule(); })); break;
        default: break;
    }
    rebuild();
}

// Marks a word so that rebuildWords tints its chip, and posts the call that ends the tint. The
// caller rebuilds to make it visible.
void DictionaryPageView::highlight(const std::string& textValue) {
    const std::string trimmed = text::trim(textValue);
    recentlyAddedWord_ = trimmed;
    std::weak_ptr<bool> alive = alive_;
    main_.postAfter(kHighlightTime, [this, alive, trimmed] {
        // A newer word must not lose its highlight to an older call. With one word added at 0 ms
        // and another at 1000 ms, the call at 1600 ms finds the second word and leaves it; the
        // call at 2600 ms clears it.
        if (alive.expired() || recentlyAddedWord_ != trimmed) return;
        recentlyAddedWord_.reset();
        // Chips do not change their highlight once made, so the tint goes only with a new list.
        rebuild();
    });
}

}  // namespace orvel::mainwindow
