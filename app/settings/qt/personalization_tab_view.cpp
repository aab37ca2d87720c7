/*
 * Builds the settings page for interface language, spoken languages, Chinese script and learning
 * notices over one shared model. A control passes the user's choice to the model, whose change
 * callback runs `refresh`, which reads the state back into the widgets. Spoken-language rows stand
 * for positions: `refreshRows` writes the languages into them, then repairs geometry, Tab order
 * and focus, and starts slides during a drag. `LanguageListFrame` has no layout and calls back to
 * `placeRows`, which stacks the rows and reports their total size to it. A drag runs inside one
 * `QDrag::exec` call, between `dragBegan` and `dragEnded`.
 */
#include "app/settings/qt/personalization_tab_view.h"

#include <algorithm>
#include <optional>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/settings/qt/settings_blocks.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/flat_button_focus.h"
#include "app/windowkit/qt/shell_icon_button.h"
#include "app/windowkit/qt/shell_icons.h"
#include "app/windowkit/qt/roomy_push_button.h"
#include "app/windowkit/qt/shell_style.h"
#include "app/windowkit/qt/checkable_binding.h"
#include "app/windowkit/qt/tab_chain.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::settings {

using namespace preferences;

using windowkit::nameControl;
using windowkit::PaletteColors;
using windowkit::shellFont;
using windowkit::ShellIconButton;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The pixmap is drawn for the parent's pixel ratio, or 1.0 without a parent. The label is 16 wide
// whatever the icon size, so the text beside icons of 12 or 14 points starts at the same place.
QLabel* iconLabel(const QString& icon, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(windowkit::shellIconPixmap(icon, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedWidth(16);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The accent colour is copied into the button's own palette here, so it is the colour in force
// when the button is made.
QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    windowkit::showFocusWhenFlat(*button);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(shellFont(button, 10.5));
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, PaletteColors::accent(pal));
    button->setPalette(pal);
    button->setStyleSheet("QPushButton { border: none; padding: 0 2px; }");
    return button;
}

// The desktop's usual ease-in-out (cubic Bézier 0.42, 0, 0.58, 1).
QEasingCurve easeInOut() {
    // The segment names its two control points and its end. The start at (0, 0) is implied, and
    // the end has to be (1, 1) for the curve to cover the whole animation.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

}  // namespace

// The list's ground: the text-background colour in a rounded rectangle with a faint outline. The
// rows are placed by the view (`place`), not by a layout, so a row can slide over its neighbours
// while a live reorder moves it.
class LanguageListFrame final : public QWidget {
public:
    // The Fixed vertical policy makes the outer layout give the list exactly the height of its
    // size hint, which is the sum of the row heights; spare height goes elsewhere.
    explicit LanguageListFrame(std::function<void()> place) : place_(std::move(place)) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The early return ends a loop: `updateGeometry` can lead to a resize, the resize calls
    // `place_`, and that comes back here. The second pass brings the same numbers and stops.
    void setContent(QSize hint, int minimumWidth) {
        if (hint == hint_ && minimumWidth == minimumWidth_) return;
        hint_ = hint;
        minimumWidth_ = minimumWidth;
        updateGeometry();
    }
    QSize sizeHint() const override { return hint_; }
    // The minimum height equals the hinted height, so a tight window cannot squeeze the list and
    // cut off its last row.
    QSize minimumSizeHint() const override { return {minimumWidth_, hint_.height()}; }

protected:
    // With no layout on this widget, Qt posts LayoutRequest to it when a visible child calls
    // `updateGeometry`. A layout would have handled that, so the rows are restacked by hand.
    bool event(QEvent* event) override {
        // A row's size hint changed (a longer name, a hint shown).
        if (event->type() == QEvent::LayoutRequest) place_();
        return QWidget::event(event);
    }
    // Rows span the full width of the list, so a new width has to be handed on to each of them.
    void resizeEvent(QResizeEvent*) override { place_(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(PaletteColors::primary(palette(), 0.1), 1));
        painter.setBrush(PaletteColors::textBackground(palette()));
        // The inset of half a unit puts the middle of the one-unit pen inside the widget, so the
        // outline is neither clipped at the edges nor spread over two pixel lines.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

private:
    std::function<void()> place_;
    QSize hint_;
    int minimumWidth_ = 0;
};

namespace {

// The suggestion line's ground: the accent colour at 9 % in a rounded rectangle.
class SuggestionGround final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        QColor ground = PaletteColors::accent(palette());
        ground.setAlphaF(0.09f);
        painter.setBrush(ground);
        painter.drawRoundedRect(rect(), 8, 8);
    }
};

// The position number in a 20-point circle: accent for the first row.
class PositionBadge final : public QWidget {
public:
    explicit PositionBadge(QWidget* parent) : QWidget(parent) { setFixedSize(20, 20); }
    // Takes the number as people count, from 1; the accent colour depends on the value being
    // exactly 1.
    void set(int position) {
        position_ = position;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const bool first = position_ == 1;
        painter.setBrush(first ? PaletteColors::accent(palette()) : PaletteColors::primary(palette(), 0.08));
        painter.drawEllipse(rect());
        QFont font = shellFont(this, 9, QFont::DemiBold);
        font.setStyleHint(QFont::Monospace);
        painter.setFont(font);
        painter.setPen(first ? QColor(Qt::white) : PaletteColors::primary(palette()));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(position_));
    }

private:
    int position_ = 1;
};

}  // namespace

