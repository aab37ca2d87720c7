/*
 * Builds the Home page's content as one column from the model and lays a hand of cards over its
 * lower edge. A model change runs rebuild, which compares a text signature of the model's values
 * with the one last shown and, when they differ, makes the whole content again. The hand is a
 * child of the viewport, not of the content, so it outlives a rebuild and stays put while the page
 * scrolls; after a rebuild it is placed, raised and put back in the focus order. Showing the page
 * starts the model, hiding it stops it.
 */
#include "app/mainwindow/qt/home_page_view.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/mainwindow/home_energy.h"
#include "app/mainwindow/home_format.h"
#include "app/mainwindow/qt/home_figure_view.h"
#include "app/mainwindow/qt/learned_section_view.h"
#include "app/mainwindow/qt/main_window_view.h"
#include "app/text/interface_format.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/window_accessibility.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::mainwindow {

using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::shellFont;
using windowkit::shellIconPixmap;
using windowkit::ShellSurfaceFill;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// A rounded surface with the hover fill, as the stat cards, readiness rows and reminders use.
class Surface final : public QWidget {
public:
    explicit Surface(QWidget* parent = nullptr, int radius = 18) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The fill is taken from the palette at paint time, so a repaint after a palette change
        // uses the new colour. The labels made by secondaryLabel differ: their colour is fixed
        // when they are built.
        painter.setBrush(PaletteColors::primary(palette(), ShellSurfaceFill::hover));
        painter.drawRoundedRect(rect(), radius_, radius_);
    }

private:
    int radius_;
};

QLabel* iconLabel(const QString& name, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is asked for at the parent's device pixel ratio, so that it is sharp on a scaled
    // screen. With no parent to ask, the ratio is 1.
    label->setPixmap(shellIconPixmap(name, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette pal = label->palette();
    // The colour comes from the parent's palette, so the parent must not be null here.
    pal.setColor(QPalette::WindowText, PaletteColors::secondary(parent->palette()));
    label->setPalette(pal);
    return label;
}

QWidget* sectionHeading(const QString& text, const QString& name, QWidget* parent) {
    auto* heading = new QLabel(text, parent);
    nameControl(heading, name, text);
    heading->setFont(shellFont(parent, 11, QFont::DemiBold));
    // The indent of 16 equals the inner margin of the cards and rows, so a heading lines up with
    // the text inside the surfaces below it.
    heading->setContentsMargins(16, 0, 0, 0);
    return heading;
}

QWidget* statCard(const QString& key, const QString& icon, const QString& value, const QString& label,
                  const QString& help, QWidget* parent) {
    auto* card = new Surface(parent);
    card->setObjectName("home.stat." + key);
    card->setToolTip(help);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* chip = iconLabel(icon, PaletteColors::secondary(parent->palette()), 16, card);
    // This replaces the 16 by 16 size set in iconLabel: the pixmap keeps its 16 and sits centred
    // in a box of 22, which leaves 3 on each side.
    chip->setFixedSize(22, 22);
    chip->setAlignment(Qt::AlignCenter);
    row->addWidget(chip);
    auto* valueLabel = new QLabel(value, card);
    // The value's name holds both texts, because readAsOneText below lets the value speak for the
    // whole card. The caption under it needs no name of its own.
    nameControl(valueLabel, "home.stat." + key + ".value", text::qtxf("{0}: {1}", {label, value}));
    valueLabel->setFont(shellFont(parent, 15, QFont::DemiBold));
    row->addWidget(valueLabel, 1);
    column->addLayout(row);
    column->addWidget(secondaryLabel(label, card));
    windowkit::readAsOneText(*card, *valueLabel);
    return card;
}

// Puts a label at the left and the caller's value widget at the right, and takes the value over as
// its child. The value must be named before it is passed in, since the accessible name is read
// here to decide whether the row is read as one text.
QWidget* readinessRow(const QString& key, const QString& label, QWidget* value, QWidget* parent) {
    auto* row = new Surface(parent);
    row->setObjectName("home.readiness." + key);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 16, 16, 16);
    if (!label.isEmpty()) layout->addWidget(new QLabel(label, row));
    layout->addStretch(1);
    // A value wraps, set to the right, rather than widen the page beyond its window in a long
    // language; one that fits stays on one line.
    value->setParent(row);
    // A value that is not a label, such as the engine's icon and text in one widget, passes
    // through unchanged and has to set its own wrapping.
    if (auto* text = qobject_cast<QLabel*>(value)) {
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addWidget(value);
    // A row of a label and its value (no control) is read once, as the value's name ("Processing: Local").
    if (!label.isEmpty() && !value->accessibleName().isEmpty() && value->findChildren<QAbstractButton*>().isEmpty())
        windowkit::readAsOneText(*row, *value);
    return row;
}

QWidget* reminderBar(const HomeReminder& reminder, std::function<void()> turnOn, QWidget* parent) {
    auto* bar = new Surface(parent, 12);
    const QString id = q(reminder.identifier());
    bar->setObjectName("home.reminder." + id);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 12, 12, 12);
    auto* texts = new QVBoxLayout;
    auto* title = new QLabel(q(reminder.title()), bar);
    title->setFont(shellFont(parent, 10, QFont::DemiBold));
    nameControl(title, "home.reminder." + id + ".title", q(reminder.title()));
    texts->addWidget(title);
    auto* detail = secondaryLabel(q(reminder.detail()), bar);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    if (reminder.hasTurnOnButton()) {
        auto* button = new QPushButton(text::qtx("Turn On"), bar);
        nameControl(button, "home.reminder." + id + ".turnOn", q(reminder.turnOnName()));
        // The bar is the connection's context, so the callback is dropped together with the bar
        // when a rebuild replaces the content.
        QObject::connect(button, &QPushButton::clicked, bar, std::move(turnOn));
        layout->addWidget(button);
    }
    return bar;
}

}  // namespace

