/*
 * Builds the shared pieces of the settings tabs: a scrolling page, titled sections, labelled rows,
 * captions and help buttons. A tab creates a page, fills sections with rows and adds the sections
 * to the page. The labelled row functions end in the overload that takes two widgets, which hands
 * the pair to the row layout and then passes the row through addRow, where check boxes become
 * switches. That pass sees just the check boxes already inside the row, so a row must be complete
 * when it is added. The row layout decides between one line and two with a single test, used for
 * measuring and placing alike.
 */
#include "app/settings/qt/settings_blocks.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>

#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/info_popover_view.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/shell_style.h"

namespace orvel::settings {

using windowkit::PaletteColors;
using windowkit::shellFont;

namespace {

// A check box's indicator as a switch: a rounded track, accent-filled when on, with a white knob.
class SwitchStyle final : public QProxyStyle {
public:
    // These are the full indicator rectangle, including a one pixel margin: the track inside it is
    // 28 by 16.
    static constexpr int kWidth = 30, kHeight = 18;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        // The check box reserves room for its indicator from these two metrics, so they must match
        // what drawPrimitive fills.
        if (metric == PM_IndicatorWidth) return kWidth;
        if (metric == PM_IndicatorHeight) return kHeight;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The style replaces one primitive; everything else, such as the text beside the box, is
        // drawn by the base style.
        if (element != PE_IndicatorCheckBox) return QProxyStyle::drawPrimitive(element, option, painter, widget);
        const bool on = option->state & State_On;
        const bool enabled = option->state & State_Enabled;
        // The inset leaves room for the focus ring below: its one pixel pen runs half a pixel
        // outside the track and so ends exactly at the edge of the option's rectangle.
        const QRectF track = QRectF(option->rect).adjusted(1, 1, -1, -1);
        // The painter is shared with the rest of the widget's drawing, so pen, brush and render
        // hint are put back at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        QColor ground = on ? PaletteColors::accent(option->palette) : PaletteColors::primary(option->palette, 0.18);
        // Halving the alpha keeps the hue, so a disabled switch still shows whether it is on.
        if (!enabled) ground.setAlphaF(ground.alphaF() * 0.5f);
        painter->setBrush(ground);
        painter->drawRoundedRect(track, track.height() / 2, track.height() / 2);
        // The knob keeps two pixels of track around it. In a 30 by 18 rectangle starting at 0, the
        // track runs from 1 to 29 and is 16 high, so the knob is 12 wide and sits at 3 when off
        // and at 29 - 2 - 12 = 15 when on.
        const qreal knob = track.height() - 4;
        const qreal x = on ? track.right() - 2 - knob : track.left() + 2;
        painter->setBrush(Qt::white);
        painter->drawEllipse(QRectF(x, track.top() + 2, knob, knob));
        if (option->state & State_HasFocus) {
            painter->setPen(QPen(PaletteColors::accent(option->palette), 1));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), track.height() / 2, track.height() / 2);
        }
        painter->restore();
    }
};

// One style object serves all the switches. QWidget::setStyle takes no ownership, so the
// application object owns it; the QPointer turns null when the application deletes it, and a later
// call then makes a new one instead of returning a dangling pointer.
QStyle* switchStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new SwitchStyle;
        style->setParent(qApp);
    }
    return style;
}

// A word-wrapped title that asks for the width of its text on one line: Qt's guess for a wrapping
// label is far narrower, and the heading's stretch would take the rest of the row while the title
// breaks onto three lines. It still wraps where the row is narrower than the text.
class HeadingTitle final : public QLabel {
public:
    using QLabel::QLabel;
    // The margin() counts twice because QLabel applies it on each side, and one spare pixel is
    // added: a text 120 wide without margins asks for 121. The height is then measured at that
    // same width, so it belongs to the unbroken title.
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin() + 1;
        return {width, heightForWidth(width)};
    }
};

// A check box that sets this property to true keeps its own style. It must be set before the box's
// row is added, because styleControls reads it at that moment; a missing property reads as false.
constexpr const char* kOwnStyleProperty = "orvelOwnStyle";
// Upper limit, in pixels, for the minimum width the row layout gives a picker.
constexpr int kNarrowestPicker = 160;

}  // namespace

void styleAsSwitch(QCheckBox* box) { box->setStyle(switchStyle()); }

QLabel* settingsCaption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(shellFont(label, 9.5));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, PaletteColors::secondary(pal));
    label->setPalette(pal);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // The name is a copy of the text at this moment. Code that changes the caption later must set
    // the name again, as the general tab does for its status line.
    label->setAccessibleName(text);
    return label;
}