// One row of the spoken-language list, identified by its position.
class LanguageRow final : public QWidget {
public:
    // The row holds the model weakly and locks it in each handler, so it does not keep the model
    // alive and its input does nothing once the model is gone. The texts stay empty until
    // `display` is called.
    LanguageRow(std::weak_ptr<PersonalizationTab> model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
        // Each row is both the source of a drag and a target for one, so rows receive the enter
        // and drop events of their neighbours' drags.
        setAcceptDrops(true);
        setCursor(Qt::OpenHandCursor);
        // A Tab stop of its own: Alt+Up and Alt+Down move the language, as a drag does.
        setFocusPolicy(Qt::StrongFocus);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(10, 7, 10, 7);
        line->setSpacing(8);
        line->addWidget(iconLabel("line.3.horizontal", PaletteColors::secondary(palette()), 14, this));
        badge_ = new PositionBadge(this);
        line->addWidget(badge_);
        name_ = new QLabel(this);
        line->addWidget(name_);
        hint_ = settingsCaption(text::qtx("Same as the interface language"), this);
        hint_->setWordWrap(false);
        line->addWidget(hint_);
        line->addStretch(1);
        role_ = settingsCaption("", this);
        role_->setWordWrap(false);
        line->addWidget(role_);
        remove_ = new ShellIconButton("xmark", ShellIconButton::Ground::circle(20), std::nullopt, this);
        line->addWidget(remove_);
        // `language_` is read at the click, not when the connection is made, so the button removes
        // the language the row shows now, even after a reorder has put another one there.
        connect(remove_, &QAbstractButton::clicked, this, [this] {
            if (auto model = model_.lock()) model->remove(language_);
        });
    }

    SpokenLanguage language() const { return language_; }
    std::size_t position() const { return position_; }
    QWidget* removeButton() const { return remove_; }

