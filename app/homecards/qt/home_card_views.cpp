/*
 * Shows the opened card of the Home page as a sheet over the whole window, and draws the shareable
 * milestone picture. The overlay watches the deck: when the opened kind changes, it drops the old
 * sheet, has the builder for the new kind stack its pieces, sizes the sheet and either plays the
 * turn or shows it at once. The sheets act on the deck directly, and closing means clearing its
 * opened card, which comes back through the same observer. Answers from a sending service may
 * arrive after a sheet is gone, so those callbacks hold a guarded pointer. File dialogs and motion
 * come in through hooks.
 */
#include "app/homecards/qt/home_card_views.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QWindow>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadialGradient>
#include <QSaveFile>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/homecards/card_layouts.h"
#include "app/homecards/qt/internal/card_face.h"
#include "app/homecards/qt/qt_image_codec.h"
#include "app/homecards/screenshot_intake.h"
#include "app/text/interface_format.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/card_return_keys.h"
#include "app/windowkit/qt/interface_file_dialog.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::homecards {

namespace {

// Only marked for translation here; the text is translated where it is shown, through text::qtx.
constexpr const char* kNotSetUpAnswers =
    N_("Sending is not set up in this build. Copy your answers and send them your own way.");

// The sheet a back is shown on: its pieces stacked, the last on the bottom edge.
class CardSheet final : public QWidget {
public:
    CardSheet(QWidget* parent, const QString& title) : QWidget(parent) {
        windowkit::exposeAsDialog(*this, title);
        // Return on a focused button (an answer, Send) presses it; the sheets have no default.
        windowkit::useReturnKeys(*this, {});
    }
    // The order of calls is the order from top to bottom. The sheet becomes the piece's parent and
    // so its owner, but the piece is neither placed nor shown until the next relayout().
    void addPiece(QWidget* piece) {
        piece->setParent(this);
        pieces_.push_back(piece);
    }
    // Deletion waits for the event loop, so a callback that runs inside a click on one of the
    // pieces can replace them all without destroying the button beneath it.
    void clearPieces() {
        for (QWidget* w : pieces_) w->deleteLater();
        pieces_.clear();
    }
    // Where the focus goes when the sheet opens, where not its first control (the Close at its top).
    QPointer<QWidget> firstStop;
    // Asks the overlay to size the sheet again once the pieces have settled.
    std::function<void()> refit;
    // Waits one turn of the event loop, because labels and layouts that have just changed report
    // their new size hints only afterwards. The sheet is the timer's context, so a call still
    // pending when the sheet is destroyed is dropped. Without a refit the sheet keeps its size and
    // only places its pieces again.
    void refitLater() {
        if (refit)
            QTimer::singleShot(0, this, refit);
        else
            QTimer::singleShot(0, this, [this] { relayout(); });
    }
    // Must use the same margins as relayout(): 24 on each side, 22 above and 20 below. A sheet 440
    // wide measures its pieces at 392, and the 42 added to their stacked height is the 22 and the
    // 20 together.
    int heightFor(int width) const {
        std::vector<double> heights;
        for (QWidget* w : pieces_) heights.push_back(pieceHeight(w, width - 48));
        return static_cast<int>(HomeCardSheetLayout{}.height(heights)) + 42;
    }
    void relayout() {
        const int w = width() - 48;
        std::vector<double> heights;
        for (QWidget* piece : pieces_) heights.push_back(pieceHeight(piece, w));
        // The stack gets the height inside the margins, which may be more than the pieces need,
        // for instance after thanks() has put a short message on a tall sheet. The tops count from
        // the inner edge, hence the 22 added to each below.
        const auto tops = HomeCardSheetLayout{}.tops(heights, height() - 42);
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            pieces_[i]->setGeometry(24, 22 + static_cast<int>(tops[i]), w, static_cast<int>(heights[i]));
            pieces_[i]->show();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 18, 18);
        p.fillPath(path, cardColour(0xFFFFFF, 0x2A2A2C));
    }
    void resizeEvent(QResizeEvent*) override { relayout(); }
    // An event left unaccepted would travel up to the overlay, whose own press handler closes the
    // card.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }  // a click on the card stays there

private:
    // Wrapped labels and chip rows grow taller as they get narrower, so their plain size hint
    // would be wrong for the sheet's width; pieces of fixed height have only the hint.
    static double pieceHeight(QWidget* w, int width) {
        return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    }
    std::vector<QWidget*> pieces_;
};

// Builds a wrapping label without a parent; the layout or sheet it is added to takes it over. The
// colour is picked from the light or dark value once, when the label is made.
QLabel* wrapped(const QString& text, double size, QRgb light, QRgb dark, bool semibold = false) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont f = label->font();
    // Pixel sizes are whole numbers, so halves are rounded up here: 11.5 gives 12, while 13 stays
    // 13.
    f.setPixelSize(static_cast<int>(std::round(size)));
    if (semibold) f.setWeight(QFont::DemiBold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, cardColour(light, dark));
    label->setPalette(pal);
    return label;
}

QWidget* header(HomeCardDeck& deck, const HomeCardKind& kind, const QString& title = {}) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(12);
    // An empty title falls back to the card's own. A single space, which the milestone passes, is
    // not empty: the heading then stays blank on screen while the row keeps its place and its
    // Close button.
    auto* label = wrapped(title.isEmpty() ? qstr(HomeCardText::title(kind)) : title, 19, 0x1D1D1F, 0xF5F5F7, true);
    // A title kept off the screen (the picture below says it) is still the sheet's heading to a reader.
    if (label->text().trimmed().isEmpty()) label->setAccessibleName(qstr(HomeCardText::title(kind)));
    layout->addWidget(label, 1, Qt::AlignTop);
    auto* close = new QPushButton(QString::fromUtf8("✕"));
    close->setAccessibleName(text::qtx("Close"));
    close->setFixedSize(24, 24);
    close->setFlat(true);
    close->setStyleSheet(
        QString("QPushButton{border-radius:12px;background:%1;color:%2;font-size:10px;font-weight:600}")
            .arg(cardColour(0xF0F0F2, 0x3A3A3C).name(), cardColour(0x86868B, 0x98989D).name()));
    // Closing reaches the overlay's sync(), which removes the sheet with deleteLater(), so this
    // button outlives its own click. The deck is held by reference and must outlive the sheet.
    QObject::connect(close, &QPushButton::clicked, [&deck] { deck.setOpened(std::nullopt); });
    layout->addWidget(close, 0, Qt::AlignTop);
    return row;
}

