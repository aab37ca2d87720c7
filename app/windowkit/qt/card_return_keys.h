// Return and Enter as a keyboard user expects them: on a focused button, in every window and sheet,
// they press that button (a check box toggles), as Space does; outside a dialog Qt gives them only to
// a default button. On a card or sheet shown over a window, Return in a one-line text field runs the
// card's default action. The default button wears a filled face, so the focus ring on another button
// is never mistaken for it.
#pragma once

#include <functional>

class QPushButton;
class QWidget;

namespace orvel::windowkit {

// From now on Return and Enter press the focused button of every window of the application. Once is
// enough; a second call does nothing.
void pressFocusedButtonsOnReturn();

// Takes Return and Enter for the controls inside `card` for as long as it lives: a focused button is
// pressed, and `fieldReturn` (may be empty) runs for Return in a text field.
void useReturnKeys(QWidget& card, std::function<void()> fieldReturn);

// Gives `button` the default face: the accent colour filled, its text in the accent's text colour.
void markDefault(QPushButton& button);

}  // namespace orvel::windowkit
