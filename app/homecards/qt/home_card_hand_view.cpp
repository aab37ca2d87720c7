/*
 * Shows the dealt cards as an overlapping hand, raises the one under the pointer or with keyboard
 * focus, and opens a card by telling the deck. The deck's observer calls refresh(), which rebuilds
 * the widget's mask, places the invisible keys and asks for a repaint. setPointer() records a
 * raise with its start time, and a timer runs tick() until the raises have finished; heights are
 * computed from the clock whenever they are needed. Painting, hit testing, mask and keys share
 * cardTransform(), so they agree on where a card stands. A separate probe logs window state and
 * the pointer crossing the hand's band.
 */
#include "app/homecards/qt/home_card_hand_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>
#include <cmath>

#include "app/homecards/card_layouts.h"
#include "app/homecards/qt/internal/card_face.h"
#include "app/text/qt/interface_text_qt.h"
#include "app/windowkit/qt/window_accessibility.h"

namespace orvel::homecards {

// ---- Hover probe ----

HomeCardHoverProbe::HomeCardHoverProbe(QWidget* hand) : QObject(hand), hand_(hand) {
    // Filters the hand itself so that a later change of parent, or a first showing, sets up the
    // other watches.
    hand_->installEventFilter(this);
    watchWindow();
}

// Tolerates a null window and one with no native handle yet: both then read as not visible.
std::string HomeCardHoverProbe::state(const QWidget* window) {
    const bool appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
    const bool key = window && window->isActiveWindow();
    const bool visible = window && window->windowHandle() && window->windowHandle()->isExposed();
    const auto word = [](bool b) { return b ? std::string("true") : std::string("false"); };
    return "appActive=" + word(appActive) + " key=" + word(key) + " visible=" + word(visible);
}

void HomeCardHoverProbe::watchWindow() {
    // The band lies in the hand's parent (the hand is masked to its cards and hears nothing beside
    // them); a move into another parent or window watches only the new ones.
    QWidget* parent = hand_->parentWidget();
    // The old parent's filter is removed first, or moves over it would still be taken for moves
    // over the new one.
    if (parent != parent_) {
        if (parent_) parent_->removeEventFilter(this);
        parent_ = parent;
        if (parent_) {
            parent_->installEventFilter(this);
            // Without tracking, Qt reports moves only while a button is held.
            parent_->setMouseTracking(true);
        }
    }
    // A hand that is its own top-level widget counts as having no window; the Show handler tries
    // again while none is set.
    QWidget* window = hand_->window() != hand_ ? hand_->window() : nullptr;
    if (window == window_) return;
    if (window_) {
        window_->removeEventFilter(this);
        if (window_->windowHandle()) window_->windowHandle()->removeEventFilter(this);
    }
    window_ = window;
    if (!window_) return;
    window_->installEventFilter(this);
    // The native handle may not exist yet; the WinIdChange branch of the filter installs this once
    // it does.
    if (window_->windowHandle()) window_->windowHandle()->installEventFilter(this);
    log_.info("hand in window " + state(window_));
}

// Takes a point in the parent's coordinates, or none when the pointer has left the parent. The
// band spans the parent's full width but leaves out the lift room: a hand at y 200 in a parent 800
// wide gives x 0 to 799 from y 200 + kLiftRoom down. Only a crossing is logged, not each move.
void HomeCardHoverProbe::pointerAt(std::optional<QPoint> inParent) {
    bool inside = false;
    if (inParent && hand_->isVisible()) {
        const QRect frame = hand_->geometry().adjusted(0, HomeCardHandView::kLiftRoom, 0, 0);
        const QRect band(0, frame.top(), parent_ ? parent_->width() : frame.width(), frame.height());
        inside = band.contains(*inParent);
    }
    if (inside == inside_) return;
    inside_ = inside;
    log_.info(std::string(inside ? "qt enter " : "qt exit ") + state(window_));
}

// Only observes: the base class returns false, so the watched objects still get their events.
bool HomeCardHoverProbe::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (watched == hand_ && type == QEvent::ParentChange) watchWindow();
    if (watched == hand_ && type == QEvent::Show && !window_) watchWindow();
    if (watched == window_) {
        if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate)
            log_.info(std::string(type == QEvent::WindowActivate ? "activated " : "deactivated ") + state(window_));
        if (type == QEvent::WinIdChange && window_->windowHandle()) window_->windowHandle()->installEventFilter(this);
    } else if (window_ && watched == window_->windowHandle() && type == QEvent::Expose) {
        // Expose events arrive before the window's exposure changes: read it once they are handled.
        QTimer::singleShot(0, this, [this] {
            if (window_) log_.info("expose " + state(window_));
        });
    }
    const bool overParent = watched == parent_.data();
    const bool overHand = watched == hand_;
    // Moves over the hand arrive in its own coordinates and are mapped to the parent's. Leaving
    // the hand alone is ignored, since the pointer may still be beside the cards within the band.
    if (overParent || overHand) {
        const auto toParent = [&](QPointF p) { return overHand ? hand_->mapToParent(p.toPoint()) : p.toPoint(); };
        if (type == QEvent::MouseMove)
            pointerAt(toParent(static_cast<QMouseEvent*>(event)->position()));
        else if (type == QEvent::Enter)
            pointerAt(toParent(static_cast<QEnterEvent*>(event)->position()));
        else if (type == QEvent::Leave && overParent)
            pointerAt(std::nullopt);
    }
    return QObject::eventFilter(watched, event);
}