    // Rewrites everything in the row that depends on its language, position or the model, since
    // any refresh may put a different language here. It does not move the row: changed texts alter
    // the size hint, and the view places the rows afterwards. The fade is only recorded here;
    // `refreshRows` applies it.
    void display(std::size_t position, SpokenLanguage language, const PersonalizationTab& model) {
        position_ = position;
        language_ = language;
        const QString name = qs(SpokenLanguages::nativeName(language));
        const QString role = qs(PersonalizationTab::role(position));
        // Positions count from 0 in the code and from 1 on screen, so position 0 shows as 1 and
        // gets the accent circle.
        badge_->set(static_cast<int>(position) + 1);
        name_->setText(name);
        role_->setText(role);
        role_->setAccessibleName(role);
        hint_->setVisible(model.showsSameAsInterface(position));
        const QString remove = text::qtxf("Remove {0}", {name});
        // The button's object name carries the language code and so moves with the language, while
        // the row's object name further down carries the position and stays put.
        nameControl(remove_, "settings.personalization.remove." + qs(SpokenLanguages::code(language)), remove);
        remove_->setToolTip(remove);
        remove_->setEnabled(model.canRemove());
        // Transparent while it is the only language, so the row keeps its layout.
        auto* effect = remove_->graphicsEffect();
        // The presence of an effect serves as the record of the current state, so repeated
        // refreshes do not stack up new ones. Going from two languages to one adds the effect;
        // going back to two clears it, and Qt deletes it.
        if (model.spoken().size() < 2 && !effect) {
            auto* hidden = new QGraphicsOpacityEffect(remove_);
            hidden->setOpacity(0);
            remove_->setGraphicsEffect(hidden);
        } else if (model.spoken().size() >= 2 && effect) {
            remove_->setGraphicsEffect(nullptr);
        }
        setObjectName("settings.personalization.row." + QString::number(position));
        setAccessibleName(QString("%1 %2, %3").arg(position + 1).arg(name, role));
        setAccessibleDescription(text::qtx("Alt+Up and Alt+Down move this language"));
        // `dragging()` is empty when no drag is on, and an empty optional equals no language, so
        // then no row is faded.
        faded_ = model.dragging() == language;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // Each row but the first draws the separator along its own top edge, 10 in from either
        // side. Rows can thus be added or dropped at the end without a separate line widget.
        if (position_ != 0) painter.fillRect(QRect(10, 0, width() - 20, 1), PaletteColors::primary(palette(), 0.08));
        if (hasFocus()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 6, 6);
        }
    }
    void focusInEvent(QFocusEvent* event) override {
        QWidget::focusInEvent(event);
        // The focus ring is painted by this class, so gaining or losing focus has to ask for a
        // repaint.
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QWidget::focusOutEvent(event);
        update();
    }
    void keyPressEvent(QKeyEvent* event) override {
        const bool up = event->key() == Qt::Key_Up, down = event->key() == Qt::Key_Down;
        auto model = model_.lock();
        // Arrow keys can arrive with the keypad modifier set, on macOS for one, so that bit is
        // masked out before the comparison. Alt must then be the sole modifier: Alt+Shift+Up or a
        // plain Up goes to the base class.
        if (!model || !(up || down) || (event->modifiers() & ~Qt::KeypadModifier) != Qt::AltModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        const std::size_t from = position_;
        // At either end the key does nothing, but the event stays accepted, so it does not travel
        // on to a parent widget that might scroll.
        if ((up && from == 0) || (down && from + 1 >= model->spoken().size())) return;
        // With three languages, Alt+Down on position 1 gives 2. The row at position 2 then shows
        // the moved language and takes the focus.
        const std::size_t to = up ? from - 1 : from + 1;
        up ? model->moveUp(from) : model->moveDown(from);
        // The rows stay where they stand and show the new order: the focus follows the language.
        for (auto* row : parentWidget()->findChildren<LanguageRow*>(Qt::FindDirectChildrenOnly))
            if (row->position() == to) row->setFocus(Qt::OtherFocusReason);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) pressedAt_ = event->position().toPoint();
        QWidget::mousePressEvent(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A drag needs the left button held, a press that began on this row, and enough travel.
        // The distance is the horizontal and vertical parts added: with a start distance of 10,
        // moving 6 across and 4 down is enough.
        if (!(event->buttons() & Qt::LeftButton) || !pressedAt_ ||
            (event->position().toPoint() - *pressedAt_).manhattanLength() < QApplication::startDragDistance())
            return;
        // Cleared before the drag starts, so one press starts at most one drag, even if the
        // release that ends it is not delivered to this row.
        pressedAt_.reset();
        // This strong reference spans the nested event loop in `exec`, so the model is still there
        // for the closing `dragEnded` call.
        auto model = model_.lock();
        if (!model) return;
        model->dragBegan(language_);
        // The drag is a child of this row, and `exec` runs inside this row's handler. Deleting the
        // row during a drag would pull both away, so `refreshRows` must reuse rows while the count
        // is unchanged.
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setText(qs(SpokenLanguages::code(language_)));
        drag->setMimeData(data);
        drag->setPixmap(grab());
        // Blocks until the drag finishes. Enter and drop events of the rows arrive during this
        // call, and so do the refreshes they cause; afterwards `language_` may be a different
        // language from the one picked up.
        drag->exec(Qt::MoveAction);
        // Performed or not, the drag is over: without a drop the stored order comes back.
        model->dragEnded();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        pressedAt_.reset();
        QWidget::mouseReleaseEvent(event);
    }
    // The text is tested for presence but not read. The model already knows the dragged language
    // from `dragBegan`; here it learns which language the pointer has reached.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!event->mimeData()->hasText()) return;
        event->acceptProposedAction();
        if (auto model = model_.lock()) model->dragEntered(language_);
    }
    // Accepting each move as well keeps the row a valid target while the pointer travels across
    // it. The model is not told again, since the row has not changed.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->mimeData()->hasText()) event->acceptProposedAction();
    }
    // Runs inside the source row's `exec` call, so the model hears `dropped` before `dragEnded`.
    // That order lets it tell a completed drag from an abandoned one.
    void dropEvent(QDropEvent* event) override {
        if (!event->mimeData()->hasText()) return;
        event->acceptProposedAction();
        if (auto model = model_.lock()) model->dropped();
    }

