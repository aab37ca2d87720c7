// A flat push button (a link-like action: Privacy Policy, Refresh Microphones, Retranscribe) shows
// the keyboard's focus with the shell's ring: the style draws a focus frame only on a button's panel,
// and a flat button has none.
#pragma once

class QPushButton;

namespace orvel::windowkit {

// Draws the ring over `button` while it holds the focus the keyboard moved, when it is flat or the
// default button (whose frame looks focused always); the button keeps its own painting.
void showFocusWhenFlat(QPushButton& button);

}  // namespace orvel::windowkit
