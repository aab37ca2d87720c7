// The card views on the Home page: the hand of tilted faces along the bottom edge, the overlay that
// dims the main window and shows the opened card's back in a sheet, and the three backs (survey,
// bug report, milestone with its picture). Thin: every rule lives in the deck and its neighbours.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "app/homecards/home_card_deck.h"
#include "app/shared/logger.h"

namespace orvel::homecards {

// What the backs ask of the desktop; tests answer without dialogs.
struct HomeCardViewHooks {
    // Files chosen as screenshots (PNG or JPEG); empty when cancelled.
    std::function<QStringList(QWidget* parent)> chooseImages;
    // Where to save the milestone picture, given the proposed name; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& proposed)> chooseSaveFile;
};
HomeCardViewHooks liveHomeCardViewHooks();

// The milestone picture at 392 points wide, drawn at `scale`.
QImage renderMilestonePicture(int words, std::optional<double> savedTypingTime, bool dark, double scale = 2);

class HomeCardHandView final : public QWidget {
public:
    static constexpr int kLiftRoom = 114;  // room above the hand's frame for a raised card
    explicit HomeCardHandView(HomeCardDeck& deck, QWidget* parent = nullptr);
    ~HomeCardHandView() override;
    QSize sizeHint() const override;
    // The card under a point of this widget, topmost first; none over empty space.
    std::optional<HomeCardKind> cardAt(QPointF point) const;
    std::optional<HomeCardKind> pointer() const { return pointer_; }
    // The centre of the resting card's visible part, for clicks and hovers from outside.
    QPoint restingCentre(std::size_t position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QTransform cardTransform(std::size_t position, bool raised) const;
    void setPointer(std::optional<HomeCardKind> kind);
    void refresh();

    HomeCardDeck& deck_;
    std::uint64_t observer_ = 0;
    std::optional<HomeCardKind> pointer_;
    Logger log_{"com.orvelapp.orvel", "HomeCardHover"};
};

class HomeCardOverlayView final : public QWidget {
public:
    HomeCardOverlayView(HomeCardDeck& deck, HomeCardViewHooks hooks, QWidget* window);
    ~HomeCardOverlayView() override;
    QWidget* sheet() const { return sheet_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void layoutSheet();

    HomeCardDeck& deck_;
    HomeCardViewHooks hooks_;
    std::uint64_t observer_ = 0;
    std::optional<HomeCardKind> shown_;
    QPointer<QWidget> sheet_;
};

}  // namespace orvel::homecards
