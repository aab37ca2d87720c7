#include "app/homecards/qt/home_card_views.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QSaveFile>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/homecards/card_layouts.h"
#include "app/homecards/qt/qt_image_codec.h"
#include "app/homecards/screenshot_intake.h"

namespace orvel::homecards {

namespace {

bool darkScheme() { return QApplication::palette().color(QPalette::Window).lightness() < 128; }
QColor pick(QRgb light, QRgb dark) { return QColor::fromRgb(darkScheme() ? dark : light); }
QString q(const std::string& s) { return QString::fromStdString(s); }

struct KindLook {
    QRgb accentLight, accentDark, panelLight, panelDark;
    QString glyph;
};
KindLook look(const HomeCardKind& kind) {
    switch (kind.kase) {
    case HomeCardKind::Case::milestone: return {0xA87400, 0xF0C463, 0xFBF1D6, 0x45381A, QString::fromUtf8("★")};
    case HomeCardKind::Case::questions: return {0x128A5F, 0x6FD6AB, 0xDCF3EA, 0x17382C, "?"};
    case HomeCardKind::Case::bugReport: return {0xC2502A, 0xFF9F7A, 0xFBE6DC, 0x4A2A1E, QString::fromUtf8("🐞")};
    }
    return {};
}

void drawFace(QPainter& p, const HomeCardKind& kind, QRectF r) {
    const KindLook k = look(kind);
    QPainterPath card;
    card.addRoundedRect(r, HomeCardMetrics::kCornerRadius, HomeCardMetrics::kCornerRadius);
    p.fillPath(card, pick(0xFBFAF7, 0x302E2C));
    p.setPen(QPen(darkScheme() ? QColor(255, 255, 255, 31) : QColor(0, 0, 0, 26), 1));
    p.drawPath(card);
    QPainterPath panel;
    panel.addRoundedRect(r.adjusted(7, 7, -7, -7), 9, 9);
    p.fillPath(panel, pick(k.panelLight, k.panelDark));
    QFont title = QApplication::font();
    title.setPixelSize(14);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(pick(0x1D1D1F, 0xF5F5F7));
    const QRectF titleBox(r.center().x() - 56, r.top() + 41, 112, 34);
    p.drawText(titleBox, Qt::AlignCenter | Qt::TextWordWrap, q(HomeCardText::title(kind, InterfaceFormat::interfaceLocale())));
    QFont icon = QApplication::font();
    icon.setPixelSize(34);
    p.setFont(icon);
    p.setPen(pick(k.accentLight, k.accentDark));
    p.drawText(QRectF(r.center().x() - 23, titleBox.bottom() + 10, 46, 46), Qt::AlignCenter, k.glyph);
    if (kind.kase == HomeCardKind::Case::milestone) {
        QFont mark = QApplication::font();
        mark.setPixelSize(11);
        mark.setBold(true);
        p.setFont(mark);
        p.drawText(QRectF(r.left() + 14, r.top() + 13, 14, 14), Qt::AlignLeft | Qt::AlignTop, k.glyph);
        p.save();
        p.translate(r.right() - 14 - 7, r.bottom() - 13 - 7);
        p.rotate(180);
        p.drawText(QRectF(-7, -7, 14, 14), Qt::AlignCenter, k.glyph);
        p.restore();
    }
}

// The sheet a back is shown on: its pieces stacked, the last on the bottom edge.
class CardSheet final : public QWidget {
public:
    explicit CardSheet(QWidget* parent) : QWidget(parent) {}
    void addPiece(QWidget* piece) {
        piece->setParent(this);
        pieces_.push_back(piece);
    }
    void clearPieces() {
        for (QWidget* w : pieces_) w->deleteLater();
        pieces_.clear();
    }
    int heightFor(int width) const {
        std::vector<double> heights;
        for (QWidget* w : pieces_) heights.push_back(pieceHeight(w, width - 48));
        return static_cast<int>(HomeCardSheetLayout{}.height(heights)) + 42;
    }
    void relayout() {
        const int w = width() - 48;
        std::vector<double> heights;
        for (QWidget* piece : pieces_) heights.push_back(pieceHeight(piece, w));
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
        p.fillPath(path, pick(0xFFFFFF, 0x2A2A2C));
    }
    void resizeEvent(QResizeEvent*) override { relayout(); }
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }  // a click on the card stays there

private:
    static double pieceHeight(QWidget* w, int width) {
        return w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    }
    std::vector<QWidget*> pieces_;
};

QLabel* wrapped(const QString& text, double size, QRgb light, QRgb dark, bool semibold = false) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(static_cast<int>(std::round(size)));
    if (semibold) f.setWeight(QFont::DemiBold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, pick(light, dark));
    label->setPalette(pal);
    return label;
}

