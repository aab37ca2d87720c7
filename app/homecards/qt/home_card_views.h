// The card views on the Home page: the overlay that dims the main window and shows the opened card's
// back in a sheet, and the three backs (survey, bug report, milestone with its picture). The hand
// along the bottom edge is in home_card_hand_view.h. Thin: every rule lives in the deck and its neighbours.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QAbstractButton>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "app/homecards/home_card_deck.h"
#include "app/homecards/qt/desktop_motion.h"
#include "app/runtime/logger.h"
#include "app/windowkit/qt/modal_focus_hold.h"

namespace orvel::homecards {

// What the backs ask of the desktop; tests answer without dialogs.
struct HomeCardViewHooks {
    // Files chosen as screenshots (PNG or JPEG); empty when cancelled.
    std::function<QStringList(QWidget* parent)> chooseImages;
    // Where to save the milestone picture, given the proposed name; empty when cancelled.
    std::function<QString(QWidget* parent, const QString& proposed)> chooseSaveFile;
    HomeCardMotion motion;
};
HomeCardViewHooks systemHomeCardViewHooks();
// The file dialogs' filters: the screenshots' (PNG and JPEG) and the milestone picture's (PNG).
QString screenshotFileFilter();
QString milestoneFileFilter();

// The milestone picture at 392 points wide, drawn at `scale`.
QImage renderMilestonePicture(int words, std::optional<double> savedTypingTime, bool dark, double scale = 2);

class HomeCardOverlayView final : public QWidget {
public:
    // `below`: a layer of the window that stays above the card (the modal card).
    HomeCardOverlayView(HomeCardDeck& deck, HomeCardViewHooks hooks, QWidget* window, QWidget* below = nullptr);
    ~HomeCardOverlayView() override;
    QWidget* sheet() const { return sheet_; }
    // The turn's progress now: 0 (front, small) to 1 (back, full size); none without an open card.
    std::optional<double> turnProgress() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void layoutSheet();
    void tick();
    void paintTurn(QPainter& p, double progress);

    HomeCardDeck& deck_;
    HomeCardViewHooks hooks_;
    QPointer<QWidget> below_;
    std::uint64_t observer_ = 0;
    std::optional<HomeCardKind> shown_;
    QPointer<QWidget> sheet_;
    // While the card turns: when it started, and the back as laid out, drawn once.
    std::optional<std::chrono::steady_clock::time_point> turnStart_;
    QPixmap back_;
    QTimer frames_;
    windowkit::ModalFocusHold focus_;
    // The turn's start and end, so a reader of the log knows when the back's controls went live.
    runtime::Logger log_{"com.orvelapp.orvel.shell", "HomeCardTurn"};
};

}  // namespace orvel::homecards