// ---- Hand ----

HomeCardKey::HomeCardKey(const HomeCardKind& kind, QWidget* hand) : QAbstractButton(hand), kind_(kind) {
    // For example "homeCard.milestone-10000".
    setObjectName(QString::fromStdString("homeCard." + kind.identifier()));
    const QString title = QString::fromStdString(HomeCardText::title(kind));
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    // The hand under it takes the pointer: hover raises and a click opens as before.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Paints just the focus ring; the card beneath is drawn by the hand. A 3 wide pen on a line inset
// by 2 reaches to 0.5 from the edge, so the ring is not clipped.
void HomeCardKey::paintEvent(QPaintEvent*) {
    if (!hasFocus()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen ring(palette().color(QPalette::Highlight), 3);
    p.setPen(ring);
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 14, 14);
}

void HomeCardKey::keyPressEvent(QKeyEvent* event) {
    // Space clicks a button already; Enter opens the card as well.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Keeps one focusable button per dealt card, in the same order. Runs on each animation frame
// through refresh(), so existing keys are kept while kinds and order match; recreating them would
// lose the keyboard focus.
void HomeCardHandView::syncKeys() {
    const auto& hand = deck_.hand();
    bool same = keys_.size() == hand.size();
    for (std::size_t i = 0; same && i < hand.size(); ++i) same = keys_[i] && keys_[i]->kind() == hand[i].kind;
    if (!same) {
        for (auto& key : keys_) delete key.data();
        keys_.clear();
        for (const auto& card : hand) {
            auto* key = new HomeCardKey(card.kind, this);
            // Copied for the click handler, because card refers into a hand the deck may replace.
            const HomeCardKind kind = card.kind;
            QObject::connect(key, &QAbstractButton::clicked, this, [this, kind] { deck_.setOpened(HomeCard{kind}); });
            // A focused card stands raised, as under the pointer.
            key->installEventFilter(this);
            key->show();
            keys_.emplace_back(key);
        }
    }
    // Each key over its card where the card stands now, so the focus ring rises with it; the key
    // takes no pointer, so the resting card stays the place to click.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        const QRectF face(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight);
        // The bounding box of the tilted card, clipped to the widget. That makes it depend on the
        // widget's size, which is why resizeEvent() calls this too.
        const QRect place =
            cardTransform(i, raisedAmount(hand[i].kind)).mapRect(face).toAlignedRect().intersected(rect());
        if (keys_[i]->geometry() != place) keys_[i]->setGeometry(place);
    }
}

bool HomeCardHandView::eventFilter(QObject* watched, QEvent* event) {
    if (auto* key = dynamic_cast<HomeCardKey*>(watched)) {
        if (event->type() == QEvent::FocusIn) setPointer(key->kind());
        // Lowers the card only if it is still the raised one; when the pointer has raised another
        // since, losing focus must not drop that.
        if (event->type() == QEvent::FocusOut && pointer_ == key->kind()) setPointer(std::nullopt);
    }
    return QWidget::eventFilter(watched, event);
}

HomeCardHandView::HomeCardHandView(HomeCardDeck& deck, QWidget* parent, HomeCardMotion motion)
    : QWidget(parent), deck_(deck), motion_(std::move(motion)) {
    setMouseTracking(true);
    setAccessibleName(text::qtx("Home cards"));
    // In milliseconds, about 60 frames a second.
    frames_.setInterval(16);
    QObject::connect(&frames_, &QTimer::timeout, this, [this] { tick(); });
    new HomeCardHoverProbe(this);
    observer_ = deck_.addObserver([this] { refresh(); });
    // Adding an observer does not call it, so the first mask and keys are made here.
    refresh();
}

// The observer captures this view, so it must be taken back before the view goes.
HomeCardHandView::~HomeCardHandView() { deck_.removeObserver(observer_); }

// The lift room above the cards gives a raised one space to rise without being cut off. The width
// follows the number of cards, hence updateGeometry() in refresh().
QSize HomeCardHandView::sizeHint() const {
    return {static_cast<int>(HomeCardMetrics::handWidth(deck_.hand().size())),
            kLiftRoom + static_cast<int>(HomeCardMetrics::kHandHeight)};
}

// 0 is resting, 1 fully raised, and a kind without an entry rests. Going from 0.4 to 1, an eased
// progress of 0.5 gives 0.4 + 0.6 * 0.5 = 0.7. A slowdown of 2 doubles the duration.
double HomeCardHandView::raisedAmount(const HomeCardKind& kind) const {
    const auto found = raises_.find(kind.identifier());
    if (found == raises_.end()) return 0;
    const Raise& r = found->second;
    const double seconds = std::chrono::duration<double>(motion_.now() - r.start).count();
    const double t = seconds / (HomeCardPose::kRaiseSeconds * motion_.slowdown);
    return r.from + (r.to - r.from) * CubicTiming::easeOut().value(t);
}

// Maps card coordinates, with the origin at the card's top left, to the widget's. Qt applies the
// last call first: the bottom midpoint goes to the origin, the card turns about it, then moves to
// its place.
QTransform HomeCardHandView::cardTransform(std::size_t position, double raised) const {
    const HomeCardPose pose = HomeCardPose::at(position, raised);
    QTransform t;
    // About the midpoint of the card's bottom edge.
    t.translate(HomeCardMetrics::cardLeft(position) + HomeCardMetrics::kCardWidth / 2,
                kLiftRoom + pose.offset + HomeCardMetrics::kCardHeight);
    t.rotate(pose.rotation);
    t.translate(-HomeCardMetrics::kCardWidth / 2, -HomeCardMetrics::kCardHeight);
    return t;
}

// Tests the cards in the reverse of the paint order, so the visible one wins where they overlap.
// With three cards and index 1 raised, the order is 1, 2, 0.
std::optional<HomeCardKind> HomeCardHandView::cardAt(QPointF point) const {
    const auto& hand = deck_.hand();
    std::vector<std::size_t> order;  // topmost first: the raised card, then right to left
    for (std::size_t i = hand.size(); i-- > 0;)
        if (pointer_ && hand[i].kind == *pointer_)
            order.insert(order.begin(), i);
        else
            order.push_back(i);
    for (std::size_t i : order) {
        // Brings the point into the card's own coordinates, so tilt and lift need no further care
        // and the rounded corners count as outside.
        const QPointF local = cardTransform(i, raisedAmount(hand[i].kind)).inverted().map(point);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight), 14, 14);
        if (shape.contains(local)) return hand[i].kind;
    }
    return std::nullopt;
}