QWidget* header(HomeCardDeck& deck, const HomeCardKind& kind, const QString& title = {}) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(12);
    auto* label = wrapped(title.isEmpty() ? q(HomeCardText::title(kind, InterfaceFormat::interfaceLocale())) : title, 19,
                          0x1D1D1F, 0xF5F5F7, true);
    layout->addWidget(label, 1, Qt::AlignTop);
    auto* close = new QPushButton(QString::fromUtf8("✕"));
    close->setAccessibleName("Close");
    close->setFixedSize(24, 24);
    close->setFlat(true);
    close->setStyleSheet(QString("QPushButton{border-radius:12px;background:%1;color:%2;font-size:10px;font-weight:600}")
                             .arg(pick(0xF0F0F2, 0x3A3A3C).name(), pick(0x86868B, 0x98989D).name()));
    QObject::connect(close, &QPushButton::clicked, [&deck] { deck.setOpened(std::nullopt); });
    layout->addWidget(close, 0, Qt::AlignTop);
    return row;
}

// Option chips that wrap over as many rows as they need.
class ChipFlow final : public QWidget {
public:
    void add(QPushButton* chip) {
        chip->setParent(this);
        chips_.push_back(chip);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return static_cast<int>(flow_.sizeThatFits(sizes(), w).height); }
    QSize sizeHint() const override {
        const auto s = flow_.sizeThatFits(sizes(), std::nullopt);
        return {static_cast<int>(s.width), static_cast<int>(s.height)};
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        const auto all = sizes();
        const auto points = flow_.place(all, width());
        for (std::size_t i = 0; i < chips_.size(); ++i)
            chips_[i]->setGeometry(static_cast<int>(points[i].x), static_cast<int>(points[i].y),
                                   static_cast<int>(all[i].width), static_cast<int>(all[i].height));
    }

private:
    std::vector<LayoutSize> sizes() const {
        std::vector<LayoutSize> out;
        for (auto* c : chips_) out.push_back({double(c->sizeHint().width()), double(c->sizeHint().height())});
        return out;
    }
    HomeCardFlowLayout flow_{6};
    std::vector<QPushButton*> chips_;
};

class PasteFilter final : public QObject {
public:
    PasteFilter(std::function<bool()> paste, QObject* parent) : QObject(parent), paste_(std::move(paste)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste))
            return paste_();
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

void thanks(CardSheet* sheet, HomeCardDeck& deck, const HomeCardKind& kind, const QString& line) {
    sheet->clearPieces();
    sheet->addPiece(header(deck, kind));
    auto* text = wrapped(line, 13, 0x1D1D1F, 0xF5F5F7);
    text->setAlignment(Qt::AlignCenter);
    text->setMinimumHeight(280);
    text->setObjectName("thanks");
    sheet->addPiece(text);
    sheet->relayout();
}

