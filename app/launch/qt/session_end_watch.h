// The desktop session ending under the application. At logout the X server goes away, and Qt (its X
// connection broken) or Xlib (a fatal I/O error, met by every thread with a connection of its own)
// would then end the process with exit(), which runs no quit path and, from several threads at once,
// hung or crashed. The watch runs the given step on the main thread instead, and then one thread
// ends the process with status 0; a step that does not finish within a few seconds is not waited for.
#pragma once

#include <functional>

namespace orvel::launch {

struct SessionEndWatch {
    // Call on the main thread, once the step can run; the step runs at most once.
    static void install(std::function<void()> onSessionEnd);
};

}  // namespace orvel::launch