public:
    bool faded() const { return faded_; }

    // Puts the row in its slot; a row sliding there keeps sliding, now toward this slot.
    void place(const QRect& slot) {
        // The size is applied at once even during a slide; only the position is left to the
        // animation. Moving a sliding row directly would make it jump, and the next animation step
        // would undo the move.
        resize(slot.size());
        if (slide_ && slide_->state() != QAbstractAnimation::Stopped)
            slide_->setEndValue(slot.topLeft());
        else
            move(slot.topLeft());
    }
    // Eases the row from where its language stood to its own slot.
    void slide(const QPoint& from, const QPoint& to) {
        // Created at the first slide and used again for later ones. It is a child of the row, so
        // it goes when the row goes.
        if (!slide_) {
            slide_ = new QPropertyAnimation(this, "pos", this);
            slide_->setObjectName("slide");
            slide_->setDuration(static_cast<int>(PersonalizationTab::kDragReorderDuration.count()));
            slide_->setEasingCurve(easeInOut());
        }
        // A slide still under way is halted, so the new one runs its full duration from `from`.
        slide_->stop();
        slide_->setStartValue(from);
        slide_->setEndValue(to);
        // Starting applies the start value straight away. The row, which `placeRows` may already
        // have put in its slot, is therefore back at `from` before the next paint.
        slide_->start();
    }

private:
    std::weak_ptr<PersonalizationTab> model_;
    // Counts from 0 and equals the row's index in the view's `rows_`.
    std::size_t position_ = 0;
    SpokenLanguage language_ = SpokenLanguage::en;
    PositionBadge* badge_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* role_ = nullptr;
    ShellIconButton* remove_ = nullptr;
    // Where the left button went down, in row coordinates; empty when no drag may start from the
    // current press.
    std::optional<QPoint> pressedAt_;
    bool faded_ = false;
    QPropertyAnimation* slide_ = nullptr;
};

namespace {

// A row to assistive technology: one list item with "Move Up" and "Move Down".
class LanguageRowAccessible final : public QAccessibleWidget {
public:
    explicit LanguageRowAccessible(LanguageRow* row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    QStringList actionNames() const override { return {"Move Up", "Move Down"}; }
    // The accessible object has no link to the model, so it climbs from the row to the enclosing
    // tab view and uses the model there. If the row is not inside such a view, the action is
    // dropped. `dynamic_cast` is needed because the view declares no Q_OBJECT of its own.
    void doAction(const QString& name) override {
        auto* row = static_cast<LanguageRow*>(widget());
        auto* view = qobject_cast<QWidget*>(row->parent());
        while (view && !dynamic_cast<PersonalizationTabView*>(view)) view = view->parentWidget();
        if (!view) return;
        auto& model = static_cast<PersonalizationTabView*>(view)->model();
        if (name == "Move Up") model.moveUp(row->position());
        if (name == "Move Down") model.moveDown(row->position());
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == "Move Up") return {"Alt+Up"};
        if (name == "Move Down") return {"Alt+Down"};
        return {};
    }
    // The names above are the actions' identifiers; screen readers say these.
    QString localizedActionName(const QString& name) const override {
        if (name == "Move Up") return text::qtx("Move Up");
        if (name == "Move Down") return text::qtx("Move Down");
        return QAccessibleWidget::localizedActionName(name);
    }
    QString localizedActionDescription(const QString& name) const override {
        if (name == "Move Up") return text::qtx("Moves this language up one place");
        if (name == "Move Down") return text::qtx("Moves this language down one place");
        return QAccessibleWidget::localizedActionDescription(name);
    }
};

// Qt offers objects of every kind to this factory. The class name passed in is ignored, because
// `LanguageRow` has no Q_OBJECT and reports its base's name; the cast decides instead. Returning
// null leaves other objects to the remaining factories.
QAccessibleInterface* languageRowAccessible(const QString&, QObject* object) {
    if (auto* row = dynamic_cast<LanguageRow*>(object)) return new LanguageRowAccessible(row);
    return nullptr;
}

}  // namespace