// Chips (and whatever follows them) that wrap over as many rows as they need.
class ChipFlow final : public QWidget {
public:
    // A child added to a parent that is already on screen stays hidden until it is shown, so
    // show() is needed when the attachments are rebuilt in an open sheet. Each addition places the
    // whole flow again.
    void add(QWidget* chip) {
        chip->setParent(this);
        chips_.push_back(chip);
        chip->show();
        place();
    }
    // Detaching at once, rather than waiting for the deletion, matters to the bug form: it
    // searches this widget's children for the Tab order right after refilling it and must not find
    // the old buttons. The deletion itself waits, as one of those buttons may still be handling
    // its click.
    void clear() {
        for (QWidget* c : chips_) {
            c->hide();
            c->setParent(nullptr);
            c->deleteLater();
        }
        chips_.clear();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return static_cast<int>(flow_.sizeThatFits(sizes(), w).height); }
    QSize sizeHint() const override {
        const auto s = flow_.sizeThatFits(sizes(), std::nullopt);
        return {static_cast<int>(s.width), static_cast<int>(s.height)};
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    // Uses the same sizes as heightForWidth(), so the rows placed here fill just the height that
    // the parent layout was promised.
    void place() {
        const auto all = sizes();
        const auto points = flow_.place(all, width());
        for (std::size_t i = 0; i < chips_.size(); ++i)
            chips_[i]->setGeometry(static_cast<int>(points[i].x), static_cast<int>(points[i].y),
                                   static_cast<int>(all[i].width), static_cast<int>(all[i].height));
    }
    std::vector<LayoutSize> sizes() const {
        std::vector<LayoutSize> out;
        for (auto* c : chips_) {
            const QSize hint = c->sizeHint();
            // The hint is capped by the widget's maximum width, which keeps a screenshot chip at
            // 190 however long its name. The height is then asked for at the capped width, since a
            // wrapping hint label may need another row there.
            const double w = std::min(hint.width(), c->maximumWidth());
            out.push_back({w, double(c->hasHeightForWidth() ? c->heightForWidth(int(w)) : hint.height())});
        }
        return out;
    }
    HomeCardFlowLayout flow_{6};
    std::vector<QWidget*> chips_;
};

class PasteFilter final : public QObject {
public:
    // The callback's result decides who handles the key: true swallows the press, false lets it go
    // on to the watched field, which then pastes its text as usual.
    PasteFilter(std::function<bool()> paste, QObject* parent) : QObject(parent), paste_(std::move(paste)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
            return paste_();
        // Qt asks with this event before it tries shortcuts. Accepting it turns the key into an
        // ordinary press instead of activating the sheet's own paste shortcut, whose handler
        // ignores the callback's result and so could not pass plain text on to the field.
        if (event->type() == QEvent::ShortcutOverride && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
            // Let the field have the key; the key press above decides.
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> paste_;
};

// Replaces everything on the sheet with a fresh header and a centred message. With a detail, the
// line is a 22 pixel semibold heading above small grey text; without one, it is a single plain 13
// pixel line.
void thanks(CardSheet* sheet, HomeCardDeck& deck, const HomeCardKind& kind, const QString& line,
            const QString& detail = {}) {
    sheet->clearPieces();
    sheet->addPiece(header(deck, kind));
    auto* box = new QWidget;
    box->setObjectName("thanks");
    box->setMinimumHeight(280);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(6);
    column->addStretch(1);
    auto* text = wrapped(line, detail.isEmpty() ? 13 : 22, 0x1D1D1F, 0xF5F5F7, !detail.isEmpty());
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    if (!detail.isEmpty()) {
        auto* more = wrapped(detail, 13, 0x86868B, 0x98989D);
        more->setAlignment(Qt::AlignCenter);
        column->addWidget(more);
    }
    column->addStretch(1);
    sheet->addPiece(box);
    // The sheet keeps the size it had with the form on it; only the new pieces are spread within
    // it.
    sheet->relayout();
}

void buildQuestions(CardSheet* sheet, HomeCardDeck& deck, HomeCard card) {
    const auto round = HomeCardQuestionBank::round(card.kind.value);
    sheet->addPiece(header(deck, card.kind));
    // Without a round for this card's number the sheet stays a bare header, which can still be
    // closed.
    if (!round) return;
    // Answers by question id. Shared, because every chip writes to it and the submit handler reads
    // it long after this function has returned.
    auto chosen = std::make_shared<std::map<std::string, std::string>>();
    auto* submit = new QPushButton(text::qtx("Submit"));
    auto* problem = wrapped({}, 12, 0xC0392B, 0xFF6B5E);
    problem->hide();
    submit->setEnabled(false);
    // Set once the service reports that this round was answered before. From then on picking other
    // chips neither hides that message nor enables the button again.
    auto alreadyAnswered = std::make_shared<bool>(false);
    const std::size_t questionCount = round->questions.size();
    auto* questions = new QWidget;
    auto* column = new QVBoxLayout(questions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    for (const auto& question : round->questions) {
        column->addWidget(wrapped(qstr(question.text), 13, 0x1D1D1F, 0xF5F5F7, true));
        auto* flow = new ChipFlow;
        flow->setAccessibleName(qstr(question.text));
        // Shared by the chips of one question. The handlers are connected while the list is still
        // growing, so they hold the list itself and see the chips added after them.
        auto chips = std::make_shared<std::vector<QPushButton*>>();
        for (const auto& option : question.options) {
            // A single ampersand in a button's text marks a keyboard mnemonic and would vanish;
            // doubled, it is shown as written.
            auto* chip = new QPushButton(qstr(option.text).replace("&", "&&"));
            chip->setCheckable(true);
            chip->setObjectName(qstr("chip-" + question.id + "-" + option.id));
            // One answer per question: read as the choice it is, not as a box to tick.
            windowkit::exposeAsRadioButton(*chip);
            chips->push_back(chip);
            flow->add(chip);
            QObject::connect(chip, &QPushButton::clicked, [=, qid = question.id, oid = option.id] {
                (*chosen)[qid] = oid;
                // Sets every chip of the question, including the clicked one: clicking the chosen
                // chip again has just unchecked it, and this checks it again, so an answer can be
                // changed but not withdrawn.
                for (auto* c : *chips) c->setChecked(c == chip);
                if (!*alreadyAnswered) problem->hide();
                // The map has one entry per question id, so a changed answer replaces the old one
                // and is not counted twice. With three questions, two answered and one of them
                // changed, the size is still 2 and the button stays off.
                submit->setEnabled(!*alreadyAnswered && chosen->size() == questionCount);
            });
        }
        column->addWidget(flow);
    }
    sheet->addPiece(questions);
    // Without a feedback service nothing is sent: the card says so and copies the answers instead.
    const bool canSend = deck.canSend();
    if (!canSend) {
        submit->setText(text::qtx("Copy Answers"));
        submit->setObjectName("copyAnswers");
    }
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    auto* note = wrapped(
        canSend ? text::qtx("Your answers are stored without any link to this computer.") : text::qtx(kNotSetUpAnswers),
        11.5, 0x86868B, 0x98989D);
    note->setObjectName("note");
    row->addWidget(note, 1);
    row->addWidget(problem);
    row->addWidget(submit);
    sheet->addPiece(footer);
    const int number = round->round;
    std::vector<std::string> order;
    // Keeps the questions in the round's order, since the map of chosen answers is sorted by id.
    for (const auto& question : round->questions) order.push_back(question.id);
    QPointer<CardSheet> guard(sheet);
    QObject::connect(submit, &QPushButton::clicked, [=, &deck] {
        if (!canSend) {
            QString text = "Orvel survey, round " + QString::number(number) + "\n";
            for (const auto& question : round->questions) {
                for (const auto& option : question.options) {
                    // at() throws for a question without an answer. That cannot happen here, as
                    // the button is enabled only once every question has an entry.
                    if (option.id == chosen->at(question.id))
                        text += "\n" + qstr(question.text) + " " + qstr(option.text);
                }
            }
            QApplication::clipboard()->setText(text);
            // The local string named text does not get in the way: before a double colon only
            // namespaces and types are looked up.
            note->setText(text::qtx("Copied. Paste the answers wherever you want to send them."));
            return;
        }
        std::vector<QuestionAnswer> answers;
        for (const auto& id : order) answers.push_back({id, chosen->at(id)});
        submit->setEnabled(false);
        deck.submit(number, answers, [=, &deck](std::optional<AnswersRefusal> refusal) {
            // The user may have closed the card while the answers were on their way. The labels
            // and buttons captured here went with the sheet, so nothing may be touched before this
            // check.
            if (!guard) return;
            if (!refusal) {
                thanks(guard, deck, card.kind, text::qtx("Thank you. Your answers help us decide what to build next."));
                return;
            }
            *alreadyAnswered = *refusal == AnswersRefusal::alreadyAnswered;
            problem->setText(qstr(sentence(*refusal)));
            problem->show();
            // After any other refusal the button comes back, so the same answers can be sent
            // again.
            submit->setEnabled(!*alreadyAnswered);
            guard->relayout();
        });
    });
}

// Takes a made screenshot, or shows why not; ignored once three are attached.
void attach(const std::variant<BugScreenshot, BugScreenshot::Problem>& made, std::vector<BugScreenshot>& shots,
            const std::function<void(std::optional<std::string>)>& setProblem) {
    if (shots.size() >= 3) return;
    if (const auto* p = std::get_if<BugScreenshot::Problem>(&made)) {
        setProblem(BugScreenshot::sentence(*p));
        return;
    }
    shots.push_back(std::get<BugScreenshot>(made));
    // A screenshot that worked clears an earlier complaint, so after several files the line speaks
    // of the last one offered.
    setProblem(std::nullopt);
}

// Offers one image file: refused by its size before it is read.
void attachFile(const QString& path, std::vector<BugScreenshot>& shots,
                const std::function<void(std::optional<std::string>)>& setProblem) {
    if (shots.size() >= 3) return;
    const QFileInfo info(path);
    // A missing file passes this check and is caught when opening it fails below, with the same
    // sentence as a file of the wrong format.
    if (info.exists() && info.size() > static_cast<qint64>(ScreenshotIntake::kMaxFileBytes)) {
        setProblem(BugScreenshot::sentence(BugScreenshot::Problem::tooLarge));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        setProblem(BugScreenshot::sentence(BugScreenshot::Problem::notPNGOrJPEG));
        return;
    }
    // The file may have grown since its size was checked. Reading one byte past the limit bounds
    // the memory used and still leaves such a file recognisable as too large.
    const QByteArray data = file.read(ScreenshotIntake::kMaxFileBytes + 1);
    attach(ScreenshotIntake::fromFile(QtImageCodec(QtImageCodec::Source::file), Bytes(data.begin(), data.end()),
                                      info.fileName().toStdString()),
           shots, setProblem);
}

// One attached screenshot: its name and a button that removes it.
QWidget* chip(const BugScreenshot& shot, std::function<void()> remove) {
    auto* box = new QWidget;
    box->setObjectName("chip");
    box->setAccessibleName(qstr(shot.name));
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names this box alone; a bare rule would also give the label and the button
    // inside it a border and a background.
    box->setStyleSheet(QString("#chip{background:%1;border:1px solid %2;border-radius:7px}")
                           .arg(cardDarkScheme() ? "rgba(255,255,255,13)" : "rgba(0,0,0,10)",
                                cardDarkScheme() ? "rgba(255,255,255,26)" : "rgba(0,0,0,26)"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(8, 3, 4, 3);
    row->setSpacing(6);
    auto* name = new QLabel;
    QFont f = name->font();
    f.setPixelSize(12);
    name->setFont(f);
    // What is left of the chip's 190 pixels after the margins of 8 and 4, the spacing of 6 and the
    // 16 pixel button is 156. Cutting in the middle keeps the start of the name and its ending;
    // the tooltip has the full name.
    name->setText(QFontMetrics(f).elidedText(qstr(shot.name), Qt::ElideMiddle, 190 - 8 - 4 - 6 - 16));
    name->setToolTip(qstr(shot.name));
    row->addWidget(name);
    auto* x = new QPushButton(QString::fromUtf8("✕"));
    x->setObjectName("remove");
    x->setAccessibleName(text::qtxf("Remove {0}", {qstr(shot.name)}));
    x->setFlat(true);
    x->setFixedSize(16, 16);
    x->setStyleSheet(QString("QPushButton{border:none;font-size:9px;font-weight:600;color:%1}")
                         .arg(cardColour(0x86868B, 0x98989D).name()));
    QObject::connect(x, &QPushButton::clicked, std::move(remove));
    row->addWidget(x);
    box->setMaximumWidth(190);
    return box;
}

// Drops of files and images anywhere on the bug form; other drops (text into a field) pass.
class DropFilter final : public QObject {
public:
    // The filter belongs to the form and goes with it. The first callback turns the highlight on
    // or off, the second takes the data and returns whether it was used.
    DropFilter(QWidget* form, std::function<void(bool)> targeted, std::function<bool(const QMimeData&)> drop)
        : QObject(form), form_(form), targeted_(std::move(targeted)), drop_(std::move(drop)) {}
    static bool takes(const QMimeData* mime) {
        if (!mime) return false;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) return true;
        return mime->hasImage() || mime->hasFormat("image/png") || mime->hasFormat("image/tiff");
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // One cast serves both events, because Qt derives the drag-enter event from the
                // drag-move event.
                auto* e = static_cast<QDragMoveEvent*>(event);
                // A foreign drag over a text field goes on to the field, which may accept text.
                // Over the form itself nobody would take it, so it is refused there and goes no
                // further.
                if (!takes(e->mimeData())) return watched == form_ ? (e->ignore(), true) : false;
                e->acceptProposedAction();
                targeted_(true);
                return true;
            }
            // Passed on even though it is handled, so a text field can clear its own drop marker.
            case QEvent::DragLeave: targeted_(false); return false;
            case QEvent::Drop: {
                auto* e = static_cast<QDropEvent*>(event);
                if (!takes(e->mimeData())) return false;
                targeted_(false);
                if (drop_(*e->mimeData()))
                    e->acceptProposedAction();
                else
                    e->ignore();
                return true;
            }
            default: return QObject::eventFilter(watched, event);
        }
    }

private:
    QWidget* form_;
    std::function<void(bool)> targeted_;
    std::function<bool(const QMimeData&)> drop_;
};

void buildBugReport(CardSheet* sheet, HomeCardDeck& deck, HomeCard card, const HomeCardViewHooks& hooks) {
    sheet->addPiece(header(deck, card.kind));
    const QRgb accentLight = cardLook(card.kind).accentLight, accentDark = cardLook(card.kind).accentDark;
    auto* form = new QWidget;
    form->setObjectName("form");
    form->setAcceptDrops(true);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addSpacing(8);
    column->addWidget(wrapped(text::qtx("Describe what happened."), 13, 0x86868B, 0x98989D));
    column->addSpacing(12);
    auto* description = new QPlainTextEdit;
    description->setObjectName("description");
    // The placeholder steps aside while an input method composes into the empty field.
    description->setPlaceholderText(text::qtx("What did you do, and what happened then?"));
    description->setAccessibleName(text::qtx("What did you do, and what happened then?"));
    description->setFixedHeight(84);
    // Tab goes on to the next control, as from every other field: a keyboard user could not leave.
    description->setTabChangesFocus(true);
    column->addWidget(description);
    column->addSpacing(12);
    auto* email = new QLineEdit;
    email->setObjectName("email");
    email->setPlaceholderText(text::qtx("Email address"));
    email->setAccessibleName(text::qtx("Email address"));
    email->setStyleSheet(
        QString("QLineEdit{background:%1;border:1px solid %2;border-radius:8px;padding:6px 8px}")
            .arg(cardColour(0xFFFFFF, 0x2A2A2C).name(), cardDarkScheme() ? "rgba(255,255,255,26)" : "rgba(0,0,0,26)"));
    column->addWidget(email);
    // Typed words survive a closed sheet: Escape or a click beside it is one key, not a decision.
    description->setPlainText(qstr(deck.bugReportDraft().description));
    // Both fields are filled before keepDraft is connected to them. Connected earlier, filling in
    // the description would store a draft with the still empty address, and this line would then
    // read that empty address back.
    email->setText(qstr(deck.bugReportDraft().email));
    // A user who starts typing at once types into the form.
    sheet->firstStop = description;
    column->addSpacing(10);
    auto* attachments = new ChipFlow;
    attachments->setObjectName("attachments");
    column->addWidget(attachments);
    auto* shotProblem = wrapped({}, 11.5, 0xC0392B, 0xFF6B5E);
    shotProblem->setObjectName("shotProblem");
    shotProblem->hide();
    column->addSpacing(6);
    column->addWidget(shotProblem);
    column->addSpacing(10);
    auto* diagnostics = new QCheckBox(text::qtx("Attach diagnostics (contains no dictated text)"));
    diagnostics->setObjectName("diagnostics");
    diagnostics->setChecked(true);
    column->addWidget(diagnostics);
    sheet->addPiece(form);
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* problem = wrapped({}, 11.5, 0xC0392B, 0xFF6B5E);
    problem->setObjectName("problem");
    problem->setMaximumWidth(220);
    problem->hide();
    row->addWidget(problem);
    row->addStretch(1);
    auto* progress = new QProgressBar;
    progress->setObjectName("progress");
    progress->setAccessibleName(text::qtx("Sending"));
    progress->setRange(0, 0);  // indeterminate
    progress->setTextVisible(false);
    progress->setFixedSize(48, 12);
    progress->hide();
    row->addWidget(progress);
    auto* discard = new QPushButton(text::qtx("Discard"));
    discard->setObjectName("discard");
    discard->setAccessibleName(text::qtx("Discard"));
    discard->setFlat(true);
    windowkit::showFocusWhenFlat(*discard);
    row->addWidget(discard);
    auto* send = new QPushButton(text::qtx("Send"));
    send->setObjectName("send");
    send->setEnabled(false);
    // Without a feedback service nothing is sent: the card says so and copies the report instead.
    const bool canSend = deck.canSend();
    if (!canSend) {
        send->setText(text::qtx("Copy Report"));
        send->setObjectName("copyReport");
        problem->setText(text::qtx(kNotSetUpSentence));
        problem->setStyleSheet(QString("color:%1").arg(cardColour(0x86868B, 0x98989D).name()));
        problem->show();
    }
    row->addWidget(send);
    sheet->addPiece(footer);

    // What the handlers of one open form share; each holds it through a shared pointer, so it
    // lives as long as the last of them. There are never more than three shots, and the count of
    // pasted images only rises, even when a paste is refused or its chip removed.
    struct State {
        std::vector<BugScreenshot> shots;
        bool sending = false;
        bool watchingPaste = true;
        bool dropTargeted = false;
        int pastedCount = 0;
        QPointer<QShortcut> paste;
    };
    auto state = std::make_shared<State>();
    // The description's border takes the card's accent colour while something that can be dropped
    // hovers over the form.
    const auto fieldLook = [=] {
        const QString edge = state->dropTargeted
                                 ? cardColour(accentLight, accentDark).name()
                                 : QString(cardDarkScheme() ? "rgba(255,255,255,26)" : "rgba(0,0,0,26)");
        description->setStyleSheet(
            QString("QPlainTextEdit{background:%1;border:1px solid %2;border-radius:8px;padding:1px 1px}")
                .arg(cardColour(0xFFFFFF, 0x2A2A2C).name(), edge));
    };
    fieldLook();
    // Spaces and line breaks alone do not count as a description. Discard is judged differently
    // below: any character at all enables it, because even a blank draft is kept and can be thrown
    // away.
    const auto ready = [=] {
        return !trimmed(description->toPlainText().toStdString()).empty() &&
               BugReport::plausibleEmail(email->text().toStdString());
    };
    const auto refreshSend = [=] {
        send->setEnabled(ready() && !state->sending);
        progress->setVisible(state->sending);
        discard->setEnabled(!description->toPlainText().isEmpty() || !email->text().isEmpty());
    };
    refreshSend();
    QPointer<CardSheet> guard(sheet);
    // The section is built anew for every change of the attached screenshots.
    auto rebuild = std::make_shared<std::function<void()>>();
    const auto setShotProblem = [=](std::optional<std::string> sentence) {
        shotProblem->setText(sentence ? qstr(*sentence) : QString());
        shotProblem->setVisible(sentence.has_value());
        if (guard) guard->refitLater();
    };
    *rebuild = [=, weak = std::weak_ptr<std::function<void()>>(rebuild)] {
        attachments->clear();
        for (const auto& shot : state->shots)
            attachments->add(chip(shot, [=, id = shot.id] {
                // Found by id, as positions shift when another screenshot is removed.
                std::erase_if(state->shots, [&](const BugScreenshot& s) { return s.id == id; });
                setShotProblem(std::nullopt);
                // Run after the click has finished, because rebuilding takes away the very button
                // that was clicked. Should the attachments be destroyed first, the call is
                // dropped.
                if (const auto again = weak.lock()) QTimer::singleShot(0, attachments, *again);
            }));
        auto* add = new QPushButton(text::qtx("Add screenshot"));
        add->setObjectName("addScreenshot");
        add->setAccessibleName(text::qtx("Add screenshot"));
        add->setEnabled(state->shots.size() < 3);
        QObject::connect(add, &QPushButton::clicked, attachments, [=] {
            if (!hooks.chooseImages || state->shots.size() >= 3) return;
            const QStringList chosen = hooks.chooseImages(guard);
            // Counts the places left, with the minimum guarding the unsigned subtraction. With two
            // attached and four files chosen, one place is free and only the first file is tried.
            const auto free = static_cast<qsizetype>(3 - std::min<std::size_t>(3, state->shots.size()));
            for (const QString& path : chosen.mid(0, free)) attachFile(path, state->shots, setShotProblem);
            if (const auto again = weak.lock()) QTimer::singleShot(0, attachments, *again);
        });
        attachments->add(add);
        if (state->shots.empty()) {
            auto* hint = wrapped(text::qtx("optional, up to 3"), 11.5, 0x86868B, 0x98989D);
            hint->setContentsMargins(0, 5, 0, 0);
            hint->setObjectName("hint");
            attachments->add(hint);
        }
        // Made after the form, the section's controls would come last in Tab's order: they are put
        // back between the address above them and the switch below.
        QWidget* before = email;
        // The search reaches into the chips, so with two screenshots Tab goes from the address to
        // the first remove button, the second, Add screenshot and then the diagnostics switch.
        // Controls that do not take Tab are left out of the chain.
        for (auto* control : attachments->findChildren<QAbstractButton*>()) {
            if (!(control->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(before, control);
            before = control;
        }
        QWidget::setTabOrder(before, diagnostics);
        attachments->updateGeometry();
        if (guard) guard->refitLater();
    };
    (*rebuild)();
    const auto addPasted = [=](const QByteArray& data) {
        // Counted before the limit is checked, so a number is never given twice: if the second
        // paste is refused, the next one is still named 3.
        const int number = ++state->pastedCount;
        if (state->shots.size() >= 3) return;
        attach(ScreenshotIntake::fromPasted(QtImageCodec(QtImageCodec::Source::pasted), Bytes(data.begin(), data.end()),
                                            text::fill(text::tx("Pasted image {0}"), {std::to_string(number)})),
               state->shots, setShotProblem);
        (*rebuild)();
    };
    // Returns the image's encoded bytes, or an empty array when there is no image. PNG is
    // preferred over TIFF when both are offered, and both are passed on as they came, without
    // decoding.
    const auto imageData = [](const QMimeData& mime) -> QByteArray {
        for (const char* type : {"image/png", "image/tiff"})
            if (mime.hasFormat(type)) return mime.data(type);
        // An image offered only as an image object (a paste from this same process): as PNG.
        if (!mime.hasImage()) return {};
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        qvariant_cast<QImage>(mime.imageData()).save(&buffer, "PNG");
        return data;
    };
    // Runs on every edit, so closing the sheet needs no saving step. The draft has only the two
    // texts; attached screenshots are not part of it.
    const auto keepDraft = [=, &deck] {
        deck.keepBugReportDraft({description->toPlainText().toStdString(), email->text().toStdString()});
    };
    QObject::connect(description, &QPlainTextEdit::textChanged, refreshSend);
    QObject::connect(email, &QLineEdit::textChanged, refreshSend);
    QObject::connect(description, &QPlainTextEdit::textChanged, keepDraft);
    QObject::connect(email, &QLineEdit::textChanged, keepDraft);
    QObject::connect(discard, &QPushButton::clicked, [&deck] {
        // The draft goes first, so the next opening starts empty. Closing does not bring it back,
        // because only an edit writes it.
        deck.discardBugReportDraft();
        deck.setOpened(std::nullopt);
    });

    // Drops: files first (each offered by its size, then its bytes), else image data.
    auto* drops = new DropFilter(
        form,
        [=](bool targeted) {
            // Drag-move events arrive in a stream while the pointer moves; without this check each
            // would set the style sheet again.
            if (state->dropTargeted == targeted) return;
            state->dropTargeted = targeted;
            fieldLook();
        },
        [=](const QMimeData& mime) {
            bool took = false;
            for (const QUrl& url : mime.urls()) {
                if (!url.isLocalFile()) continue;
                // A local file makes the whole drop count as taken, even with three already
                // attached, so image data in the same drop is not added beside the file.
                took = true;
                if (state->shots.size() < 3) attachFile(url.toLocalFile(), state->shots, setShotProblem);
            }
            if (took) {
                (*rebuild)();
                return true;
            }
            const QByteArray data = imageData(mime);
            if (data.isEmpty()) return false;
            addPasted(data);
            return true;
        });
    // A text editor with scroll bars receives drags on its viewport, not on itself, so the filter
    // has to sit there. Keys go to the editor itself, which is why the paste filter further down
    // is installed on that.
    for (QWidget* target : {form, static_cast<QWidget*>(description->viewport()), static_cast<QWidget*>(email)})
        target->installEventFilter(drops);

    // Returns whether the paste was taken (image files or image data); plain text is left to the
    // focused field. Pastes count only while this card's window is active: an image pasted in
    // another window of the application must not join a report that leaves the machine.
    const auto pasteImage = [=]() -> bool {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        // An empty board (its owner has quit) is taken as nothing to paste: Qt 6.4's text fields
        // crash pasting data that offers no format at all.
        if (!mime || mime->formats().isEmpty()) return true;
        // After a successful send the sheet still stands with its thanks, but its form is gone;
        // watchingPaste keeps a later paste away from it.
        if (!state->watchingPaste || !guard || !guard->isActiveWindow() || !guard->isVisible()) return false;
        QStringList files;
        for (const QUrl& url : mime->urls()) {
            const QString suffix = QFileInfo(url.toLocalFile()).suffix().toLower();
            // Other file types are not taken here and fall through to the checks below. File names
            // are looked at before text, because file managers commonly offer the copied path as
            // text too.
            if (url.isLocalFile() && (suffix == "png" || suffix == "jpg" || suffix == "jpeg"))
                files << url.toLocalFile();
        }
        if (!files.isEmpty()) {
            const auto free = static_cast<qsizetype>(3 - std::min<std::size_t>(3, state->shots.size()));
            for (const QString& path : files.mid(0, free)) attachFile(path, state->shots, setShotProblem);
            (*rebuild)();
            return true;
        }
        // Text wins over an image when the clipboard offers both, as spreadsheets do for copied
        // cells: the user gets the words in the field rather than a picture of them.
        if (mime->hasText()) return false;
        const QByteArray data = imageData(*mime);
        if (data.isEmpty()) return false;
        addPasted(data);
        return true;
    };
    // Serves pastes while a button or nothing on the sheet has the focus; in the two text fields
    // the filter below gets the key instead.
    state->paste = new QShortcut(QKeySequence::Paste, sheet, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(state->paste, &QShortcut::activated, pasteImage);
    // The text fields take Ctrl+V themselves: an image on the clipboard is caught before they do.
    auto* filter = new PasteFilter(pasteImage, sheet);
    description->installEventFilter(filter);
    email->installEventFilter(filter);

    QObject::connect(send, &QPushButton::clicked, [=, &deck] {
        // Checked again at the click, so a second one while a report is on its way sends nothing.
        if (!ready() || state->sending) return;
        if (!canSend) {
            BugReport report{description->toPlainText().toStdString(), email->text().toStdString(), {}, std::nullopt};
            QApplication::clipboard()->setText(qstr(HomeCardDeck::reportText(report)));
            problem->setText(
                text::qtx("Copied. Paste the report wherever you want to send it; screenshots are not included."));
            guard->relayout();
            return;
        }
        state->sending = true;
        problem->hide();
        refreshSend();
        // What is on its way is fixed now: later edits and switches do not change it.
        BugReport report{description->toPlainText().toStdString(), email->text().toStdString(), state->shots,
                         std::nullopt};
        deck.send(report, diagnostics->isChecked(), [=, &deck](std::optional<BugReportRefusal> refusal) {
            if (!guard) return;
            state->sending = false;
            if (!refusal) {
                state->watchingPaste = false;
                // The shortcut belongs to the sheet, not to the form, so it would outlive the
                // fields that thanks() is about to remove.
                if (state->paste) state->paste->deleteLater();
                thanks(guard, deck, card.kind, text::qtx("Thanks, it reached us."),
                       text::qtx("We'll reply by email as soon as we have reproduced the bug."));
                return;
            }
            problem->setText(qstr(sentence(*refusal)));
            problem->show();
            // With sending already reset, this hides the progress bar and enables Send again if
            // the fields still qualify, so the user can retry with everything in place.
            refreshSend();
            guard->relayout();
        });
    });
}

void buildMilestone(CardSheet* sheet, HomeCardDeck& deck, HomeCard card, const HomeCardViewHooks& hooks) {
    const int words = card.kind.value;
    sheet->addPiece(header(deck, card.kind, " "));
    auto* intro =
        wrapped(text::qtx("That's what you spoke instead of typing. Show it if you like."), 13, 0x86868B, 0x98989D);
    sheet->addPiece(intro);
    auto* picture = new QLabel;
    picture->setObjectName("picture");
    const QImage image = renderMilestonePicture(words, deck.savedTypingTime(), cardDarkScheme());
    // Scaled down to 336 wide, which fits the 392 that a sheet of full width leaves for its
    // pieces. Its height follows in proportion, about 214.
    picture->setPixmap(QPixmap::fromImage(image.scaledToWidth(392 - 48 - 8, Qt::SmoothTransformation)));
    // Read as what the picture says, in its order.
    const QString saved = qstr(MilestoneShareText::savedLine(deck.savedTypingTime()));
    QString said = qstr(text::InterfaceFormat::integer(words)) + " " + text::qtxn("word", "words", words) + " " +
                   text::qtx("dictated with Orvel.");
    if (!saved.isEmpty()) said += " " + saved;
    picture->setAccessibleName(said);
    sheet->addPiece(picture);
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* note = wrapped(text::qtx("Nothing reaches us when you share."), 11.5, 0x86868B, 0x98989D);
    note->setMaximumWidth(220);
    row->addWidget(note);
    row->addStretch(1);
    auto* putAway = new QPushButton(text::qtx("Put away"));
    auto* save = new QPushButton(text::qtx("Save image"));
    // No share menu on this desktop: the picture goes to the clipboard instead.
    auto* copy = new QPushButton(text::qtx("Copy Image"));
    for (auto* b : {putAway, save, copy}) row->addWidget(b);
    sheet->addPiece(footer);
    QObject::connect(putAway, &QPushButton::clicked, [&deck, card] { deck.putAway(card); });
    QObject::connect(save, &QPushButton::clicked, [=, &deck] {
        // Drawn anew for every save and copy, so the file has the saved time and the colour scheme
        // of that moment, and the renderer's own resolution rather than the reduced one on the
        // sheet.
        const QImage current = renderMilestonePicture(words, deck.savedTypingTime(), cardDarkScheme());
        if (!hooks.chooseSaveFile) return;
        const QString path = hooks.chooseSaveFile(sheet, text::qtxf("Orvel {0}.png", {QString::number(words)}));
        if (path.isEmpty()) return;
        // Writes to a temporary file and replaces the target only on commit(). If encoding the
        // picture fails, a file already at that path stays as it was.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        if (current.save(&file, "PNG")) file.commit();
    });
    QObject::connect(copy, &QPushButton::clicked, [=, &deck] {
        QApplication::clipboard()->setImage(renderMilestonePicture(words, deck.savedTypingTime(), cardDarkScheme()));
    });
}

}  // namespace

QString screenshotFileFilter() {
    // TRANSLATORS: the name of the files a file dialog's filter lists (PNG and JPEG pictures).
    return windowkit::fileFilter(text::qtx("Images"), {"*.png", "*.jpg", "*.jpeg"});
}

QString milestoneFileFilter() {
    // TRANSLATORS: the name of the files a file dialog's filter lists.
    return windowkit::fileFilter(text::qtx("PNG image"), {"*.png"});
}

// The sheets open dialogs only through these functions and check that they are set. Cancelling
// gives an empty list or an empty path, which the callers read as nothing chosen.
HomeCardViewHooks systemHomeCardViewHooks() {
    HomeCardViewHooks hooks;
    hooks.chooseImages = [](QWidget* parent) {
        QFileDialog dialog(parent, text::qtx("Add screenshot"));
        windowkit::useInterfaceLanguage(dialog);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setNameFilter(screenshotFileFilter());
        return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
    };
    hooks.chooseSaveFile = [](QWidget* parent, const QString& proposed) {
        QFileDialog dialog(parent, text::qtx("Save image"));
        windowkit::useInterfaceLanguage(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(milestoneFileFilter());
        dialog.selectFile(proposed);
        return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().front()
                                                                                       : QString();
    };
    hooks.motion = systemHomeCardMotion();
    return hooks;
}

// All positions below are in a space of 392 by 250, and the painter scales them to the image: a
// scale of 2 gives 784 by 500 pixels with the same layout and sharper text.
QImage renderMilestonePicture(int words, std::optional<double> savedTypingTime, bool dark, double scale) {
    const auto c = [dark](QRgb light, QRgb darkValue) { return QColor::fromRgb(dark ? darkValue : light); };
    const int width = 392, height = 250;
    QImage image(static_cast<int>(width * scale), static_cast<int>(height * scale),
                 QImage::Format_ARGB32_Premultiplied);
    // A new image's memory is undefined, and the rounded frame leaves the corners unpainted, so
    // they must be cleared first.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(scale, scale);
    QRadialGradient ground(QPointF(width * 0.3, 40), width);
    ground.setColorAt(0, c(0xFFF8E6, 0x5A4519));
    ground.setColorAt(1, c(0xFBF1D6, 0x3D3016));
    QPainterPath frame;
    frame.addRoundedRect(QRectF(0, 0, width, height), 22, 22);
    p.fillPath(frame, ground);
    // The head: rising bars and a star.
    QLinearGradient bars(0, 0, width, 0);
    bars.setColorAt(0, c(0xE3CF9C, 0x6B5A2C));
    bars.setColorAt(1, c(0xB07A00, 0xF2C24D));
    // All bars stand on the line at 70 and grow to the right: the first is 8 high, the last, at x
    // 230, is 54.8 high and starts at about 15. The gradient spans the whole picture, so each bar
    // has its own shade.
    for (int i = 0; i < 14; ++i) {
        const double h = 8 + i * 3.6;
        p.fillRect(QRectF(22 + i * 16, 70 - h, 9, h), bars);
    }
    QPainterPath star;
    const QPointF centre(width - 46, 34);
    for (int i = 0; i < 10; ++i) {
        // Ten points in steps of 36 degrees, alternating between radius 17 and 7, make five tips.
        // The first is straight up, because y grows downwards and the angle starts at minus a
        // quarter turn.
        const double r = i % 2 ? 7 : 17, a = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        i ? star.lineTo(point) : star.moveTo(point);
    }
    star.closeSubpath();
    p.fillPath(star, c(0xC98D00, 0xFFD35C));
    p.setPen(c(0x1F1A10, 0xFBF5E6));
    QFont big = QApplication::font();
    big.setPixelSize(46);
    big.setBold(true);
    p.setFont(big);
    const QString number = qstr(orvel::text::InterfaceFormat::integer(words));
    p.drawText(QPointF(22, 130), number);
    // Measured in the number's own font, so the unit follows 8 pixels after it however many digits
    // there are.
    const double numberWidth = QFontMetricsF(big).horizontalAdvance(number);
    QFont unit = QApplication::font();
    unit.setPixelSize(20);
    unit.setWeight(QFont::DemiBold);
    p.setFont(unit);
    p.drawText(QPointF(22 + numberWidth + 8, 130), text::qtxn("word", "words", words));
    QFont line = QApplication::font();
    line.setPixelSize(15);
    line.setWeight(QFont::DemiBold);
    p.setFont(line);
    p.drawText(QPointF(22, 156), text::qtx("dictated with Orvel."));
    QFont small = QApplication::font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(c(0x6F6551, 0xC9B88E));
    // Wraps within 348 pixels, the width less 22 on each side. An empty line draws nothing and
    // leaves the space free.
    p.drawText(QRectF(22, 166, width - 44, 36), Qt::TextWordWrap, qstr(MilestoneShareText::savedLine(savedTypingTime)));
    p.setPen(c(0x1F1A10, 0xFBF5E6));
    p.setFont(line);
    p.drawText(QPointF(22, height - 18), "Orvel");
    p.setPen(c(0x8A5F00, 0xFFD35C));
    p.setFont(small);
    p.drawText(QRectF(0, height - 32, width - 22, 20), Qt::AlignRight | Qt::AlignVCenter, "Orvel");
    return image;
}

// ---- Overlay ----

HomeCardOverlayView::HomeCardOverlayView(HomeCardDeck& deck, HomeCardViewHooks hooks, QWidget* window, QWidget* below)
    : QWidget(window), deck_(deck), hooks_(std::move(hooks)), below_(below) {
    // Tab reaches the back's controls, never the backdrop; the overlay holds the focus only while the
    // card turns.
    setFocusPolicy(Qt::NoFocus);
    // The window's resizes arrive in eventFilter(), since a child widget is not resized along with
    // its parent by itself.
    window->installEventFilter(this);
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { tick(); });
    // Escape closes the open card wherever the focus is in the window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, [this] {
        if (deck_.opened()) deck_.setOpened(std::nullopt);
    });
    observer_ = deck_.addObserver([this] { sync(); });
    // Hidden explicitly, so that showing the window does not show the overlay with it. The sync()
    // after it picks up a card that was opened before this view existed.
    hide();
    sync();
}

// The observer captures this view, so it must be gone from the deck before the view is; the deck
// has to outlive both.
HomeCardOverlayView::~HomeCardOverlayView() { deck_.removeObserver(observer_); }

// None without an open card, 1 when the card stands still, and otherwise the eased progress. The
// slowdown stretches the time: at 4, a full kSeconds after the start has covered only a quarter of
// the way. Past the end it is exactly 1, which is what tick() waits for.
std::optional<double> HomeCardOverlayView::turnProgress() const {
    if (!shown_) return std::nullopt;
    if (!turnStart_) return 1.0;
    const double seconds = std::chrono::duration<double>(hooks_.motion.now() - *turnStart_).count();
    const double t = seconds / (HomeCardTurning::kSeconds * hooks_.motion.slowdown);
    return t >= 1 ? 1.0 : HomeCardTurning::timing().value(t);
}

void HomeCardOverlayView::sync() {
    const auto opened = deck_.opened();
    const std::optional<HomeCardKind> kind = opened ? std::optional(opened->kind) : std::nullopt;
    // A notice from the deck that leaves the opened kind as it was must not rebuild the sheet, or
    // the fields and choices in use would be lost.
    if (kind == shown_) return;
    shown_ = kind;
    // Often reached from a click on the sheet itself, so it has to survive until that handler
    // returns. Everything belonging to the previous turn is reset along with it, before the new
    // card is looked at.
    if (sheet_) sheet_->deleteLater();
    sheet_ = nullptr;
    turnStart_.reset();
    back_ = {};
    frames_.stop();
    if (!opened) {
        hide();
        focus_.release();
        return;
    }
    auto* sheet = new CardSheet(this, qstr(HomeCardText::title(opened->kind)));
    sheet->setObjectName(qstr("sheet-" + opened->kind.identifier()));
    switch (opened->kind.kase) {
        case HomeCardKind::Case::questions: buildQuestions(sheet, deck_, *opened); break;
        case HomeCardKind::Case::bugReport: buildBugReport(sheet, deck_, *opened, hooks_); break;
        case HomeCardKind::Case::milestone: buildMilestone(sheet, deck_, *opened, hooks_); break;
    }
    sheet_ = sheet;
    // Set only after the builder has run. Refits asked for during building therefore just place
    // the pieces again, and the first real sizing is the layoutSheet() below.
    sheet->refit = [this] { layoutSheet(); };
    setGeometry(parentWidget()->rect());
    show();
    // Over the page and the sidebar, under the modal card.
    raise();
    if (below_) stackUnder(below_);
    layoutSheet();
    sheet->show();
    if (!hooks_.motion.reduceMotion()) {
        // The back is laid out once and drawn once; the turn only shows, turns and scales it.
        back_ = sheet->grab();
        // Hidden during the turn, so its live controls neither show over the picture nor take
        // clicks or focus. It had to be laid out and shown first, for the picture to match the
        // sheet that appears at the end.
        sheet->hide();
        turnStart_ = hooks_.motion.now();
        frames_.start();
        log_.info("card turn began " + HomeCardText::logName(opened->kind));
    }
    update();
    // The page and the sidebar under the card take no focus or keys while it is open; the modal card
    // above stays usable.
    focus_.hold(*this, turnStart_ ? static_cast<QWidget&>(*this) : *sheet, below_);
    if (!turnStart_ && sheet->firstStop) sheet->firstStop->setFocus(Qt::TabFocusReason);
}

void HomeCardOverlayView::tick() {
    // Also stops the timer when no card is open, as missing progress counts as finished.
    if (turnProgress().value_or(1) >= 1) {
        if (turnStart_ && shown_) log_.info("card turn ended " + HomeCardText::logName(*shown_));
        // Reset before the last update(), so that the next painting draws the resting sheet's
        // shadow rather than one more frame of the turn.
        turnStart_.reset();
        back_ = {};
        frames_.stop();
        if (sheet_) {
            sheet_->show();
            // The back's first control, so a screen reader announces the card's dialog.
            if (QWidget* stop = static_cast<CardSheet*>(sheet_.data())->firstStop)
                stop->setFocus(Qt::TabFocusReason);
            else if (QWidget* first = windowkit::ModalFocusHold::firstControl(*sheet_))
                first->setFocus(Qt::TabFocusReason);
            else
                sheet_->setFocus();
        }
    }
    update();
}

void HomeCardOverlayView::paintTurn(QPainter& p, double progress) {
    const QRectF target = sheet_->geometry();
    const HomeCardTurning turn{progress};
    const auto corners = turn.corners({target.width(), target.height()});
    // Near the middle of the turn the card is seen from its edge and its top side shrinks to
    // nothing; there is nothing to draw, and no usable mapping onto so thin a shape.
    if (std::abs(corners[1].x - corners[0].x) < 0.5) return;  // edge-on
    QPolygonF quad;
    for (const auto& c : corners) quad << QPointF(target.center().x() + c.x, target.center().y() + c.y);
    const QSizeF size = target.size();
    QPolygonF flat;
    // The corners run clockwise from the top left and must match the order of the turned ones,
    // since the mapping pairs them one by one.
    flat << QPointF(0, 0) << QPointF(size.width(), 0) << QPointF(size.width(), size.height())
         << QPointF(0, size.height());
    QTransform transform;
    if (!QTransform::quadToQuad(flat, quad, transform)) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Combined with the painter's current transform instead of replacing it.
    p.setTransform(transform, true);
    if (turn.showsFront()) {
        // The front: the card, its border and the kind's icon, large.
        const QRectF r(QPointF(0, 0), size);
        QPainterPath card;
        card.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
        p.fillPath(card, cardColour(0xFBFAF7, 0x302E2C));
        p.setPen(QPen(cardDarkScheme() ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 26), 1));
        p.drawPath(card);
        const CardKindLook k = cardLook(shown_.value());
        QFont icon = QApplication::font();
        icon.setPixelSize(104);
        icon.setWeight(QFont::Light);
        p.setFont(icon);
        p.setPen(cardColour(k.accentLight, k.accentDark));
        p.drawText(r, Qt::AlignCenter, k.glyph);
    } else {
        p.drawPixmap(QPointF(0, 0), back_);
    }
    p.restore();
}

void HomeCardOverlayView::layoutSheet() {
    auto* sheet = static_cast<CardSheet*>(sheet_.data());
    if (!sheet) return;
    // Leaves at least 16 on each side: in a window 400 wide the sheet is 368 wide at x 16, in one
    // 1000 wide it is 440 at x 280. A sheet taller than the window starts at the top edge, so its
    // Close button stays in view.
    const int w = std::min(width() - 32, 440);
    const int h = sheet->heightFor(w);
    sheet->setGeometry((width() - w) / 2, std::max(0, (height() - h) / 2), w, h);
    // Asked for explicitly, because a sheet whose size came out unchanged gets no resize event
    // even though its pieces may have changed.
    sheet->relayout();
}

bool HomeCardOverlayView::eventFilter(QObject* watched, QEvent* event) {
    // The window already has its new size when this event arrives. A hidden overlay can skip it,
    // as sync() takes the window's size when a card opens.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        layoutSheet();
    }
    return QWidget::eventFilter(watched, event);
}

void HomeCardOverlayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, cardDarkScheme() ? 128 : 71));
    if (sheet_ && turnStart_) {
        paintTurn(p, turnProgress().value_or(1));
    } else if (sheet_) {
        // The sheet's shadow.
        p.setRenderHint(QPainter::Antialiasing);
        // Eight faint layers lie over one another, each 2 lower and wider than the last: the first
        // is shifted down by 6, the eighth by 20 and is 7 wider on each side. Where they overlap
        // the shadow is darkest, and it fades outwards.
        for (int layer = 0; layer < 8; ++layer) {
            QPainterPath shadow;
            shadow.addRoundedRect(
                QRectF(sheet_->geometry()).translated(0, 6 + layer * 2).adjusted(-layer, 0, layer, layer), 18 + layer,
                18 + layer);
            p.fillPath(shadow, QColor(0, 0, 0, 10));
        }
    }
}

// Reached by presses beside the sheet, and by presses anywhere while the card turns, because the
// sheet is hidden then; either way the card closes.
void HomeCardOverlayView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    deck_.setOpened(std::nullopt);
}

void HomeCardOverlayView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        deck_.setOpened(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace orvel::homecards