HomePageView::HomePageView(std::shared_ptr<HomeViewModel> model, MainWindowView* window,
                           std::function<void()> openDictionary, HomeCardsHooks cards, QWidget* parent)
    : QScrollArea(parent),
      model_(std::move(model)),
      window_(window),
      openDictionary_(std::move(openDictionary)),
      cards_(std::move(cards)) {
    nameControl(this, "home", text::qtx("Home"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, PaletteColors::textBackground(palette()));
    setPalette(pal);
    setBackgroundRole(QPalette::Base);
    // The callback holds a plain `this`, and the model is shared and may outlive the page. The
    // destructor therefore clears it.
    model_->onChange([this] { rebuild(); });
    if (cards_.watchHand)
        cards_.watchHand([page = QPointer<HomePageView>(this)] {
            if (page) page->handChanged();
        });
    // The first build happens here, before the page is shown, from whatever the model holds at
    // that moment. Starting the model waits for showEvent.
    rebuild();
}

HomePageView::~HomePageView() {
    model_->onChange(nullptr);
    model_->stop();
}

// Joins model values into one string that serves purely for comparison with the previous one. When
// something new is shown on the page, its value belongs in here too: rebuild returns early on an
// equal signature, so a change in that value alone would leave the old text on screen.
QString HomePageView::signature() const {
    const HomeViewModel& m = *model_;
    QString s;
    const HomeUsage& u = m.usage();
    s += QString("u%1/%2/%3/%4/%5/%6/%7/%8/%9;")
             .arg(u.dictationCount)
             .arg(u.totalDuration)
             .arg(u.cjkCharacters)
             .arg(u.nonCjkWords)
             .arg(u.latinKeystrokes)
             .arg(u.activeDays)
             .arg(u.currentStreak)
             .arg(u.longestStreak)
             .arg(u.wordCount);
    // No energy figure is written as -1, so that its appearing or going away changes the signature
    // and with it the number of cards.
    s += QString("e%1;").arg(m.energySavedWh() ? *m.energySavedWh() : -1.0);
    s += QString("r%1%2%3;")
             .arg(static_cast<int>(m.microphoneStatus()))
             .arg(m.accessibilityTrusted())
             .arg(m.screenRecordingGranted());
    for (const auto& road : m.waylandRoadRows()) s += "w" + q(road.identifier + ":" + road.value) + ";";
    s += QString("g%1;h%2;%3;")
             .arg(static_cast<int>(m.engineState()))
             .arg(q(m.hotkey().text()))
             .arg(q(m.hotkey().unavailableNote().value_or("")));
    if (const auto& learned = m.learned()) {
        // The lengths of the three lists go in along with the totals, then the contents of each
        // list follow. A word that moves up or gains a use thus changes the signature even when
        // the totals stay equal.
        s += QString("l%1/%2/%3/%4/%5/%6/%7/%8/%9")
                 .arg(learned->wordCount)
                 .arg(learned->ruleCount)
                 .arg(learned->pinnedCount)
                 .arg(learned->mixedCount)
                 .arg(learned->chineseOnlyCount)
                 .arg(learned->latinOnlyCount)
                 .arg(learned->composition.size())
                 .arg(learned->months.size())
                 .arg(learned->topWords.size());
        for (const auto& share : learned->composition)
            s += QString("c%1:%2").arg(static_cast<int>(share.kind)).arg(share.count);
        for (const auto& month : learned->months) s += QString("m%1").arg(month.count);
        for (const auto& word : learned->topWords) s += "w" + q(word.word) + QString(":%1").arg(word.uses);
    }
    return s;
}

void HomePageView::rebuild() {
    const QString current = signature();
    // An equal signature leaves the widgets alone, which keeps the focus and the scroll position
    // and spares the work. The widget() test lets the first call through whatever shownSignature_
    // holds. The steps at the end of this method are skipped as well, so showEvent has to ask for
    // the scroll itself.
    if (current == shownSignature_ && widget()) return;
    shownSignature_ = current;
    // Read before the old content goes, and given back once the new content is in place, so that a
    // figure changing does not throw the reader back to the top.
    const int scrolled = verticalScrollBar()->value();

    const HomeViewModel& m = *model_;
    const bool hasHand = cards_.hasHand && cards_.hasHand();
    auto* content = new QWidget;
    content->setObjectName("home.content");
    auto* column = new QVBoxLayout(content);
    // The hand covers the bottom of the viewport, so the column ends with extra room while there
    // is one; otherwise the last rows could not be scrolled clear of it. handChanged computes the
    // same margin and must stay in step with this line.
    column->setContentsMargins(20, 20, 20, 20 + (hasHand ? kCardHandRoom : 0));
    column->setSpacing(16);

    // 1. Reminders of missing permissions.
    for (const HomeReminder& reminder : m.reminders())
        column->addWidget(reminderBar(
            reminder, [model = model_, reminder] { model->turnOn(reminder); }, content));

    // 2. Usage.
    const HomeUsage& usage = m.usage();
    const auto saved = usage.timeSaved(kCJKCharactersPerMinute, kLatinKeystrokesPerMinute);
    // Handed over before the test for any dictation, so the cards also learn when there is no
    // saved time to speak of.
    if (cards_.setSavedTypingTime) cards_.setSavedTypingTime(saved);
    if (usage.dictationCount >= 1) {
        column->addWidget(sectionHeading(text::qtx("How you've been using it"), "home.usage.heading", content));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(16);
        std::vector<QWidget*> cardsShown;
        if (saved)
            cardsShown.push_back(statCard(
                "timeSaved", "hourglass", q(HomeFormat::hoursAndMinutes(*saved)), text::qtx("Typing time saved"),
                text::qtx(
                    "Compared with typing the same text — about 200 characters a minute (40 words of five characters), "
                    "or 30 Chinese characters in pinyin. Speaking time is subtracted; correcting and waiting are not, "
                    "and Orvel does not know how fast you type. An estimate, not a measurement."),
                content));
        // Chinese, Japanese and Korean text is counted by character and other text by word, and
        // the card shows the sum: 120 characters and 80 words give 200.
        cardsShown.push_back(
            statCard("words", "lock.shield", q(text::InterfaceFormat::integer(usage.cjkCharacters + usage.nonCjkWords)),
                     text::qtx("Words transcribed on this computer"),
                     text::qtx("Transcribed and polished on this computer — never uploaded for processing."), content));
        cardsShown.push_back(statCard(
            "moments", "waveform", q(text::InterfaceFormat::integer(usage.dictationCount)),
            text::qtx("Moments of your voice"),
            text::qtx("Each dictation counts once, however short. A tally of moments, not a score to beat."), content));
        if (const auto& wh = m.energySavedWh())
            cardsShown.push_back(statCard(
                "energy", "leaf", q(HomeEnergy::formatted(*wh)), text::qtx("Energy saved"),
                text::qtxf("Compared with sending the same dictations to a typical cloud dictation service. What this "
                           "computer itself used is measured and subtracted. That is {0} g of CO₂ on a German grid.",
                           {q(text::InterfaceFormat::integer(HomeEnergy::gramsCO2(*wh)))}),
                content));
        // Cards fill two columns from left to right. With the time and energy cards both present,
        // indexes 0 to 3 land at (0,0), (0,1), (1,0) and (1,1). A card that is left out leaves no
        // hole, because the places are counted over the cards actually made.
        for (std::size_t i = 0; i < cardsShown.size(); ++i)
            grid->addWidget(cardsShown[i], static_cast<int>(i / 2), static_cast<int>(i % 2));
        // Equal stretch shares the spare width evenly, so the columns do not follow the length of
        // their texts.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);

        auto* streaks = new Surface(content);
        streaks->setObjectName("home.streaks");
        auto* streakRow = new QHBoxLayout(streaks);
        streakRow->setContentsMargins(16, 16, 16, 16);
        streakRow->addWidget(homeFigure("home.streak.activeDays", usage.activeDays, text::qtx("Active days"), streaks));
        streakRow->addStretch(1);
        streakRow->addWidget(
            homeFigure("home.streak.current", usage.currentStreak, text::qtx("Current streak"), streaks));
        streakRow->addStretch(1);
        streakRow->addWidget(
            homeFigure("home.streak.longest", usage.longestStreak, text::qtx("Longest streak"), streaks));
        column->addWidget(streaks);
    }

    // 3. Readiness.
    column->addWidget(sectionHeading(text::qtx("Can you use it right now"), "home.readiness.heading", content));
    auto* shortcut = secondaryLabel(q(m.hotkey().text()), content);
    nameControl(shortcut, "home.readiness.shortcut.value",
                text::qtxf("{0}: {1}", {text::qtx("Recording Shortcut"), shortcut->text()}));
    column->addWidget(readinessRow("shortcut", text::qtx("Recording Shortcut"), shortcut, content));
    if (const auto unavailable = m.hotkey().unavailableNote()) {
        auto* note = secondaryLabel(q(*unavailable), content);
        note->setWordWrap(true);
        QPalette pal = note->palette();
        pal.setColor(QPalette::WindowText, QColor(0xE0, 0x7B, 0x00));
        note->setPalette(pal);
        nameControl(note, "home.readiness.shortcut.unavailable", note->text());
        column->addWidget(note);
    }
    auto* processing = secondaryLabel(q(HomeViewModel::displayName(m.processingConfiguration())), content);
    nameControl(processing, "home.readiness.processing.value",
                text::qtxf("{0}: {1}", {text::qtx("Processing"), processing->text()}));
    column->addWidget(readinessRow("processing", text::qtx("Processing"), processing, content));
    // On a Wayland session, which roads reach its native windows: the reminders above say how to mend
    // one that does not.
    for (const auto& road : m.waylandRoadRows()) {
        auto* value = secondaryLabel(q(road.value), content);
        value->setWordWrap(true);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (!road.works) {
            QPalette pal = value->palette();
            pal.setColor(QPalette::WindowText, QColor(0xE0, 0x7B, 0x00));
            value->setPalette(pal);
        }
        const std::string name = "home.readiness.wayland." + road.identifier + ".value";
        nameControl(value, q(name), text::qtxf("{0}: {1}", {q(road.title), value->text()}));
        column->addWidget(readinessRow(q("wayland." + road.identifier), q(road.title), value, content));
    }
    // One of three outcomes: a single row saying all is ready, a row on the engine's state, or
    // neither. The last comes up when the engine is ready but something else is missing, which the
    // engine row could not explain.
    if (m.everythingIsReady()) {
        auto* ready = new QWidget(content);
        auto* line = new QHBoxLayout(ready);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(iconLabel("checkmark.circle.fill", PaletteColors::secondary(palette()), 14, ready));
        auto* text = secondaryLabel(q(m.allReadyText()), ready);
        text->setWordWrap(true);
        nameControl(text, "home.readiness.allReady", text->text());
        line->addWidget(text);
        auto* row = new Surface(content);
        row->setObjectName("home.readiness.allReadyRow");
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(16, 16, 16, 16);
        ready->setParent(row);
        rowLayout->addWidget(ready);
        rowLayout->addStretch(1);
        column->addWidget(row);
    } else if (m.engineState() != HomeViewModel::EngineReadiness::ready) {
        auto* status = new QWidget(content);
        auto* line = new QHBoxLayout(status);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        // The engine's words wrap beside their icon, set to the right as the other rows' values.
        const auto wrapping = [](QLabel* label) {
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            return label;
        };
        // Kept outside the switch because the whole row is named from it afterwards, whichever
        // state filled it in.
        QString text;
        switch (m.engineState()) {
            case HomeViewModel::EngineReadiness::loading: {
                text = text::qtx("Engine Loading");
                // A small busy indicator while the engine loads.
                auto* spinner = new QProgressBar(status);
                // A range from 0 to 0 makes QProgressBar show a moving busy indicator instead of a
                // percentage.
                spinner->setRange(0, 0);
                spinner->setTextVisible(false);
                spinner->setFixedSize(36, 8);
                spinner->setObjectName("home.readiness.engine.spinner");
                line->addWidget(spinner);
                line->addWidget(wrapping(secondaryLabel(text, status)));
                break;
            }
            case HomeViewModel::EngineReadiness::ready:
                text = text::qtx("Ready");
                line->addWidget(iconLabel("checkmark.circle.fill", PaletteColors::secondary(palette()), 14, status));
                line->addWidget(wrapping(secondaryLabel(text, status)));
                break;
            case HomeViewModel::EngineReadiness::notRunning: {
                text = text::qtx("The engine isn't answering — quit and reopen Orvel");
                line->addWidget(iconLabel("exclamationmark.triangle.fill", QColor(220, 40, 40), 14, status));
                auto* label = wrapping(new QLabel(text, status));
                QPalette red = label->palette();
                red.setColor(QPalette::WindowText, QColor(220, 40, 40));
                label->setPalette(red);
                line->addWidget(label);
                break;
            }
        }
        nameControl(status, "home.readiness.engine.value", text::qtxf("{0}: {1}", {text::qtx("Engine"), text}));
        column->addWidget(readinessRow("engine", text::qtx("Engine"), status, content));
    }

    // 4. Learned words.
    learnedSection_ = nullptr;
    // A learned set with no words counts as none, so neither a heading nor an empty section
    // appears.
    if (const auto& learned = m.learned(); learned && learned->wordCount != 0) {
        auto* section = new QWidget(content);
        section->setObjectName("home.learned");
        auto* sectionColumn = new QVBoxLayout(section);
        sectionColumn->setContentsMargins(0, 0, 0, 0);
        sectionColumn->setSpacing(12);
        sectionColumn->addWidget(
            sectionHeading(text::qtx("What my Orvel has learned"), "home.learned.heading", section));
        sectionColumn->addWidget(new HomeLearnedSection(*learned, openDictionary_, section));
        column->addWidget(section);
        learnedSection_ = section;
    }
    column->addStretch(1);

    // QScrollArea deletes the previous content and takes ownership of the new one. Pointers into
    // the old content are dead from here on.
    setWidget(content);
    verticalScrollBar()->setValue(scrolled);
    // Comes before the two steps that follow, since the hand may be made in here and both of them
    // need it.
    placeHand();
    // The new content went on top of the hand.
    if (hand_) hand_->raise();
    followThePageWithTheHand();
    scrollIfAsked();
}

void HomePageView::followThePageWithTheHand() {
    QWidget* content = widget();
    if (!hand_ || !content) return;
    // The content made again joins the focus order at its end, after the hand below it: the hand's
    // controls are put back after the content's last, as they stand on screen.
    QWidget* last = nullptr;
    std::vector<QWidget*> handStops;
    QWidget* at = window();
    // Walks the window's whole focus chain, a ring, once round and back to the window. The
    // `continue` goes to the loop's condition, so a widget without focus is skipped without
    // missing the end. Stops are collected first and moved afterwards, because setTabOrder relinks
    // the very chain being walked.
    do {
        at = at->nextInFocusChain();
        if (at->focusPolicy() == Qt::NoFocus) continue;  // Qt orders only what takes the focus
        if (content->isAncestorOf(at))
            last = at;
        else if (at == hand_ || hand_->isAncestorOf(at))
            handStops.push_back(at);
    } while (at != window());
    if (!last) return;
    // Each stop is placed after the one before it, which keeps the hand's own order. With H1 and
    // H2 in the hand and A and B in the new content, the chain H1, H2, A, B becomes A, B, H1, H2.
    for (QWidget* stop : handStops) {
        QWidget::setTabOrder(last, stop);
        last = stop;
    }
}

void HomePageView::handChanged() {
    // A hand dealt or played out changes only the room kept for it at the bottom, and a card leaving
    // the hand only its width: the page's figures stay as they are.
    const bool hasHand = cards_.hasHand && cards_.hasHand();
    if (QWidget* content = widget(); content && content->layout()) {
        QMargins margins = content->layout()->contentsMargins();
        const int bottom = 20 + (hasHand ? kCardHandRoom : 0);
        // Setting margins makes the layout run again, so it is left out when the room is already
        // right, as when a card leaves a hand that still holds others.
        if (margins.bottom() != bottom) {
            margins.setBottom(bottom);
            content->layout()->setContentsMargins(margins);
        }
    }
    placeHand();
}

// Brings the hand in line with the hooks: removes it when there is none, makes it when one is due
// and not yet there, and otherwise just sets its place. It can therefore be called again at any
// time, as rebuild, handChanged and resizeEvent do.
void HomePageView::placeHand() {
    const bool hasHand = cards_.hasHand && cards_.hasHand();
    if (!hasHand) {
        // Deletion waits for the event loop, because this can run from a signal or event of the
        // hand itself, for instance when its last card is played.
        if (hand_) hand_->deleteLater();
        hand_ = nullptr;
        return;
    }
    if (!hand_ && cards_.makeHand) {
        hand_ = cards_.makeHand(viewport());
        if (!hand_) return;
        hand_->show();
        hand_->raise();
    }
    if (!hand_) return;
    const QSize size = hand_->sizeHint();
    // Centred on the bottom edge at its preferred size. In a viewport of 800 by 600, a hand of 500
    // by 120 goes to x 150 and y 480. A hand wider than the viewport gets a negative x and
    // overhangs both sides equally.
    hand_->setGeometry((viewport()->width() - size.width()) / 2, viewport()->height() - size.height(), size.width(),
                       size.height());
}

void HomePageView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // QAbstractScrollArea reports the viewport's resizes here, so the hand also moves when a
    // scroll bar appears and narrows the viewport, not just when the window changes size.
    placeHand();
}