SettingsPage::SettingsPage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width. With the horizontal bar switched off this is what
    // makes long rows wrap or stack instead of running out of reach.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes from control to control, each scrolled into view; the page itself was a stop that
    // named nothing.
    setFocusPolicy(Qt::NoFocus);
    // The sheet's background shows through.
    viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    content_ = new QVBoxLayout(body);
    content_->setContentsMargins(SettingsBlockMetrics::pageHorizontalPadding, SettingsBlockMetrics::pageVerticalPadding,
                                 SettingsBlockMetrics::pageHorizontalPadding,
                                 SettingsBlockMetrics::pageVerticalPadding);
    content_->setSpacing(SettingsBlockMetrics::pageSectionSpacing);
    content_->addStretch(1);  // a short page stays at the top
    // The layout has to be on the body before this call, or Qt may not show the contents. The
    // scroll area owns the body from here on.
    setWidget(body);
}

// Inserts before the closing stretch, which must stay the last item: the first section goes to
// index 0 of 1 item, the third to index 2 of 3. Anything appended after the stretch through
// contentLayout() would break this.
void SettingsPage::addSection(QWidget* section) { content_->insertWidget(content_->count() - 1, section); }

SettingsSection::SettingsSection(const QString& icon, const QString& title, std::optional<QString> note,
                                 std::optional<SettingsHelp> info, windowkit::InfoPopoverGroup* infoGroup,
                                 QWidget* parent)
    : QWidget(parent), title_(title) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(SettingsBlockMetrics::sectionSpacing);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(SettingsBlockMetrics::headingSpacing);
    auto* mark = new QLabel(this);
    mark->setObjectName("settings.section.icon");
    mark->setFixedWidth(SettingsBlockMetrics::iconColumnWidth);
    mark->setAlignment(Qt::AlignCenter);
    // The icon is 14 in size, centred in the 16 wide column, and rendered for the device pixel
    // ratio so that it stays sharp on scaled screens.
    mark->setPixmap(windowkit::shellIconPixmap(icon, PaletteColors::secondary(palette()),
                                               static_cast<int>(SettingsBlockMetrics::iconPointSize + 2),
                                               devicePixelRatioF()));
    heading->addWidget(mark);
    auto* headingTitle = new HeadingTitle(title, this);
    headingTitle->setObjectName("settings.section.title");
    headingTitle->setAccessibleName(title);
    headingTitle->setFont(shellFont(this, SettingsBlockMetrics::titlePointSize - 2.5, QFont::DemiBold));
    // A long title in a long language wraps rather than widen the tab beyond the card.
    headingTitle->setWordWrap(true);
    // The help button sits closer to the title than the icon does.
    auto* titled = new QHBoxLayout;
    // 7 - 5 leaves a gap of 2 between title and button.
    titled->setSpacing(SettingsBlockMetrics::headingSpacing - SettingsBlockMetrics::infoButtonPull);
    titled->addWidget(headingTitle);
    // Without both values infoButton_ stays null, and infoButton() returns that null to its
    // callers.
    if (info && infoGroup) {
        infoButton_ = makeSettingsInfoButton(title, *info, *infoGroup, this);
        titled->addWidget(infoButton_);
    }
    heading->addLayout(titled);
    // Takes the width left over, which keeps the help button next to the title instead of at the
    // far edge.
    heading->addStretch(1);
    column->addLayout(heading);

    // The line is an empty widget one pixel high, filled with its own Window colour; without the
    // automatic fill nothing would be drawn.
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, PaletteColors::primary(pal, SettingsBlockMetrics::dividerOpacity));
    divider->setPalette(pal);
    column->addWidget(divider);

    // Rows get a layout of their own so that those added after construction still land above the
    // note, which is placed in the outer column right here.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(SettingsBlockMetrics::rowSpacing);
    column->addLayout(rows_);

    if (note) {
        note_ = settingsCaption(*note, this);
        note_->setObjectName("settings.section.note");
        column->addWidget(note_);
    }
}

void SettingsSection::styleControls(QWidget* row) {
    auto style = [](QCheckBox* box) {
        if (!box->property(kOwnStyleProperty).toBool()) styleAsSwitch(box);
    };
    // findChildren leaves out the object it is called on, so a row that is itself a check box
    // needs this separate test.
    if (auto* box = qobject_cast<QCheckBox*>(row)) style(box);
    for (QCheckBox* box : row->findChildren<QCheckBox*>()) style(box);
}

void SettingsSection::addRow(QWidget* row) {
    row->setParent(this);
    styleControls(row);
    rows_->addWidget(row);
}

// Takes a layout that has no owner yet. Setting it on the holder makes the holder the parent of
// the layout's widgets, which is how styleControls can then find check boxes in it. The zeroed
// margins line the row up with the others.
void SettingsSection::addRow(QLayout* row) {
    auto* holder = new QWidget(this);
    holder->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    addRow(holder);
}