// Creates each control once, empty or with its fixed text, and only then subscribes to the model
// and refreshes. `refresh` uses nearly all the widget members without null checks, so a new
// control it touches must be created before that last step.
PersonalizationTabView::PersonalizationTabView(std::shared_ptr<PersonalizationTab> model,
                                               std::function<void()> onShowLearned, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), onShowLearned_(std::move(onShowLearned)) {
    // A static local is initialised once per process, so opening the tab again does not install
    // the factory a second time.
    static const bool factoryInstalled = (QAccessible::installFactory(&languageRowAccessible), true);
    (void)factoryInstalled;
    setObjectName("settings.tab.personalization");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* page = new SettingsPage(this);
    outer->addWidget(page);

    // Language.
    auto* language = new SettingsSection("globe", text::qtx("Language"));
    language_ = new QComboBox;
    nameControl(language_, "settings.personalization.interfaceLanguage", text::qtx("Interface Language"));
    for (ShellLanguagePreference choice : InterfaceLanguageChoice::all())
        language_->addItem(qs(InterfaceLanguageChoice::displayName(choice)));
    // `activated` fires when the user picks an entry and not on `setCurrentIndex`, so `refresh`
    // can set the box without choosing a language. The index is valid for `all()` because the
    // items were added in that order.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        model_->chooseLanguage(InterfaceLanguageChoice::all().at(static_cast<std::size_t>(index)));
    });
    language->addLabelledRow(text::qtx("Interface Language"), language_);

    restart_ = new windowkit::RoomyPushButton;
    restart_->setObjectName("settings.personalization.restart");
    connect(restart_, &QPushButton::clicked, this, [this] { model_->restartNow(); });
    restartLabel_ = new QLabel;
    // The whole row is kept, not just the button, so that `refresh` can hide label and button
    // together.
    restartRow_ = language->addLabelledRow(restartLabel_, restart_);

    language->addRow(settingsCaption(text::qtx("The interface language takes effect the next time Orvel opens.")));

    auto* heading = new QWidget;
    auto* headingColumn = new QVBoxLayout(heading);
    headingColumn->setContentsMargins(0, 8, 0, 0);
    headingColumn->setSpacing(6);
    auto* speak = new QLabel(text::qtx("Languages I speak"));
    speak->setAccessibleName(speak->text());
    headingColumn->addWidget(speak);
    headingColumn->addWidget(settingsCaption(text::qtx("Drag to reorder; the first is the language you use most.")));
    language->addRow(heading);

    list_ = new LanguageListFrame([this] { placeRows(); });
    list_->setObjectName("settings.personalization.languages");
    list_->setAccessibleName(text::qtx("Languages I speak"));
    language->addRow(list_);

    auto* addRow = new QWidget;
    auto* addLine = new QHBoxLayout(addRow);
    addLine->setContentsMargins(0, 0, 0, 0);
    addLine->setSpacing(10);
    // A push button with a menu: its arrow gets a place of its own beside the title, where a tool
    // button's is squeezed into a corner of its frame.
    add_ = new windowkit::RoomyPushButton(windowkit::shellIcon("plus", PaletteColors::primary(palette()), 12),
                                          text::qtx("Add Language"));
    nameControl(add_, "settings.personalization.addLanguage", text::qtx("Add Language"));
    add_->setIconSize(QSize(12, 12));
    // The menu starts empty; `refresh` fills it with the languages that can still be added.
    add_->setMenu(new QMenu(add_));
    addLine->addWidget(add_);
    full_ = settingsCaption(text::qtx("Up to 3 languages"));
    addLine->addWidget(full_);
    addLine->addStretch(1);
    language->addRow(addRow);

    effect_ = settingsCaption("");
    effect_->setObjectName("settings.personalization.effect");
    language->addRow(effect_);

    scriptRow_ = new QWidget;
    auto* scriptLine = new QHBoxLayout(scriptRow_);
    scriptLine->setContentsMargins(0, 4, 0, 0);
    scriptLine->addWidget(new QLabel(text::qtx("Chinese characters")));
    scriptLine->addStretch(1);
    script_ = new QButtonGroup(this);
    script_->setExclusive(true);
    // N_ marks the titles for translation without translating them; `text::qtx` looks them up when
    // the buttons are made.
    const std::pair<OutputScript, const char*> segments[] = {{OutputScript::simplified, N_("Simplified")},
                                                             {OutputScript::traditional, N_("Traditional")}};
    for (const auto& [value, text] : segments) {
        auto* segment = new windowkit::RoomyPushButton(text::qtx(text));
        nameControl(segment, QString("settings.personalization.script.") + qs(OutputScripts::rawValue(value)),
                    text::qtx(text));
        segment->setCheckable(true);
        windowkit::exposeAsRadioButton(*segment);
        // The enum value doubles as the button's id, and `refresh` finds the button to check by
        // that id.
        script_->addButton(segment, static_cast<int>(value));
        scriptLine->addWidget(segment);
        // Changing the choice in an exclusive group toggles two buttons, one off and one on. Only
        // the one going on reports, so the model gets a single call. `value = value` makes a copy,
        // since the loop's binding ends with each pass.
        windowkit::actOnToggle(segment, this, [this, value = value](bool on) {
            if (on) model_->chooseScript(value);
        });
    }
    language->addRow(scriptRow_);

    suggestion_ = new SuggestionGround;
    suggestion_->setObjectName("settings.personalization.suggestion");
    auto* suggestionLine = new QHBoxLayout(suggestion_);
    suggestionLine->setContentsMargins(10, 8, 10, 8);
    suggestionLine->setSpacing(8);
    suggestionLine->addWidget(iconLabel("lightbulb.fill", PaletteColors::accent(palette()), 14, suggestion_), 0,
                              Qt::AlignTop);
    suggestionText_ = new QLabel(suggestion_);
    suggestionText_->setWordWrap(true);
    suggestionText_->setFont(shellFont(suggestionText_, 10.5));
    suggestionLine->addWidget(suggestionText_, 1);
    suggestionAdd_ = linkButton(text::qtx("Add"), suggestion_);
    nameControl(suggestionAdd_, "settings.personalization.suggestion.add", text::qtx("Add"));
    // The suggestion is looked up at the click, so the button adds the current one and does
    // nothing if it has gone.
    connect(suggestionAdd_, &QPushButton::clicked, this, [this] {
        if (model_->suggestion()) model_->add(model_->suggestion()->language);
    });
    suggestionLine->addWidget(suggestionAdd_, 0, Qt::AlignTop);
    language->addRow(suggestion_);
    page->addSection(language);

    // Learning.
    auto* learning =
        new SettingsSection("text.book.closed", text::qtx("Learning"),
                            QString(text::qtx("Your corrections keep adding to your dictionary either way; this only "
                                              "hides the banner.")));
    learning_ = new QCheckBox;
    nameControl(learning_, "settings.personalization.learningNotifications", text::qtx("Show learning notifications"));
    windowkit::actOnToggle(learning_, this, [this](bool on) { model_->setLearningNotifications(on); });
    learning->addLabelledRow(text::qtx("Show learning notifications"), learning_);
    auto* homeLine = new QWidget;
    auto* home = new QHBoxLayout(homeLine);
    home->setContentsMargins(0, 0, 0, 0);
    home->addWidget(
        settingsCaption(text::qtx("Your dictionary statistics are on Home, under “What my Orvel has learned”.")), 1);
    auto* goHome = linkButton(text::qtx("Go to Home →"), homeLine);
    nameControl(goHome, "settings.personalization.goToHome", text::qtx("Go to Home"));
    // The callback is optional; without one the link does nothing.
    connect(goHome, &QPushButton::clicked, this, [this] {
        if (onShowLearned_) onShowLearned_();
    });
    home->addWidget(goHome);
    learning->addRow(homeLine);
    page->addSection(learning);

    model_->onChange([this] { refresh(); });
    refresh();
}