void buildQuestions(CardSheet* sheet, HomeCardDeck& deck, HomeCard card) {
    const auto round = HomeCardQuestionBank::round(card.kind.value);
    sheet->addPiece(header(deck, card.kind));
    if (!round) return;
    auto chosen = std::make_shared<std::map<std::string, std::string>>();
    auto* submit = new QPushButton("Submit");
    auto* problem = wrapped({}, 12, 0xC0392B, 0xFF6B5E);
    problem->hide();
    submit->setEnabled(false);
    auto alreadyAnswered = std::make_shared<bool>(false);
    const std::size_t questionCount = round->questions.size();
    auto* questions = new QWidget;
    auto* column = new QVBoxLayout(questions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    for (const auto& question : round->questions) {
        column->addWidget(wrapped(q(question.text), 13, 0x1D1D1F, 0xF5F5F7, true));
        auto* flow = new ChipFlow;
        flow->setAccessibleName(q(question.text));
        auto chips = std::make_shared<std::vector<QPushButton*>>();
        for (const auto& option : question.options) {
            auto* chip = new QPushButton(q(option.text).replace("&", "&&"));
            chip->setCheckable(true);
            chip->setObjectName(q("chip-" + question.id + "-" + option.id));
            chips->push_back(chip);
            flow->add(chip);
            QObject::connect(chip, &QPushButton::clicked, [=, qid = question.id, oid = option.id] {
                (*chosen)[qid] = oid;
                for (auto* c : *chips) c->setChecked(c == chip);
                if (!*alreadyAnswered) problem->hide();
                submit->setEnabled(!*alreadyAnswered && chosen->size() == questionCount);
            });
        }
        column->addWidget(flow);
    }
    sheet->addPiece(questions);
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(wrapped("Your answers are stored without any link to this Mac.", 11.5, 0x86868B, 0x98989D), 1);
    row->addWidget(problem);
    row->addWidget(submit);
    sheet->addPiece(footer);
    const int number = round->round;
    std::vector<std::string> order;
    for (const auto& question : round->questions) order.push_back(question.id);
    QPointer<CardSheet> guard(sheet);
    QObject::connect(submit, &QPushButton::clicked, [=, &deck] {
        std::vector<QuestionAnswer> answers;
        for (const auto& id : order) answers.push_back({id, chosen->at(id)});
        submit->setEnabled(false);
        deck.submit(number, answers, [=, &deck](std::optional<AnswersRefusal> refusal) {
            if (!guard) return;
            if (!refusal) {
                thanks(guard, deck, card.kind, "Thank you. Your answers help us decide what to build next.");
                return;
            }
            *alreadyAnswered = *refusal == AnswersRefusal::alreadyAnswered;
            problem->setText(q(sentence(*refusal)));
            problem->show();
            submit->setEnabled(!*alreadyAnswered);
            guard->relayout();
        });
    });
}

void buildBugReport(CardSheet* sheet, HomeCardDeck& deck, HomeCard card, const HomeCardViewHooks& hooks) {
    sheet->addPiece(header(deck, card.kind));
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(8);
    column->addWidget(wrapped("Describe what happened.", 13, 0x86868B, 0x98989D));
    auto* description = new QPlainTextEdit;
    description->setObjectName("description");
    description->setPlaceholderText("What did you do, and what happened then?");
    description->setAccessibleName("Description");
    description->setFixedHeight(90);
    column->addWidget(description);
    auto* email = new QLineEdit;
    email->setObjectName("email");
    email->setPlaceholderText("Email address");
    email->setAccessibleName("Email address");
    column->addWidget(email);
    column->addWidget(wrapped("We'll reply by email as soon as we have reproduced the bug.", 11.5, 0x86868B, 0x98989D));
    auto* attachRow = new QHBoxLayout;
    auto* add = new QPushButton("Add screenshot");
    add->setObjectName("addScreenshot");
    attachRow->addWidget(add);
    auto* shots = new QLabel("optional, up to 3");
    shots->setObjectName("screenshots");
    shots->setAccessibleName("optional, up to 3");
    attachRow->addWidget(shots, 1);
    column->addLayout(attachRow);
    auto* problem = wrapped({}, 12, 0xC0392B, 0xFF6B5E);
    problem->setObjectName("problem");
    problem->hide();
    column->addWidget(problem);
    auto* diagnostics = new QCheckBox("Attach diagnostics (contains no dictated text)");
    diagnostics->setChecked(true);
    column->addWidget(diagnostics);
    sheet->addPiece(form);
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* send = new QPushButton("Send");
    send->setObjectName("send");
    send->setEnabled(false);
    row->addWidget(send);
    sheet->addPiece(footer);

    struct State {
        std::vector<BugScreenshot> screenshots;
        bool sending = false;
        int pasted = 0;
    };
    auto state = std::make_shared<State>();
    const auto refresh = [=] {
        const bool ready = !trimmed(description->toPlainText().toStdString()).empty() &&
                           (trimmed(email->text().toStdString()).empty() ||
                            BugReport::plausibleEmail(email->text().toStdString()));
        send->setEnabled(ready && !state->sending);
        QStringList names;
        for (const auto& s : state->screenshots) names << q(s.name);
        shots->setText(names.isEmpty() ? "optional, up to 3" : names.join(", "));
        shots->setAccessibleName(shots->text());
        add->setEnabled(state->screenshots.size() < 3);
    };
    const auto take = [=](const std::variant<BugScreenshot, BugScreenshot::Problem>& result) {
        if (state->screenshots.size() >= 3) return;
        if (const auto* p = std::get_if<BugScreenshot::Problem>(&result)) {
            problem->setText(q(BugScreenshot::sentence(*p)));
            problem->show();
        } else {
            problem->hide();
            state->screenshots.push_back(std::get<BugScreenshot>(result));
        }
        refresh();
    };
    QObject::connect(description, &QPlainTextEdit::textChanged, refresh);
    QObject::connect(email, &QLineEdit::textChanged, refresh);
    QObject::connect(add, &QPushButton::clicked, [=] {
        if (!hooks.chooseImages) return;
        const QtImageCodec codec(QtImageCodec::Source::file);
        for (const QString& path : hooks.chooseImages(sheet)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) continue;
            const QByteArray data = file.read(ScreenshotIntake::kMaxFileBytes + 1);
            take(ScreenshotIntake::fromFile(codec, Bytes(data.begin(), data.end()),
                                            QFileInfo(path).fileName().toStdString()));
        }
    });
    // Pastes count only while this card's window is active: an image pasted in another window of
    // the application must not join a report that leaves the machine.
    // Returns whether the paste was an image (or image files) and was taken; plain text is left to
    // the focused field.
    const auto pasteImage = [=]() -> bool {
        if (!sheet->isActiveWindow() || !sheet->isVisible()) return false;
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        if (!mime) return false;
        if (mime->hasUrls()) {
            bool took = false;
            for (const QUrl& url : mime->urls()) {
                if (!url.isLocalFile()) continue;
                QFile file(url.toLocalFile());
                if (!file.open(QIODevice::ReadOnly)) continue;
                const QByteArray data = file.read(ScreenshotIntake::kMaxFileBytes + 1);
                take(ScreenshotIntake::fromFile(QtImageCodec(QtImageCodec::Source::file), Bytes(data.begin(), data.end()),
                                                QFileInfo(url.toLocalFile()).fileName().toStdString()));
                took = true;
            }
            if (took) return true;
        }
        if (mime->hasText()) return false;
        for (const char* type : {"image/png", "image/tiff"}) {
            if (!mime->hasFormat(type)) continue;
            const QByteArray data = mime->data(type);
            take(ScreenshotIntake::fromPasted(QtImageCodec(QtImageCodec::Source::pasted), Bytes(data.begin(), data.end()),
                                              "Pasted image " + std::to_string(++state->pasted)));
            return true;
        }
        // An image offered only as an image object (a paste from this same process): as PNG.
        if (mime->hasImage()) {
            QByteArray data;
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            if (!qvariant_cast<QImage>(mime->imageData()).save(&buffer, "PNG")) return false;
            take(ScreenshotIntake::fromPasted(QtImageCodec(QtImageCodec::Source::pasted), Bytes(data.begin(), data.end()),
                                              "Pasted image " + std::to_string(++state->pasted)));
            return true;
        }
        return false;
    };
    auto* paste = new QShortcut(QKeySequence::Paste, sheet, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(paste, &QShortcut::activated, pasteImage);
    // The text fields take Ctrl+V themselves: an image on the clipboard is caught before they do.
    // Pastes count only while this card's window is active, so an image pasted in another window of
    // the application never joins a report that leaves the machine.
    auto* filter = new PasteFilter(pasteImage, sheet);
    description->installEventFilter(filter);
    email->installEventFilter(filter);
    QPointer<CardSheet> guard(sheet);
    QObject::connect(send, &QPushButton::clicked, [=, &deck] {
        if (state->sending) return;
        state->sending = true;
        refresh();
        BugReport report{description->toPlainText().toStdString(), email->text().toStdString(), state->screenshots,
                         std::nullopt};
        deck.send(report, diagnostics->isChecked(), [=, &deck](std::optional<BugReportRefusal> refusal) {
            if (!guard) return;
            state->sending = false;
            if (!refusal) {
                thanks(guard, deck, card.kind, "Thanks, it reached us.");
                return;
            }
            problem->setText(q(sentence(*refusal)));
            problem->show();
            refresh();
            guard->relayout();
        });
    });
}

void buildMilestone(CardSheet* sheet, HomeCardDeck& deck, HomeCard card, const HomeCardViewHooks& hooks) {
    const int words = card.kind.value;
    sheet->addPiece(header(deck, card.kind, " "));
    auto* intro = wrapped("That's what you spoke instead of typing. Show it if you like.", 13, 0x86868B, 0x98989D);
    sheet->addPiece(intro);
    auto* picture = new QLabel;
    picture->setObjectName("picture");
    const QImage image = renderMilestonePicture(words, deck.savedTypingTime(), darkScheme());
    picture->setPixmap(QPixmap::fromImage(image.scaledToWidth(392 - 48 - 8, Qt::SmoothTransformation)));
    sheet->addPiece(picture);
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* note = wrapped("Nothing reaches us when you share.", 11.5, 0x86868B, 0x98989D);
    note->setMaximumWidth(220);
    row->addWidget(note);
    row->addStretch(1);
    auto* putAway = new QPushButton("Put away");
    auto* save = new QPushButton("Save image");
    // No share menu on this desktop: the picture goes to the clipboard instead.
    auto* copy = new QPushButton("Copy Image");
    for (auto* b : {putAway, save, copy}) row->addWidget(b);
    sheet->addPiece(footer);
    QObject::connect(putAway, &QPushButton::clicked, [&deck, card] { deck.putAway(card); });
    QObject::connect(save, &QPushButton::clicked, [=, &deck] {
        const QImage current = renderMilestonePicture(words, deck.savedTypingTime(), darkScheme());
        if (!hooks.chooseSaveFile) return;
        const QString path = hooks.chooseSaveFile(sheet, QString("Orvel %1.png").arg(words));
        if (path.isEmpty()) return;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return;
        if (current.save(&file, "PNG")) file.commit();
    });
    QObject::connect(copy, &QPushButton::clicked, [=, &deck] {
        QApplication::clipboard()->setImage(renderMilestonePicture(words, deck.savedTypingTime(), darkScheme()));
    });
}

}  // namespace

