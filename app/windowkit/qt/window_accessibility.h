// The application's own windows as assistive technology should meet them: Qt gives a plain widget
// window the role of a client area (AT-SPI's "filler"), so a screen reader announced no window at all,
// and a card or sheet drawn over a window read as one more part of the page under it.
#pragma once

class QAbstractButton;
class QString;
class QWidget;

namespace orvel::windowkit {

// Call in the window's constructor, best before anything reads its accessibility: the window is
// exposed as a window (AT-SPI's "frame"), with its accessible name as its title.
void exposeAsWindow(QWidget& window);

// The same for a dialog, a sheet or a card presented over a window (AT-SPI's "dialog"), whether it
// is a window of its own or drawn inside its parent's.
void exposeAsDialog(QWidget& dialog);
// The same, named by what it shows: its title, as a screen reader announces it when it opens.
void exposeAsDialog(QWidget& dialog, const QString& title);

// The same for a window of help that comes and goes beside a control (AT-SPI's "tool tip").
void exposeAsToolTip(QWidget& tip);

// A part that tells what just happened (AT-SPI's "alert"): a screen reader speaks an alert's name
// when it shows, as it does a notification's, wherever the focus is.
void exposeAsAlert(QWidget& alert);

// Checkable buttons read as what they behave as, not as the check boxes Qt makes of them. A button
// that shows one page of several (a sidebar row, a settings tab, a segment that switches a list) is
// a page tab, selected while its page shows; pressing it shows the page.
void exposeAsPageTab(QAbstractButton& button);
// A button that is one choice of an exclusive group (a segment that picks one value) is a radio
// button, checked while chosen; toggling it chooses it.
void exposeAsRadioButton(QAbstractButton& button);

// A figure drawn as a value over its caption (both labels) is read once, as one text: the container
// reads as `source`'s accessible name ("Active days: 12") and hides the labels inside it, which a
// screen reader otherwise read again one by one. For containers of labels only.
void readAsOneText(QWidget& container, QWidget& source);

}  // namespace orvel::windowkit