// A point centred across the card but 40 below its top edge, with the resting tilt applied.
QPoint HomeCardHandView::restingCentre(std::size_t position) const {
    return cardTransform(position, 0).map(QPointF(HomeCardMetrics::kCardWidth / 2, 40)).toPoint();
}

void HomeCardHandView::refresh() {
    // Forgets a raised card that is no longer dealt, so nothing treats it as topmost.
    if (pointer_) {
        bool still = false;
        for (const auto& c : deck_.hand()) still = still || c.kind == *pointer_;
        if (!still) pointer_.reset();
    }
    // Taken before setMask() replaces it; the difference is what the page must repaint at the end.
    const QRegion before = mask();
    QRegion mask;
    const auto& hand = deck_.hand();
    for (std::size_t i = 0; i < hand.size(); ++i) {
        // Wider than the card by 8 at the sides, 4 above and 20 below, leaving room for the
        // shadows, which the mask would otherwise cut off.
        mask += QRegion(
            cardTransform(i, raisedAmount(hand[i].kind))
                .map(QPolygonF(
                    QRectF(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight).adjusted(-8, -4, 8, 20)))
                .toPolygon());
    }
    // Qt takes an empty region as no mask at all, and an empty hand would then catch the pointer
    // over its whole rectangle; one pixel keeps it masked.
    if (mask.isEmpty()) mask = QRegion(0, 0, 1, 1);
    setMask(mask);
    syncKeys();
    updateGeometry();
    update();
    // What the old shape covered and the new one does not is the page's to draw again.
    if (parentWidget()) drawAgainUnder(*parentWidget(), (before - mask).boundingRect().translated(pos()));
}

void HomeCardHandView::drawAgainUnder(QWidget& widget, const QRect& area) {
    if (area.isEmpty()) return;
    // An update of the parent alone draws nothing where an opaque child covers it (the page under the
    // hand is one: a scroll area fills its content's background), and the card's old pixels would
    // stay on screen wherever no compositor redraws the window: each widget under the area is asked.
    widget.update(area);
    for (QObject* child : widget.children()) {
        auto* under = qobject_cast<QWidget*>(child);
        // The hand schedules its own repaint; separate windows and hidden children have nothing to
        // redraw here.
        if (!under || under == this || under->isWindow() || !under->isVisible()) continue;
        const QRect overlap = under->geometry() & area;
        // Shifted into the child's coordinates: an overlap at (50, 60) with the child at (40, 40)
        // becomes (10, 20).
        if (!overlap.isEmpty()) drawAgainUnder(*under, overlap.translated(-under->pos()));
    }
}

