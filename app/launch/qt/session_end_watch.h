// The desktop session ending under the application. At logout the X server goes away, and Qt (its X
// connection broken) or Xlib (a fatal I/O error, met by every thread with a connection of its own)
// would then end the process with exit(), which runs no quit path and, from several threads at once,
// hung or crashed. The watch runs the given step on the main thread instead, and then one thread
// ends the process with status 0; a step that does not finish within a few seconds is not waited for.
#pragma once

#include <functional>

namespace orvel::launch {

struct SessionEndWatch {
    // The launch's first X connection, made on the main thread with the watch already in place:
    // from here on the server's end ends the process with status 0 (nothing to stop yet), also
    // while the toolkit makes its own connection. The connection is held until `install`. False
    // when the display cannot be reached at all.
    static bool openFirstConnection();
    // Call on the main thread, once the step can run; the step runs at most once. Called again
    // after the toolkit has its display, since the toolkit puts in Xlib's handler of its own.
    static void install(std::function<void()> onSessionEnd);
};

}  // namespace orvel::launch
