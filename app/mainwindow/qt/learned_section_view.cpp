/*
 * Builds the dictionary part of the Home page out of one set of LearnedStats: totals, a donut with
 * its legend, monthly bars, a language mix bar, word chips and a footer. The section's constructor
 * lays everything out once, and the views keep the figures they were given, so new figures need a
 * new section. The donut and the legend rows share one highlight, which the section holds: a mouse
 * event calls setHovered, that repaints the children, and each paintEvent reads hovered() again.
 * The month bars and the chips track the mouse on their own. Geometry, hit testing and number
 * formatting come from helpers, while colours and names come from LearnedPalette.
 */
#include "app/mainwindow/qt/learned_section_view.h"

#include <QHBoxLayout>
#include <QEnterEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

#include "app/mainwindow/home_format.h"
#include "app/mainwindow/learned_chart_geometry.h"
#include "app/mainwindow/qt/home_figure_view.h"
#include "app/text/interface_format.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/shell_metrics.h"

namespace orvel::mainwindow {

using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::shellFont;
using windowkit::ShellSurfaceFill;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The rounded background behind a group of views. It paints nothing but its own fill, and its
// children are drawn on top of it.
class Card final : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteColors::primary(palette(), ShellSurfaceFill::hover));
        painter.drawRoundedRect(rect(), 18, 18);
    }
};

// Wraps a finished layout in a Card. The content must not have a parent layout yet. Its widgets
// were created with the section as parent; addLayout moves them, nested layouts included, under
// the frame, so they are placed in the frame's coordinates and drawn over its fill.
Card* card(QWidget* parent, QLayout* content) {
    auto* frame = new Card(parent);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addLayout(content);
    return frame;
}

// Makes small, muted text. Only the WindowText role is set, from the parent's palette as it is at
// this moment; the label's other colours still follow its parent.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, PaletteColors::secondary(parent->palette()));
    label->setPalette(pal);
    label->setFont(shellFont(parent, 8.5));
    return label;
}

QLabel* cardTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setFont(shellFont(parent, 10, QFont::DemiBold));
    return title;
}