HomeCardViewHooks liveHomeCardViewHooks() {
    HomeCardViewHooks hooks;
    hooks.chooseImages = [](QWidget* parent) {
        return QFileDialog::getOpenFileNames(parent, "Add screenshot", {}, "Images (*.png *.jpg *.jpeg)");
    };
    hooks.chooseSaveFile = [](QWidget* parent, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, "Save image", proposed, "PNG image (*.png)");
    };
    return hooks;
}

QImage renderMilestonePicture(int words, std::optional<double> savedTypingTime, bool dark, double scale) {
    const auto c = [dark](QRgb light, QRgb darkValue) { return QColor::fromRgb(dark ? darkValue : light); };
    const int width = 392, height = 250;
    QImage image(static_cast<int>(width * scale), static_cast<int>(height * scale), QImage::Format_ARGB32_Premultiplied);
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
    for (int i = 0; i < 14; ++i) {
        const double h = 8 + i * 3.6;
        p.fillRect(QRectF(22 + i * 16, 70 - h, 9, h), bars);
    }
    QPainterPath star;
    const QPointF centre(width - 46, 34);
    for (int i = 0; i < 10; ++i) {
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
    const QString number = q(InterfaceFormat::number(words, InterfaceFormat::interfaceLocale()));
    p.drawText(QPointF(22, 130), number);
    const double numberWidth = QFontMetricsF(big).horizontalAdvance(number);
    QFont unit = QApplication::font();
    unit.setPixelSize(20);
    unit.setWeight(QFont::DemiBold);
    p.setFont(unit);
    p.drawText(QPointF(22 + numberWidth + 8, 130), "words");
    QFont line = QApplication::font();
    line.setPixelSize(15);
    line.setWeight(QFont::DemiBold);
    p.setFont(line);
    p.drawText(QPointF(22, 156), "dictated with Orvel.");
    QFont small = QApplication::font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(c(0x6F6551, 0xC9B88E));
    p.drawText(QRectF(22, 166, width - 44, 36), Qt::TextWordWrap, q(MilestoneShareText::savedLine(savedTypingTime)));
    p.setPen(c(0x1F1A10, 0xFBF5E6));
    p.setFont(line);
    p.drawText(QPointF(22, height - 18), "Orvel");
    p.setPen(c(0x8A5F00, 0xFFD35C));
    p.setFont(small);
    p.drawText(QRectF(0, height - 32, width - 22, 20), Qt::AlignRight | Qt::AlignVCenter, "orvelapp.com");
    return image;
}

// ---- Hand ----

HomeCardHandView::HomeCardHandView(HomeCardDeck& deck, QWidget* parent) : QWidget(parent), deck_(deck) {
    setMouseTracking(true);
    setAccessibleName("Home cards");
    observer_ = deck_.addObserver([this] { refresh(); });
    refresh();
}

HomeCardHandView::~HomeCardHandView() { deck_.removeObserver(observer_); }

QSize HomeCardHandView::sizeHint() const {
    return {static_cast<int>(HomeCardMetrics::handWidth(deck_.hand().size())),
            kLiftRoom + static_cast<int>(HomeCardMetrics::kHandHeight)};
}

QTransform HomeCardHandView::cardTransform(std::size_t position, bool raised) const {
    const double left = HomeCardMetrics::cardLeft(position);
    const double top = kLiftRoom + (raised ? -HomeCardMetrics::kRaisedLift : HomeCardMetrics::kRestingDrop);
    QTransform t;
    t.translate(left + HomeCardMetrics::kCardWidth / 2, top + HomeCardMetrics::kCardHeight);
    if (!raised) t.rotate(HomeCardMetrics::tilt(position));
    t.translate(-HomeCardMetrics::kCardWidth / 2, -HomeCardMetrics::kCardHeight);
    return t;
}

std::optional<HomeCardKind> HomeCardHandView::cardAt(QPointF point) const {
    const auto& hand = deck_.hand();
    std::vector<std::size_t> order;  // topmost first: the raised card, then right to left
    for (std::size_t i = hand.size(); i-- > 0;)
        if (pointer_ && hand[i].kind == *pointer_) order.insert(order.begin(), i);
        else order.push_back(i);
    for (std::size_t i : order) {
        const bool raised = pointer_ && hand[i].kind == *pointer_;
        const QPointF local = cardTransform(i, raised).inverted().map(point);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight), 14, 14);
        if (shape.contains(local)) return hand[i].kind;
    }
    return std::nullopt;
}