QWidget* SettingsSection::addLabelledRow(const QString& label, QWidget* control) {
    auto* text = new QLabel(label);
    return addLabelledRow(text, control, label);
}

QWidget* SettingsSection::addLabelledRowInSection(const QString& label, QWidget* control) {
    auto* text = new QLabel(label);
    // A control's label, then the title of the section it stands in.
    const QString heard = text::qtxf("{0} — {1}", {label, title_});
    text->setAccessibleName(heard);  // a picker is read by its label's name
    return addLabelledRow(text, control, heard);
}

// The other labelled variants end here. The returned row lets a caller hide label and control
// together, as the general tab does with its import confirmation.
QWidget* SettingsSection::addLabelledRow(QWidget* label, QWidget* control, const QString& accessibleName) {
    auto* row = new QWidget(this);
    new SettingsRowLayout(label, control, row);
    // A name the control already has wins, so a button keeps the name of its own title.
    if (control->accessibleName().isEmpty() && !accessibleName.isEmpty()) control->setAccessibleName(accessibleName);
    addRow(row);
    return row;
}

namespace {

// The row's label becomes its control's label for assistive technology (Qt's Label relation, read
// before the value): Qt ignores an accessible name set on a picker on Linux. A row holding a picker
// beside other controls labels the picker. Qt finds a label only among the control's siblings: a
// label drawn elsewhere (beside its help button, or beside a picker held with its own buttons) gets
// a hidden twin beside the control that carries the relation.
void labelFor(QWidget* label, QWidget* control) {
    // The label may be a holder such as SettingsInfoLabel; then the first QLabel inside it
    // supplies the text. With no QLabel at all, no relation is made.
    auto* text = qobject_cast<QLabel*>(label);
    if (!text && label) text = label->findChild<QLabel*>();
    if (!text || !control) return;
    QWidget* field = control;
    if (!qobject_cast<QComboBox*>(field) && !qobject_cast<QAbstractSpinBox*>(field) &&
        !qobject_cast<QLineEdit*>(field)) {
        // Line edits are searched last because a spin box or an editable combo box contains one of
        // its own, which would be found in place of the real field. When none of the three is
        // present, the control itself is labelled, such as a group of buttons.
        if (auto* picker = control->findChild<QComboBox*>())
            field = picker;
        else if (auto* number = control->findChild<QAbstractSpinBox*>())
            field = number;
        else if (auto* line = control->findChild<QLineEdit*>())
            field = line;
    }
    if (text->parentWidget() == field->parentWidget() || !field->parentWidget()) {
        text->setBuddy(field);
        return;
    }
    // The twin copies text and name once and does not follow later changes to the visible label.
    // It belongs to the field's parent, and the explicit hide keeps it hidden when that parent is
    // shown.
    auto* twin = new QLabel(text->text(), field->parentWidget());
    if (!text->accessibleName().isEmpty()) twin->setAccessibleName(text->accessibleName());
    twin->setObjectName("settings.row.label");
    twin->hide();
    twin->setBuddy(field);
}

}  // namespace

// The label must be added first, since label() and control() read items 0 and 1. labelFor runs
// after both are added because it compares their parents, which addWidget has by then set to the
// row.
SettingsRowLayout::SettingsRowLayout(QWidget* label, QWidget* control, QWidget* parent) : QLayout(parent) {
    setContentsMargins(0, 0, 0, 0);
    addWidget(label);
    addWidget(control);
    labelFor(label, control);
    // Only a card narrower than the longest choice narrows a picker (its shown choice cut) rather
    // than widen the tab beyond the card; the open list still shows every choice whole.
    if (auto* picker = qobject_cast<QComboBox*>(control))
        picker->setMinimumWidth(std::min(picker->sizeHint().width(), kNarrowestPicker));
}

// Deletes the layout items, not their widgets, which belong to the row. takeAt returns null once
// the list is empty and so ends the loop.
SettingsRowLayout::~SettingsRowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// Items beyond the second are kept and deleted, but never measured or placed.
void SettingsRowLayout::addItem(QLayoutItem* item) { items_.append(item); }

int SettingsRowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* SettingsRowLayout::itemAt(int index) const {
    // Qt walks a layout by raising the index until it gets null, so an index out of range is an
    // ordinary call.
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* SettingsRowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

namespace {

// An item whose widget was hidden on purpose counts as empty, so it takes neither room nor gap.
bool shown(const QLayoutItem* item) { return item && !item->isEmpty(); }

int heightAt(const QLayoutItem* item, int width) {
    if (!shown(item)) return 0;
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

// An exact fit stays on one line: a label of 150 and a control of 160 need 150 + 12 + 160 = 322,
// so they stand side by side at 322 and stack at 321. With one of the two hidden there is nothing
// to stack.
bool SettingsRowLayout::stacksAt(int width) const {
    if (!shown(label()) || !shown(control())) return false;
    return label()->sizeHint().width() + kSideBySideGap + control()->sizeHint().width() > width;
}

// Stacked, the heights add up: a label of 20 and a control of 28 give 20 + 4 + 28 = 52. Side by
// side the taller one counts. The width is taken as the content width, which relies on the margins
// the constructor sets to zero.
int SettingsRowLayout::heightForWidth(int width) const {
    if (stacksAt(width)) {
        return heightAt(label(), width) + kStackedGap +
               heightAt(control(), std::min(width, control()->sizeHint().width()));
    }
    const int controlWidth = shown(control()) ? std::min(width, control()->sizeHint().width()) : 0;
    return std::max(heightAt(label(), std::max(0, width - controlWidth)), heightAt(control(), controlWidth));
}

// The preferred size is that of the single line; stacking is a result of being given less width,
// not something the row asks for.
QSize SettingsRowLayout::sizeHint() const {
    const QSize a = shown(label()) ? label()->sizeHint() : QSize();
    const QSize b = shown(control()) ? control()->sizeHint() : QSize();
    const int gap = shown(label()) && shown(control()) ? kSideBySideGap : 0;
    return {a.width() + gap + b.width(), std::max(a.height(), b.height())};
}

QSize SettingsRowLayout::minimumSize() const {
    // Stacked, the row is as narrow as the wider of its two.
    const int width = std::max(shown(label()) ? label()->minimumSize().width() : 0,
                               shown(control()) ? control()->minimumSize().width() : 0);
    // The height is measured at this narrowest width, where the two are usually stacked, so the
    // minimum leaves room for both lines.
    return {width, heightForWidth(width)};
}

void SettingsRowLayout::setGeometry(const QRect& rect) {
    // Must come first: the base class stores the rectangle that contentsRect() reads next.
    QLayout::setGeometry(rect);
    const QRect area = contentsRect();
    const Qt::LayoutDirection direction = parentWidget() ? parentWidget()->layoutDirection() : Qt::LeftToRight;
    // Positions are worked out for left to right and mirrored here. In an area 300 wide, a control
    // 100 wide placed at 200 moves to 0 when the direction is right to left.
    const auto place = [&](QLayoutItem* item, const QRect& where) {
        if (shown(item)) item->setGeometry(QStyle::visualRect(direction, area, where));
    };
    const int controlWidth = shown(control()) ? std::min(area.width(), control()->sizeHint().width()) : 0;
    if (stacksAt(area.width())) {
        const int labelHeight = heightAt(label(), area.width());
        place(label(),
              QRect(area.left(), area.top(), std::min(area.width(), label()->sizeHint().width()), labelHeight));
        place(control(), QRect(area.left(), area.top() + labelHeight + kStackedGap, controlWidth,
                               heightAt(control(), controlWidth)));
        return;
    }
    // The clamp keeps the width from going negative when the control fills the area; the gap is
    // dropped when there is no control.
    const int labelWidth = std::max(0, area.width() - controlWidth - (controlWidth ? kSideBySideGap : 0));
    place(label(), QRect(area.left(), area.top(),
                         std::min(labelWidth, shown(label()) ? label()->sizeHint().width() : 0), area.height()));
    // QRect::right() is the last pixel inside, hence the + 1: an area 300 wide from 0 has right()
    // 299, and a control of 100 starts at 200.
    place(control(), QRect(area.right() + 1 - controlWidth, area.top(), controlWidth, area.height()));
}

// The key identifies the popover, while the title heads it and gives the button its spoken name,
// such as "About Setup Guide".
windowkit::InfoPopoverButton* makeSettingsInfoButton(const QString& title, const SettingsHelp& info,
                                                     windowkit::InfoPopoverGroup& group, QWidget* parent) {
    return new windowkit::InfoPopoverButton(group, info.key, title, info.text, text::qtxf("About {0}", {title}),
                                            parent);
}

SettingsInfoLabel::SettingsInfoLabel(const QString& title, const SettingsHelp& info, windowkit::InfoPopoverGroup& group,
                                     QWidget* parent)
    : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(SettingsBlockMetrics::infoLabelSpacing);
    // Created before the button because labelFor uses the first QLabel it finds in this widget.
    auto* label = new QLabel(title, this);
    label->setAccessibleName(title);
    line->addWidget(label);
    line->addWidget(makeSettingsInfoButton(title, info, group, this));
}

}  // namespace orvel::settings