void HomeCardHandView::tick() {
    const auto now = motion_.now();
    bool moving = false;
    for (const auto& [id, r] : raises_) {
        const double seconds = std::chrono::duration<double>(now - r.start).count();
        moving = moving || seconds < HomeCardPose::kRaiseSeconds * motion_.slowdown;
    }
    // Entries are dropped only once no raise is running, and only those that ended at rest, where
    // a missing entry reads as the same 0. A raised card keeps its entry, or it would fall back at
    // once.
    std::erase_if(raises_, [&](const auto& entry) { return !moving && entry.second.to == 0; });
    if (!moving) frames_.stop();
    // Also runs on the tick that stops the timer, so the final pose gets drawn.
    refresh();
}

// Sends the old card down and the new one up, each from its present height, so a change midway
// does not jump. With reduced motion from equals to, so raisedAmount() gives the target whatever
// the time, and the single tick() below draws it without starting the timer.
void HomeCardHandView::setPointer(std::optional<HomeCardKind> kind) {
    if (kind == pointer_) return;
    if (pointer_) log_.info("hand exit " + HomeCardText::logName(*pointer_));
    if (kind) log_.info("hand enter " + HomeCardText::logName(*kind));
    const bool instant = motion_.reduceMotion();
    const auto now = motion_.now();
    const auto move = [&](const HomeCardKind& card, double to) {
        // Read before the entry is overwritten, as it is computed from that entry.
        const double from = raisedAmount(card);
        raises_[card.identifier()] = Raise{instant ? to : from, to, now};
    };
    if (pointer_) move(*pointer_, 0);
    if (kind) move(*kind, 1);
    pointer_ = kind;
    if (!instant) frames_.start();
    tick();
}

void HomeCardHandView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto& hand = deck_.hand();
    std::optional<std::size_t> raisedAt;
    const auto draw = [&](std::size_t i) {
        const double amount = raisedAmount(hand[i].kind);
        const HomeCardPose pose = HomeCardPose::at(i, amount);
        p.save();
        p.setTransform(cardTransform(i, amount));
        const QRectF r(0, 0, HomeCardMetrics::kCardWidth, HomeCardMetrics::kCardHeight);
        // Two soft shadows under the card, each a few widening layers.
        for (int s = 1; s >= 0; --s) {
            // Half the blur in layers, at least one, sharing the opacity. A blur of 8 at opacity
            // 0.2 gives 4 layers spreading 1, 2, 3 and 4, each with alpha 13 (255 * 0.2 / 4,
            // rounded); they overlap most near the card, so the shadow fades outwards.
            const int layers = std::max(1, static_cast<int>(std::round(pose.shadowBlur[s] / 2)));
            for (int layer = 0; layer < layers; ++layer) {
                QPainterPath shadow;
                const double spread = pose.shadowBlur[s] * (layer + 1) / layers / 2;
                shadow.addRoundedRect(r.translated(0, pose.shadowDrop[s]).adjusted(-spread, -spread, spread, spread),
                                      14 + spread, 14 + spread);
                p.fillPath(shadow, QColor(0, 0, 0, static_cast<int>(std::round(255 * pose.shadowOpacity[s] / layers))));
            }
        }
        drawCardFace(p, hand[i].kind, r);
        p.restore();
    };
    for (std::size_t i = 0; i < hand.size(); ++i) {
        // Held back and drawn last, so the raised card lies over its neighbours.
        if (pointer_ && hand[i].kind == *pointer_) {
            raisedAt = i;
            continue;
        }
        draw(i);
    }
    if (raisedAt) draw(*raisedAt);
}

// A point inside the mask but off the cards, such as on a shadow, gives no card and lowers the
// raised one.
void HomeCardHandView::mouseMoveEvent(QMouseEvent* event) { setPointer(cardAt(event->position())); }

// Opens on the press itself, without waiting for the release.
void HomeCardHandView::mousePressEvent(QMouseEvent* event) {
    if (const auto kind = cardAt(event->position())) {
        deck_.setOpened(HomeCard{*kind});
        event->accept();
    }
}

// Raises the card at once where the pointer comes in, without waiting for a first move.
void HomeCardHandView::enterEvent(QEnterEvent* event) { setPointer(cardAt(event->position())); }

void HomeCardHandView::leaveEvent(QEvent*) { setPointer(std::nullopt); }

void HomeCardHandView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncKeys();
}

}  // namespace orvel::homecards