QPoint HomeCardHandView::restingCentre(std::size_t position) const {
    return cardTransform(position, false).map(QPointF(HomeCardMetrics::kCardWidth / 2, 40)).toPoint();
}

void HomeCardHandView::refresh() {
    if (pointer_) {
        bool still = false;
        for (const auto& c : deck_.hand()) still = still || c.kind == *pointer_;
        if (!still) pointer_.reset();
    }
    QRegion mask;
    const auto& hand = deck_.hand();
    for (std::size_t i = 0; i < hand.size(); ++i) {
        const bool raised = pointer_ && hand[i].kind == *pointer_;
        mask += QRegion(cardTransform(i, raised)
                            .map(QPolygonF(QRectF(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight)))
                            .toPolygon());
    }
    setMask(mask.isEmpty() ? QRegion(0, 0, 1, 1) : mask);
    updateGeometry();
    update();
    // What the old shape covered and the new one does not is the page's to draw again.
    if (parentWidget()) parentWidget()->update(geometry());
}

void HomeCardHandView::setPointer(std::optional<HomeCardKind> kind) {
    if (kind == pointer_) return;
    if (pointer_) log_.info("hand exit " + HomeCardText::logName(*pointer_));
    if (kind) log_.info("hand enter " + HomeCardText::logName(*kind));
    pointer_ = kind;
    refresh();
}

