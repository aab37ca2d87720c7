// The Home page: missing-permission reminders, "How you've been using it", "Can you use it right
// now" and "What my Orvel has learned", drawn from a HomeViewModel that the page starts when shown
// and stops when hidden. The card hand floats over the bottom edge when the card deck deals one.
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/mainwindow/home_view_model.h"

namespace orvel::mainwindow {

class MainWindowView;

// What the Home page needs of the card deck (a later part of the window): whether a hand is dealt,
// its view, and where the typing time saved goes for the milestone card.
struct HomeCardsHooks {
    std::function<bool()> hasHand;
    std::function<QWidget*(QWidget* parent)> makeHand;
    std::function<void(std::optional<double>)> setSavedTypingTime;
    // Hands over what the page does when the deck changes: it makes or drops the hand, keeps room for
    // it and fits it to the cards it holds.
    std::function<void(std::function<void()>)> watchHand;
};

class HomePageView final : public QScrollArea {
public:
    static constexpr double kCJKCharactersPerMinute = 30;
    static constexpr double kLatinKeystrokesPerMinute = 200;
    static constexpr int kCardHandRoom = 86;

    HomePageView(std::shared_ptr<HomeViewModel> model, MainWindowView* window, std::function<void()> openDictionary,
                 HomeCardsHooks cards, QWidget* parent = nullptr);
    ~HomePageView() override;

    HomeViewModel& model() { return *model_; }
    // The text every visible figure is drawn from; the page is rebuilt only when it changes.
    QString signature() const;

    // Brings the learned words into view when the window asked for it (and they are there).
    void scrollIfAsked();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void followThePageWithTheHand();
    void handChanged();
    void placeHand();

    std::shared_ptr<HomeViewModel> model_;
    QPointer<MainWindowView> window_;
    std::function<void()> openDictionary_;
    HomeCardsHooks cards_;
    QString shownSignature_;
    QPointer<QWidget> learnedSection_;
    QPointer<QWidget> hand_;
};

}  // namespace orvel::mainwindow
