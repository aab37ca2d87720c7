// The modal card over the main window: a dimmed backdrop over the whole window and the presented
// card centred in it. A click on the backdrop or Escape dismisses; clicks on the card stay there.
// While a card shows, the window under it takes no focus, keys or clicks: the focus starts on the
// card's first control, Tab cycles within the card, and the control that opened it has the focus
// again once it goes.
// The card is a dialog named by its content's window title (the card's own title), so a screen
// reader announces what opened.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "app/windowkit/qt/modal_focus_hold.h"
#include "app/windowkit/shell_modal_host.h"

namespace orvel::windowkit {

// What a presentation carries as its body: the maker of the card's content.
using ModalContentMaker = std::function<QWidget*()>;

class ShellModalOverlay final : public QWidget {
public:
    ShellModalOverlay(ShellModalHost& host, QWidget* window);
    ~ShellModalOverlay() override;

    QWidget* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void layoutCard();

    ShellModalHost& host_;
    QPointer<QWidget> card_;
    std::uint64_t shownID_ = 0;
    ModalFocusHold focus_;
};

}  // namespace orvel::windowkit