// Draws the composition as a ring with the word total in the middle. The slices are worked out
// once in the constructor; which one stands out is read from the section at each paint, so
// pointing at a legend row changes the ring too.
class LearnedDonutView final : public QWidget {
public:
    LearnedDonutView(const LearnedStats& stats, HomeLearnedSection* section)
        : QWidget(section), stats_(stats), section_(section), parts_(LearnedDonut::slices(stats.composition)) {
        nameControl(this, "home.learned.donut", text::qtx("What's in your dictionary"));
        setFixedSize(120, 120);
        // Without tracking, Qt sends move events only while a button is held, and hovering would
        // do nothing.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = PaletteColors::isDark(palette());
        const auto hovered = section_->hovered();
        const QPointF centre = rect().center() + QPointF(0.5, 0.5);
        for (const DonutSlice& part : parts_) {
            const double radius = std::min(width(), height()) / 2.0;
            // Opacity and scaling are set per slice, so save and restore keep them from leaking
            // into the next slice or into the text in the middle.
            painter.save();
            const bool isHovered = hovered && *hovered == part.kind;
            // With no highlight every slice is opaque; with one, the others fade to 0.45.
            painter.setOpacity(!hovered || isHovered ? 1.0 : 0.45);
            if (isHovered) {
                // Scaling works from the painter's origin, so the origin is moved to the centre
                // and back. Otherwise the slice would drift away from the ring as it grows.
                painter.translate(centre);
                painter.scale(1.03, 1.03);
                painter.translate(-centre);
            }
            QPainterPath path;
            // Slices are fractions of a full turn, and taking off 90 degrees puts fraction 0 at
            // twelve o'clock. A slice from 0 to 0.25 gives -90 to 0: negated for Qt, the outer arc
            // starts at 90 (the top) and sweeps -90 to 0 (three o'clock).
            const double startDeg = part.start * 360 - 90, endDeg = part.end * 360 - 90;
            const QRectF outer(centre.x() - radius, centre.y() - radius, radius * 2, radius * 2);
            const double inner = radius * LearnedDonut::kInnerRadiusRatio;
            const QRectF innerRect(centre.x() - inner, centre.y() - inner, inner * 2, inner * 2);
            // Qt's angles grow counter-clockwise; the chart grows clockwise on screen.
            path.arcMoveTo(outer, -startDeg);
            path.arcTo(outer, -startDeg, -(endDeg - startDeg));
            // arcTo first draws a straight line from the end of the outer arc to the start of this
            // one. The inner arc then runs backwards, from the slice's end to its start, so that
            // closing the path gives a ring segment instead of a wedge.
            path.arcTo(innerRect, -endDeg, endDeg - startDeg);
            path.closeSubpath();
            // The outline has the colour of the text background and so reads as a gap between
            // neighbouring slices.
            painter.setPen(QPen(PaletteColors::textBackground(palette()), 2));
            painter.setBrush(LearnedPalette::color(part.kind, dark));
            painter.drawPath(path);
            painter.restore();
        }
        painter.setPen(PaletteColors::primary(palette()));
        // The middle shows the whole word count unless a highlighted kind is found in the
        // composition; then it shows that kind's count and percentage.
        QString top = q(text::InterfaceFormat::integer(stats_.wordCount)),
                bottom = text::qtxn("word", "words", stats_.wordCount);
        if (hovered) {
            for (const auto& share : stats_.composition) {
                if (share.kind != *hovered) continue;
                top = q(text::InterfaceFormat::integer(share.count));
                // The percentage is taken of the composition's own sum, not of wordCount. The
                // lower bound of 1 keeps a zero total from reaching the division when all counts
                // are 0.
                bottom = q(HomeFormat::percent(share.count, std::max<std::int64_t>(total(), 1)));
                break;
            }
        }
        painter.setFont(shellFont(this, 13, QFont::DemiBold));
        painter.drawText(QRectF(0, height() / 2.0 - 18, width(), 20), Qt::AlignCenter, top);
        painter.setFont(shellFont(this, 8));
        painter.setPen(PaletteColors::secondary(palette()));
        painter.drawText(QRectF(0, height() / 2.0 + 2, width(), 16), Qt::AlignCenter, bottom);
    }
    // Turns the pointer position into a kind and passes it to the section, which also lights up
    // the matching legend row. Where there is no slice, kind is empty, and both the highlight and
    // the tooltip are cleared.
    void mouseMoveEvent(QMouseEvent* event) override {
        const auto kind = LearnedDonut::kindAt(event->position().x(), event->position().y(), width(), height(), parts_);
        if (kind != section_->hovered()) section_->setHovered(kind);
        if (kind) {
            for (const auto& share : stats_.composition)
                if (share.kind == *kind)
                    setToolTip(LearnedPalette::name(*kind) + " " + q(text::InterfaceFormat::integer(share.count)) +
                               " · " + q(HomeFormat::percent(share.count, std::max<std::int64_t>(total(), 1))));
        } else {
            setToolTip(QString());
        }
    }
    void leaveEvent(QEvent*) override { section_->setHovered(std::nullopt); }

private:
    std::int64_t total() const {
        std::int64_t sum = 0;
        for (const auto& share : stats_.composition) sum += share.count;
        return sum;
    }
    LearnedStats stats_;
    // Not owned. The view lives inside the section's widget tree and is destroyed along with it.
    HomeLearnedSection* section_;
    std::vector<DonutSlice> parts_;
};