void HomeCardHandView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto& hand = deck_.hand();
    std::optional<std::size_t> raisedAt;
    const auto draw = [&](std::size_t i, bool raised) {
        p.save();
        p.setTransform(cardTransform(i, raised));
        const QRectF r(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight);
        // Two soft shadows under the card, stronger when raised.
        for (int layer = 0; layer < 6; ++layer) {
            QPainterPath shadow;
            shadow.addRoundedRect(r.translated(0, raised ? 6 + layer * 1.5 : 2 + layer).adjusted(-layer, 0, layer, layer),
                                  14 + layer, 14 + layer);
            p.fillPath(shadow, QColor(0, 0, 0, raised ? 8 : 5));
        }
        drawFace(p, hand[i].kind, r);
        p.restore();
    };
    for (std::size_t i = 0; i < hand.size(); ++i) {
        if (pointer_ && hand[i].kind == *pointer_) {
            raisedAt = i;
            continue;
        }
        draw(i, false);
    }
    if (raisedAt) draw(*raisedAt, true);
}

void HomeCardHandView::mouseMoveEvent(QMouseEvent* event) { setPointer(cardAt(event->position())); }

void HomeCardHandView::mousePressEvent(QMouseEvent* event) {
    if (const auto kind = cardAt(event->position())) {
        deck_.setOpened(HomeCard{*kind});
        event->accept();
    }
}

