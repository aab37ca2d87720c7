// Return and Enter on a card or sheet shown over a window, as in a dialog: on a focused button they
// press that button (a check box toggles), in a one-line text field they run the card's default
// action. The default button wears a filled face, so the focus ring on another button is never
// mistaken for it.
#pragma once

#include <functional>

class QPushButton;
class QWidget;

namespace orvel::windowkit {

// Takes Return and Enter for the controls inside `card` for as long as it lives. `fieldReturn`
// (may be empty) runs for Return in a text field.
void useReturnKeys(QWidget& card, std::function<void()> fieldReturn);

// Gives `button` the default face: the accent colour filled, its text in the accent's text colour.
void markDefault(QPushButton& button);

}  // namespace orvel::windowkit
