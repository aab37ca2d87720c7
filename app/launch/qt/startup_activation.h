// Bringing a shown window forward for a later launch of the application, with the startup id its
// launcher gave that launch. Without it, a desktop with focus-stealing prevention (GNOME, KDE) takes
// a raise from an application in the background for a request of its own and only marks the window
// as demanding attention.
#pragma once

#include <QWidget>

#include <string>

namespace orvel::launch {

// Puts the startup id on `window` (the property the window manager reads on activation), asks the
// window manager to activate it with the id's launch time, and ends the launcher's busy feedback for
// that id. Does nothing without an X display or an id; the raise itself is the caller's.
void activateWithStartupId(QWidget& window, const std::string& startupId);

// The launch time an X startup id carries ("…_TIME<milliseconds>"); 0 when it carries none.
unsigned long startupIdTime(const std::string& startupId);

}  // namespace orvel::launch