// The model is shared and can outlive this view, and the callback holds a bare `this`. Without
// clearing it, a later change would call into a destroyed object.
PersonalizationTabView::~PersonalizationTabView() { model_->onChange(nullptr); }

// Asks for the suggestion each time the tab is shown, not when it is built.
void PersonalizationTabView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->loadSuggestion();
}

// Stacks the rows from the top at their hinted heights and the list's full width. Three rows of 36
// land at 0, 36 and 72, and the list is told a height of 108. The widest hint and widest minimum
// become the list's own, since no layout works them out.
void PersonalizationTabView::placeRows() {
    int top = 0, hintWidth = 0, minimumWidth = 0;
    for (LanguageRow* row : rows_) {
        const QSize hint = row->sizeHint();
        row->place(QRect(0, top, list_->width(), hint.height()));
        top += hint.height();
        hintWidth = std::max(hintWidth, hint.width());
        minimumWidth = std::max(minimumWidth, row->minimumSizeHint().width());
    }
    list_->setContent(QSize(hintWidth, top), minimumWidth);
}

// The order of steps matters: the old languages and positions are recorded first, then the row
// count is matched, the contents written and the rows placed. Tab order and focus follow, and
// slides come last because they start from the recorded positions.
void PersonalizationTabView::refreshRows() {
    const auto& spoken = model_->spoken();
    // A drag passing over a row moves languages between rows: each moved language slides from
    // where it stood on screen to its new row.
    std::vector<SpokenLanguage> shown;
    // `pos()` is taken as it is, even in mid-slide, so a second move during a drag carries on from
    // where the row is seen.
    std::vector<QPoint> stood;
    for (LanguageRow* row : rows_) {
        shown.push_back(row->language());
        stood.push_back(row->pos());
    }
    // Sliding needs the same drag as at the last refresh and the same languages in a new order.
    // The refresh that first shows a drag does not slide, nor does one after the drag has ended,
    // and adding or removing a language fails the permutation test.
    const bool dragMove = model_->dragging() && model_->dragging() == shownDragging_ && shown != spoken &&
                          std::is_permutation(shown.begin(), shown.end(), spoken.begin(), spoken.end());
    // Updated only after the comparison above, which needs the value from the previous refresh.
    shownDragging_ = model_->dragging();
    // A language removed from the keyboard takes the last row with it, or leaves the one row left
    // unable to remove: the focus then goes to the row standing nearest, not out of the list.
    std::optional<std::size_t> focusedRow;
    bool focusOnRemove = false;
    if (QWidget* focus = QApplication::focusWidget())
        for (std::size_t i = 0; i < rows_.size(); ++i)
            if (focus == rows_[i] || rows_[i]->isAncestorOf(focus)) {
                focusedRow = i;
                focusOnRemove = focus == rows_[i]->removeButton();
            }
    // Rows are kept while the count stays, so a drag's source row outlives a live reorder.
    while (rows_.size() > spoken.size()) {
        // Hidden at once because the deletion comes later; until then the row would still be seen
        // and could keep the focus.
        rows_.back()->hide();
        // Deferred because this may be running from a click or key handler of the very row being
        // dropped.
        rows_.back()->deleteLater();
        rows_.pop_back();
    }
    while (rows_.size() < spoken.size()) {
        // A child created under a parent that is already visible stays hidden until it is shown,
        // hence the explicit `show`.
        auto* row = new LanguageRow(model_, list_);
        row->show();
        rows_.push_back(row);
    }
    for (std::size_t i = 0; i < spoken.size(); ++i) {
        rows_[i]->display(i, spoken[i], *model_);
        // This is the effect on the whole row, separate from the one `display` puts on the Remove
        // button. As there, an existing effect marks the state, and setting null deletes it.
        auto* effect = rows_[i]->graphicsEffect();
        if (rows_[i]->faded() && !effect) {
            auto* faded = new QGraphicsOpacityEffect(rows_[i]);
            faded->setOpacity(0.4);
            rows_[i]->setGraphicsEffect(faded);
        } else if (!rows_[i]->faded() && effect) {
            rows_[i]->setGraphicsEffect(nullptr);
        }
    }
    // Has to follow `display`, since names, roles and hints decide the size each row asks for.
    placeRows();
    // Tab walks the rows as they stand, each row before its Remove button, all of them where the
    // list stands, before the add line below it: rows made after the tab would otherwise come after
    // the rest of it.
    std::vector<QWidget*> order;
    // Existing stops inside the list are skipped and the rows are put in afresh just before the
    // add button; the other stops keep their order.
    for (QWidget* stop : windowkit::tabStops(*this)) {
        if (list_->isAncestorOf(stop)) continue;
        if (stop == add_)
            for (LanguageRow* row : rows_) {
                order.push_back(row);
                order.push_back(row->removeButton());
            }
        order.push_back(stop);
    }
    windowkit::chainTabOrder(order);
    if (focusedRow && !rows_.empty()) {
        // Focus is read again because hiding a row or disabling its button may have moved it. If
        // it still rests on a visible widget in the list, it is left alone.
        QWidget* focus = QApplication::focusWidget();
        if (!focus || !list_->isAncestorOf(focus) || !focus->isVisible()) {
            // Removing the last of three rows while it has focus gives min(2, 1) = 1, the new last
            // row. Removing a middle one keeps the index, which now shows the language that moved
            // up.
            LanguageRow* row = rows_[std::min(*focusedRow, rows_.size() - 1)];
            // Someone working with the Remove button stays on one, unless it is disabled; a
            // disabled widget cannot take focus, so the row itself gets it.
            QWidget* target = focusOnRemove && row->removeButton()->isEnabled() ? row->removeButton() : row;
            target->setFocus(Qt::OtherFocusReason);
        }
    }
    if (!dragMove) return;
    // The slots are added up again from the heights because `pos()` of a row still sliding is not
    // its slot.
    int top = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const QPoint slot(0, top);
        top += rows_[i]->height();
        // Finds the row that showed this language before; the permutation test guarantees a match.
        // With rows of 36, going from en, de, fr to de, en, fr gives row 0 `from` 1, sliding from
        // 36 to 0, and row 1 `from` 0, sliding from 0 to 36. Row 2 is skipped.
        const auto from = static_cast<std::size_t>(std::find(shown.begin(), shown.end(), spoken[i]) - shown.begin());
        if (from == i) continue;
        rows_[i]->slide(stood[from], slot);
        // The dragged language passes over its neighbours, so its row is lifted above them.
        // `dragging()` has a value here because `dragMove` required it.
        if (spoken[i] == *model_->dragging()) rows_[i]->raise();
    }
}

