// The application's own windows as assistive technology should meet them: Qt gives a plain widget
// window the role of a client area (AT-SPI's "filler"), so a screen reader announced no window at all.
#pragma once

class QWidget;

namespace orvel::windowkit {

// Call in the window's constructor, before anything reads its accessibility: the window is exposed
// as a window (AT-SPI's "frame"), with its accessible name as its title.
void exposeAsWindow(QWidget& window);

}  // namespace orvel::windowkit