void HomeCardHandView::enterEvent(QEnterEvent* event) { setPointer(cardAt(event->position())); }

void HomeCardHandView::leaveEvent(QEvent*) { setPointer(std::nullopt); }

// ---- Overlay ----

HomeCardOverlayView::HomeCardOverlayView(HomeCardDeck& deck, HomeCardViewHooks hooks, QWidget* window)
    : QWidget(window), deck_(deck), hooks_(std::move(hooks)) {
    setFocusPolicy(Qt::StrongFocus);
    window->installEventFilter(this);
    // Escape closes the open card wherever the focus is in the window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, [this] {
        if (deck_.opened()) deck_.setOpened(std::nullopt);
    });
    observer_ = deck_.addObserver([this] { sync(); });
    hide();
    sync();
}

HomeCardOverlayView::~HomeCardOverlayView() { deck_.removeObserver(observer_); }

void HomeCardOverlayView::sync() {
    const auto opened = deck_.opened();
    const std::optional<HomeCardKind> kind = opened ? std::optional(opened->kind) : std::nullopt;
    if (kind == shown_) return;
    shown_ = kind;
    if (sheet_) sheet_->deleteLater();
    sheet_ = nullptr;
    if (!opened) {
        hide();
        return;
    }
    auto* sheet = new CardSheet(this);
    sheet->setObjectName(q("sheet-" + opened->kind.identifier()));
    switch (opened->kind.kase) {
    case HomeCardKind::Case::questions: buildQuestions(sheet, deck_, *opened); break;
    case HomeCardKind::Case::bugReport: buildBugReport(sheet, deck_, *opened, hooks_); break;
    case HomeCardKind::Case::milestone: buildMilestone(sheet, deck_, *opened, hooks_); break;
    }
    sheet_ = sheet;
    setGeometry(parentWidget()->rect());
    show();
    raise();
    layoutSheet();
    sheet->show();
    setFocus();
}

void HomeCardOverlayView::layoutSheet() {
    auto* sheet = static_cast<CardSheet*>(sheet_.data());
    if (!sheet) return;
    const int w = std::min(width() - 32, 440);
    const int h = sheet->heightFor(w);
    sheet->setGeometry((width() - w) / 2, std::max(0, (height() - h) / 2), w, h);
    sheet->relayout();
}

bool HomeCardOverlayView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
        layoutSheet();
    }
    return QWidget::eventFilter(watched, event);
}

void HomeCardOverlayView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, darkScheme() ? 128 : 71));
    if (sheet_) {
        // The sheet's shadow.
        p.setRenderHint(QPainter::Antialiasing);
        for (int layer = 0; layer < 8; ++layer) {
            QPainterPath shadow;
            shadow.addRoundedRect(QRectF(sheet_->geometry()).translated(0, 6 + layer * 2).adjusted(-layer, 0, layer, layer),
                                  18 + layer, 18 + layer);
            p.fillPath(shadow, QColor(0, 0, 0, 10));
        }
    }
}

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