// One line of the legend: a painted colour swatch, the kind's name and its count. It both sets the
// shared highlight and shows it, so it works in step with the donut.
class LegendRow final : public QWidget {
public:
    LegendRow(LearnedWordKind kind, std::int64_t count, HomeLearnedSection* section)
        : QWidget(section), kind_(kind), section_(section) {
        nameControl(this, QString("home.learned.legend.%1").arg(static_cast<int>(kind)),
                    text::qtxf("{0}: {1}", {LearnedPalette::name(kind), q(text::InterfaceFormat::integer(count))}));
        setToolTip(LearnedPalette::help(kind));
        auto* row = new QHBoxLayout(this);
        // The left margin keeps the swatch free: it is painted from x 4 to 14, and the name starts
        // at 18. Change it together with the rectangle in paintEvent.
        row->setContentsMargins(4 + 14, 1, 4, 1);
        row->setSpacing(7);
        row->addWidget(new QLabel(LearnedPalette::name(kind), this));
        row->addStretch(1);
        row->addWidget(caption(q(text::InterfaceFormat::integer(count)), this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto hovered = section_->hovered();
        if (hovered && *hovered == kind_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(PaletteColors::primary(palette(), 0.06));
            painter.drawRoundedRect(rect(), 5, 5);
        }
        // This fades only the swatch. The name and the count are child labels that paint
        // themselves, and the row's background has already been drawn at full strength.
        painter.setOpacity(!hovered || *hovered == kind_ ? 1.0 : 0.45);
        painter.setPen(Qt::NoPen);
        painter.setBrush(LearnedPalette::color(kind_, PaletteColors::isDark(palette())));
        painter.drawRoundedRect(QRectF(4, height() / 2.0 - 5, 10, 10), 3, 3);
    }
    // Moving on to a label inside the row sends the row no leave event, so the highlight holds
    // across its whole width.
    void enterEvent(QEnterEvent*) override { section_->setHovered(kind_); }
    void leaveEvent(QEvent*) override {
        // Only the row that holds the hover clears it: a neighbour entered first keeps it.
        if (section_->hovered() == kind_) section_->setHovered(std::nullopt);
    }

private:
    LearnedWordKind kind_;
    HomeLearnedSection* section_;
};

// Draws one bar per month with its count above and its month below, plus a line of help for the
// hovered month. The invisible child widgets only carry names for assistive technology; all
// drawing and hit testing happens in this view.
class MonthBarsView final : public QWidget {
public:
    MonthBarsView(std::vector<LearnedStats::Month> months, QWidget* parent)
        : QWidget(parent), months_(std::move(months)) {
        nameControl(this, "home.learned.months", text::qtx("New words each month"));
        setMouseTracking(true);
        setMinimumHeight(100 + 5 + 1 + 5 + 16 + 5 + 16);
        // Each column is an element of its own for assistive technology: the month and its help text.
        for (std::size_t i = 0; i < months_.size(); ++i) {
            labels_.push_back(q(LearnedMonthBars::label(months_[i])));
            auto* column = new QWidget(this);
            nameControl(column, "home.learned.month." + QString::number(i),
                        text::qtxf("{0}: {1}", {labels_.back(), q(LearnedMonthBars::help(months_[i]))}));
            // The columns lie over the bars, so they must let the mouse through or mouseMoveEvent
            // here would miss it.
            column->setAttribute(Qt::WA_TransparentForMouseEvents);
            columns_.push_back(column);
        }
    }

protected:
    // Shares out the width left after an 18 pixel gap between neighbours. At a width of 336 with 6
    // months that is (336 - 90) / 6 = 41, so column 2 starts at 2 * 59 = 118. With no months it
    // returns 0 and avoids dividing by zero.
    double columnWidth() const {
        const int n = static_cast<int>(months_.size());
        return n > 0 ? (width() - 18.0 * (n - 1)) / n : 0;
    }
    // Keeps the assistive columns over what is painted: 127 high covers the bars and the month
    // names, but not the help line.
    void resizeEvent(QResizeEvent*) override {
        for (std::size_t i = 0; i < columns_.size(); ++i)
            columns_[i]->setGeometry(
                QRectF(static_cast<double>(i) * (columnWidth() + 18), 0, columnWidth(), 100 + 11 + 16).toRect());
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = PaletteColors::isDark(palette());
        const int n = static_cast<int>(months_.size());
        const double column = columnWidth();
        const double barsBottom = 100;
        for (int i = 0; i < n; ++i) {
            const auto& month = months_[static_cast<std::size_t>(i)];
            const bool isHovered = hovered_ && *hovered_ == i;
            painter.setOpacity(!hovered_ || isHovered ? 1.0 : 0.45);
            const double x = i * (column + 18);
            // The hovered bar is 4 pixels wider and stays centred in its column, so it grows by 2
            // on each side.
            const double barWidth = isHovered ? 32 : 28;
            const double barHeight = LearnedMonthBars::barHeight(month.count, months_);
            QPainterPath bar;
            const QRectF rect(x + (column - barWidth) / 2, barsBottom - barHeight, barWidth, barHeight);
            // The corner radius is held to half the bar's height: a bar 2 pixels high gets a
            // radius of 1, a tall one gets 4.
            bar.addRoundedRect(rect, std::min(4.0, barHeight / 2), std::min(4.0, barHeight / 2));
            painter.fillPath(bar, LearnedPalette::color(LearnedWordKind::nameOrTerm, dark));
            painter.setPen(isHovered ? PaletteColors::primary(palette()) : PaletteColors::secondary(palette()));
            painter.setFont(shellFont(this, 8, isHovered ? QFont::DemiBold : QFont::Normal));
            painter.drawText(QRectF(x, rect.top() - 16, column, 14), Qt::AlignCenter,
                             q(text::InterfaceFormat::integer(month.count)));
            painter.setPen(PaletteColors::secondary(palette()));
            painter.setFont(shellFont(this, 8));
            painter.drawText(QRectF(x, barsBottom + 11, column, 16), Qt::AlignCenter,
                             labels_[static_cast<std::size_t>(i)]);
        }
        // The loop leaves the opacity of the last column behind, which would fade the axis line
        // and the help text whenever another month is hovered.
        painter.setOpacity(1);
        painter.setPen(PaletteColors::primary(palette(), 0.12));
        painter.drawLine(QPointF(0, barsBottom + 5), QPointF(width(), barsBottom + 5));
        painter.setPen(PaletteColors::secondary(palette()));
        // The index is in range because mouseMoveEvent only stores checked ones and months_ does
        // not change after construction.
        const QString help = hovered_ ? q(LearnedMonthBars::help(months_[static_cast<std::size_t>(*hovered_)])) : " ";
        painter.drawText(QRectF(0, barsBottom + 32, width(), 16), Qt::AlignLeft | Qt::AlignVCenter, help);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const int n = static_cast<int>(months_.size());
        std::optional<int> at;
        // Only the bar area reacts, not the month names or the help line below it.
        if (n > 0 && event->position().y() <= 100) {
            const double column = (width() - 18.0 * (n - 1)) / n;
            // Each column and its gap form one step; a point past the column's own width lies in
            // the gap and hits nothing. At a width of 336 with 6 months the step is 59: x 90 gives
            // index 1 with 31 left over, a hit, while x 110 gives index 1 with 51 left over, more
            // than 41, so no month.
            const int index = static_cast<int>(event->position().x() / (column + 18));
            if (index >= 0 && index < n && event->position().x() - index * (column + 18) <= column) at = index;
        }
        // Repaints only when the pointer changes column, not on every move.
        if (at != hovered_) {
            hovered_ = at;
            setToolTip(at ? q(LearnedMonthBars::help(months_[static_cast<std::size_t>(*at)])) : QString());
            update();
        }
    }
    void leaveEvent(QEvent*) override {
        hovered_.reset();
        update();
    }

private:
    std::vector<LearnedStats::Month> months_;
    std::vector<QString> labels_;
    std::vector<QWidget*> columns_;
    // Index into months_, empty when no bar is hovered. It is separate from the section's
    // highlight, so pointing at a month leaves the donut and the legend alone.
    std::optional<int> hovered_;
};

// A thin track with its left part filled. The share is a fraction from 0 to 1: 0.25 on a bar 200
// wide fills 50 pixels.
class MixBar final : public QWidget {
public:
    MixBar(double share, QWidget* parent) : QWidget(parent), share_(share) { setFixedHeight(6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(PaletteColors::primary(palette(), 0.08));
        painter.drawRoundedRect(rect(), 3, 3);
        if (share_ > 0) {
            painter.setBrush(PaletteColors::secondary(palette()));
            painter.drawRoundedRect(QRectF(0, 0, width() * share_, height()), 3, 3);
        }
    }

private:
    double share_;
};

// A pill with a word and how often it was used. It keeps no hover state: enter and leave ask for a
// repaint, and paintEvent checks underMouse().
class Chip final : public QWidget {
public:
    Chip(const LearnedStats::TopWord& word, QWidget* parent) : QWidget(parent) {
        const QString uses = q(text::InterfaceFormat::integer(word.uses));
        nameControl(this, "home.learned.chip." + q(word.word), text::qtxf("{0}: {1}", {q(word.word), uses}));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(9, 3, 9, 3);
        row->setSpacing(4);
        row->addWidget(new QLabel(q(word.word), this));
        row->addWidget(caption(uses, this));
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hovered = underMouse();
        painter.setBrush(PaletteColors::textBackground(palette()));
        QColor stroke = hovered ? PaletteColors::accent(palette()) : PaletteColors::primary(palette(), 0.10);
        if (hovered) stroke.setAlphaF(0.7f);
        painter.setPen(QPen(stroke, hovered ? 1.5 : 1));
        // The inset is half of the wider 1.5 pen, so the outline is not cut off at the widget's
        // edge when hovered. A radius of half the height makes the ends fully round.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

}  // namespace

// Gives the label used by both the legend and the donut's tooltip. The switch has no default, so
// compilers that warn about unhandled enumerators can point at a newly added kind; a value outside
// the enum yields an empty string.
QString LearnedPalette::name(LearnedWordKind kind) {
    switch (kind) {
        case LearnedWordKind::nameOrTerm: return text::qtx("Names and terms");
        case LearnedWordKind::english: return text::qtx("English");
        case LearnedWordKind::germanAndEnglish: return text::qtx("German and English");
        // Named in the interface language, like "German and English": only the language pickers
        // show each language in its own name.
        case LearnedWordKind::german: return text::qtx("German");
        case LearnedWordKind::chinese: return text::qtx("Chinese");
    }
    return {};
}

// Explains only the two kinds whose names don't speak for themselves. The others get an empty
// text, and with it no tooltip of their own.
QString LearnedPalette::help(LearnedWordKind kind) {
    switch (kind) {
        case LearnedWordKind::nameOrTerm:
            return text::qtx("People, companies, products — words neither spelling dictionary knows");
        case LearnedWordKind::germanAndEnglish:
            return text::qtx("Words both the German and the English spelling dictionary know");
        default: return {};
    }
}

// Each kind has one colour for light and one for dark backgrounds. The donut and the legend must
// both take it from here, or the swatches would no longer match the slices; the month bars borrow
// the one for names and terms.
QColor LearnedPalette::color(LearnedWordKind kind, bool dark) {
    switch (kind) {
        case LearnedWordKind::nameOrTerm: return dark ? QColor(0x39, 0x87, 0xE5) : QColor(0x2A, 0x78, 0xD6);
        case LearnedWordKind::english: return dark ? QColor(0xC9, 0x85, 0x00) : QColor(0xED, 0xA1, 0x00);
        case LearnedWordKind::germanAndEnglish: return dark ? QColor(0xD5, 0x51, 0x81) : QColor(0xE8, 0x7B, 0xA4);
        case LearnedWordKind::german: return dark ? QColor(0x19, 0x9E, 0x70) : QColor(0x1B, 0xAF, 0x7A);
        case LearnedWordKind::chinese: return dark ? QColor(0xD9, 0x59, 0x26) : QColor(0xEB, 0x68, 0x34);
    }
    return {};
}

// Gives Qt's layout interface to LearnedFlowLayout, which does the arithmetic. This class only
// measures the items, passes their sizes on and applies the result.
LearnedFlowLayoutView::LearnedFlowLayoutView(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// A custom QLayout has to delete its own items. This frees the layout items only; the widgets they
// stand for belong to their parent widget.
LearnedFlowLayoutView::~LearnedFlowLayoutView() {
    for (QLayoutItem* item : items_) delete item;
}

// Takes ownership of the item. addWidget ends up here with an item it has wrapped around the
// widget.
void LearnedFlowLayoutView::addItem(QLayoutItem* item) { items_.push_back(item); }

// Qt walks a layout by counting up until it gets null, so an index past the end must return null
// and not fail.
QLayoutItem* LearnedFlowLayoutView::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller. The item leaves items_, so the destructor won't delete it a
// second time.
QLayoutItem* LearnedFlowLayoutView::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    return item;
}

// Passes no width limit: this is the size the items would like when nothing forces them to wrap.
QSize LearnedFlowLayoutView::sizeHint() const {
    std::vector<LearnedFlowLayout::Size> sizes;
    for (QLayoutItem* item : items_)
        sizes.push_back({double(item->sizeHint().width()), double(item->sizeHint().height())});
    const auto size = LearnedFlowLayout::sizeThatFits(std::nullopt, sizes, gap_);
    return QSize(static_cast<int>(size.width), static_cast<int>(size.height));
}

// Asks for no minimum width, so the chips don't stop the page from narrowing. The minimum height
// is what the items need when wrapped at a width of 200.
QSize LearnedFlowLayoutView::minimumSize() const { return QSize(0, heightForWidth(200)); }

// Must measure with the same sizes and gap as setGeometry, or the height reserved here would not
// fit the rows placed there.
int LearnedFlowLayoutView::heightForWidth(int width) const {
    std::vector<LearnedFlowLayout::Size> sizes;
    for (QLayoutItem* item : items_)
        sizes.push_back({double(item->sizeHint().width()), double(item->sizeHint().height())});
    return static_cast<int>(LearnedFlowLayout::sizeThatFits(width, sizes, gap_).height);
}

void LearnedFlowLayoutView::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    std::vector<LearnedFlowLayout::Size> sizes;
    for (QLayoutItem* item : items_)
        sizes.push_back({double(item->sizeHint().width()), double(item->sizeHint().height())});
    // QRect::right() is the last pixel inside, x + width - 1, so 1 is added to get the true edge:
    // x 0 and width 300 give 299, then 300. The loop below expects one position per item, in the
    // same order.
    const auto placed = LearnedFlowLayout::place(rect.x(), rect.y(), rect.right() + 1, sizes, gap_);
    for (std::size_t i = 0; i < items_.size(); ++i)
        items_[i]->setGeometry(
            QRect(QPoint(static_cast<int>(placed[i].x), static_cast<int>(placed[i].y)), items_[i]->sizeHint()));
}

// Builds the cards from top to bottom. Widgets start out as children of the section and move into
// their card when card() takes the layout. The mix and top word cards are left out when there is
// nothing to show in them.
HomeLearnedSection::HomeLearnedSection(const LearnedStats& stats, std::function<void()> openDictionary, QWidget* parent)
    : QWidget(parent), stats_(stats) {
    setObjectName("home.learned.section");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* totals = new QHBoxLayout;
    totals->setSpacing(8);
    totals->addWidget(homeFigure("home.learned.words", stats.wordCount, text::qtx("Words in your dictionary"), this),
                      1);
    totals->addWidget(
        homeFigure("home.learned.rules", stats.ruleCount, text::qtx("Replacement rules (misheard → corrected)"), this),
        1);
    totals->addWidget(
        homeFigure("home.learned.pinned", stats.pinnedCount, text::qtx("Words the engine is always reminded of"), this),
        1);
    column->addWidget(card(this, totals));

    auto* pair = new QHBoxLayout;
    pair->setSpacing(16);
    auto* kinds = new QVBoxLayout;
    kinds->setSpacing(10);
    kinds->addWidget(cardTitle(text::qtx("What's in your dictionary"), this));
    auto* donutRow = new QHBoxLayout;
    donutRow->setSpacing(16);
    donutRow->addWidget(new LearnedDonutView(stats, this));
    auto* legend = new QVBoxLayout;
    legend->setSpacing(5);
    // The rows come from the same composition as the slices, so each share in it has its legend
    // entry.
    for (const auto& share : stats.composition) {
        auto* row = new LegendRow(share.kind, share.count, this);
        legend->addWidget(row);
    }
    donutRow->addLayout(legend, 1);
    kinds->addLayout(donutRow);
    auto* kindsCard = card(this, kinds);
    // Top alignment lets both cards keep their own height instead of stretching the shorter one to
    // match the other.
    pair->addWidget(kindsCard, 1, Qt::AlignTop);
    auto* monthsColumn = new QVBoxLayout;
    monthsColumn->setSpacing(10);
    monthsColumn->addWidget(cardTitle(text::qtx("New words each month"), this));
    monthsColumn->addWidget(new MonthBarsView(stats.months, this));
    pair->addWidget(card(this, monthsColumn), 1, Qt::AlignTop);
    column->addLayout(pair);

    // Shown only once some dictation contained Chinese; dictations in other languages alone don't
    // bring it up. With 3 mixed, 1 Chinese only and 8 others the total is 12, and the bar is
    // filled to 3 / 12 = 0.25.
    if (stats.mixedCount + stats.chineseOnlyCount > 0) {
        const std::int64_t total = stats.mixedCount + stats.chineseOnlyCount + stats.latinOnlyCount;
        auto* mix = new QVBoxLayout;
        mix->setSpacing(7);
        auto* head = new QHBoxLayout;
        head->addWidget(new QLabel(text::qtx("Dictations mixing Chinese with words in other languages"), this));
        head->addStretch(1);
        auto* share = new QLabel(q(HomeFormat::percent(stats.mixedCount, total)), this);
        nameControl(share, "home.learned.mixShare",
                    text::qtxf("{0}: {1}", {text::qtx("Mixed dictations"), share->text()}));
        share->setFont(shellFont(this, 10, QFont::DemiBold));
        head->addWidget(share);
        mix->addLayout(head);
        mix->addWidget(new MixBar(total < 1 ? 0.0 : double(stats.mixedCount) / double(total), this));
        // The total decides between singular and plural. The values must stay in the order of the
        // placeholders: total, mixed, Chinese only, other languages only.
        const std::string counts = text::fill(
            text::txn(
                "{0} dictation: Chinese with other-language words {1} · Chinese only {2} · other languages only {3}",
                "{0} dictations: Chinese with other-language words {1} · Chinese only {2} · other languages only {3}",
                total),
            {text::InterfaceFormat::integer(total), text::InterfaceFormat::integer(stats.mixedCount),
             text::InterfaceFormat::integer(stats.chineseOnlyCount),
             text::InterfaceFormat::integer(stats.latinOnlyCount)});
        mix->addWidget(caption(q(counts), this));
        column->addWidget(card(this, mix));
    }

    if (!stats.topWords.empty()) {
        auto* top = new QVBoxLayout;
        top->setSpacing(10);
        auto* head = new QHBoxLayout;
        head->addWidget(cardTitle(text::qtx("Your most-used words"), this));
        head->addStretch(1);
        auto* show = new QPushButton(text::qtx("Show in Dictionary →"), this);
        nameControl(show, "home.learned.showInDictionary", text::qtx("Show in Dictionary"));
        show->setFlat(true);
        windowkit::showFocusWhenFlat(*show);
        show->setCursor(Qt::PointingHandCursor);
        // The callback is captured by copy because the constructor's argument is gone by the time
        // of a click. It may be empty, hence the check. With the section as context, Qt drops the
        // connection when the section is destroyed.
        connect(show, &QPushButton::clicked, this, [openDictionary] {
            if (openDictionary) openDictionary();
        });
        head->addWidget(show);
        top->addLayout(head);
        auto* chips = new QWidget(this);
        // The layout is installed on chips itself, so the chips need that widget as parent and not
        // the section.
        auto* flow = new LearnedFlowLayoutView(chips, 6);
        for (const auto& word : stats.topWords) flow->addWidget(new Chip(word, chips));
        top->addWidget(chips);
        column->addWidget(card(this, top));
    }

    auto* footer = caption(
        text::qtx("Every correction you make adds to your dictionary. It stays on this computer, for you alone."),
        this);
    // Lines the text up with the contents of the cards above, which have the same inner margin of
    // 16.
    footer->setContentsMargins(16, 0, 0, 0);
    // Without wrapping, this long sentence would set the minimum width of the whole section.
    footer->setWordWrap(true);
    column->addWidget(footer);
}

// The single place where the shared highlight changes. The early return matters because mouse
// events may report the same kind again and again. The search goes through all descendants, since
// the donut and the legend rows sit inside cards and are not direct children.
void HomeLearnedSection::setHovered(std::optional<LearnedWordKind> kind) {
    if (hovered_ == kind) return;
    hovered_ = kind;
    for (QWidget* child : findChildren<QWidget*>()) child->update();
}

}  // namespace orvel::mainwindow