// Redraws the whole tab from the model whatever changed, so it must be fit to run at any time,
// including in the middle of a drag.
void PersonalizationTabView::refresh() {
    const auto& all = InterfaceLanguageChoice::all();
    language_->setCurrentIndex(static_cast<int>(std::find(all.begin(), all.end(), model_->language()) - all.begin()));
    restartRow_->setVisible(model_->relaunchOwed());
    restartLabel_->setText(qs(model_->restartLabel()));
    restartLabel_->setAccessibleName(restartLabel_->text());
    restart_->setText(qs(model_->restartButtonTitle()));
    restart_->setAccessibleName(restart_->text());
    refreshRows();

    QMenu* menu = add_->menu();
    // Clearing deletes the actions the menu owns and their connections with them, so rebuilding
    // does not leave a language connected twice.
    menu->clear();
    for (SpokenLanguage language : model_->addable()) {
        QAction* action = menu->addAction(qs(SpokenLanguages::nativeName(language)));
        connect(action, &QAction::triggered, this, [this, language] { model_->add(language); });
    }
    add_->setEnabled(model_->canAdd());
    // The limit note appears exactly when the add button is disabled, as the reason for it.
    full_->setVisible(!model_->canAdd());

    const QString effect = qs(model_->effectLine());
    effect_->setText(effect);
    effect_->setAccessibleName(effect);
    scriptRow_->setVisible(model_->showsChineseCharacters());
    // The lookup yields null if no button has the script's id, and the buttons then stay as they
    // are.
    if (auto* segment = script_->button(static_cast<int>(model_->script()))) windowkit::showChecked(segment, true);

    const auto text = model_->suggestionText();
    suggestion_->setVisible(text.has_value());
    if (text) {
        suggestionText_->setText(qs(*text));
        suggestionText_->setAccessibleName(suggestionText_->text());
        // The text can be shown for outcomes that offer nothing to add; the Add button appears for
        // the `suggest` kind alone. Reading `suggestion()` here relies on the model having one
        // whenever it has suggestion text.
        suggestionAdd_->setVisible(model_->suggestion()->kind == SpokenLanguageSuggestion::Outcome::Kind::suggest);
    }
    windowkit::showChecked(learning_, model_->learningNotifications());
}

}  // namespace orvel::settings