void HomePageView::scrollIfAsked() {
    if (!window_ || !window_->hasScrollToLearnedRequest()) return;
    // Until the learned words are there the request waits.
    if (!learnedSection_) return;
    // Taken just when it can be met, so that later rebuilds do not scroll the page again under the
    // reader.
    window_->takeScrollToLearnedRequest();
    QPointer<HomePageView> self(this);
    // Queued, because a section made a moment ago has not been laid out and its y is not yet its
    // final one. The section is looked up again when the call runs, since another rebuild may have
    // replaced or dropped it by then.
    QMetaObject::invokeMethod(
        this,
        [self] {
            // The section is a direct child of the content, so its y is the distance from the
            // content's top, which is the scroll value that brings it to the upper edge.
            if (self && self->learnedSection_) self->verticalScrollBar()->setValue(self->learnedSection_->y());
        },
        Qt::QueuedConnection);
}

void HomePageView::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    model_->start();
    // Needed besides the call in rebuild: a request made while the page was hidden may meet
    // content that is up to date, and then no rebuild follows to answer it.
    scrollIfAsked();
}

void HomePageView::hideEvent(QHideEvent* event) {
    QScrollArea::hideEvent(event);
    model_->stop();
}

void HomePageView::changeEvent(QEvent* event) {
    QScrollArea::changeEvent(event);
    // Coming back from the desktop's settings shows a permission changed there at once.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && model_->isStarted())
        model_->refreshPermissions();
}

}  // namespace orvel::mainwindow
