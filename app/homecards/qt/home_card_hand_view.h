// The hand on the Home page: the dealt cards' tilted faces along the bottom edge, one key per card for
// the keyboard and assistive technology, and the probe that logs what the window system reports
// around it. Thin: every rule lives in the deck and its neighbours.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/homecards/home_card_deck.h"
#include "app/homecards/qt/desktop_motion.h"
#include "app/runtime/logger.h"

namespace orvel::homecards {

// Writes what the window system reports around the hand under "HomeCardHover": the pointer entering
// and leaving the hand's frame (the full-width band, margins included, below the room for raised
// cards), the window's activation and exposure, and the hand arriving in a window. It changes
// nothing in the hand's behaviour.
class HomeCardHoverProbe final : public QObject {
public:
    explicit HomeCardHoverProbe(QWidget* hand);
    // "appActive=… key=… visible=…" for the hand's window (all false but the first without one).
    static std::string state(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void pointerAt(std::optional<QPoint> inParent);

    QWidget* hand_;
    QPointer<QWidget> parent_;
    QPointer<QWidget> window_;
    bool inside_ = false;
    runtime::Logger log_{"com.orvelapp.orvel.shell", "HomeCardHover"};
};

// One dealt card as a control for the keyboard and assistive technology: named by the card's title,
// reached by Tab, opened with Enter or Space (or a screen reader's press). The hand draws the card
// and takes the pointer; this control draws only its focus ring.
class HomeCardKey final : public QAbstractButton {
public:
    HomeCardKey(const HomeCardKind& kind, QWidget* hand);
    const HomeCardKind& kind() const { return kind_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    HomeCardKind kind_;
};

class HomeCardHandView final : public QWidget {
public:
    static constexpr int kLiftRoom = 114;  // room above the hand's frame for a raised card
    explicit HomeCardHandView(HomeCardDeck& deck, QWidget* parent = nullptr, HomeCardMotion motion = {});
    ~HomeCardHandView() override;
    QSize sizeHint() const override;
    // The card under a point of this widget, topmost first; none over empty space.
    std::optional<HomeCardKind> cardAt(QPointF point) const;
    std::optional<HomeCardKind> pointer() const { return pointer_; }
    // The centre of the resting card's visible part, for clicks and hovers from outside.
    QPoint restingCentre(std::size_t position) const;
    // How far the card stands between resting (0) and raised (1) right now.
    double raisedAmount(const HomeCardKind& kind) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One card's way between resting and raised.
    struct Raise {
        double from = 0, to = 0;
        std::chrono::steady_clock::time_point start;
    };
    QTransform cardTransform(std::size_t position, double raised) const;
    void setPointer(std::optional<HomeCardKind> kind);
    // One key per dealt card, in the hand's order, each over its card's face where it stands.
    void syncKeys();
    void refresh();
    // Asks `widget` and each widget in it under `area` (in `widget`'s coordinates) to draw it again.
    void drawAgainUnder(QWidget& widget, const QRect& area);
    void tick();

    HomeCardDeck& deck_;
    HomeCardMotion motion_;
    std::uint64_t observer_ = 0;
    std::optional<HomeCardKind> pointer_;
    std::map<std::string, Raise> raises_;
    std::vector<QPointer<HomeCardKey>> keys_;
    QTimer frames_;
    runtime::Logger log_{"com.orvelapp.orvel.shell", "HomeCardHover"};
};

}  // namespace orvel::homecards
