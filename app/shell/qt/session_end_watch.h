// The desktop session ending under the application. At logout the X server goes away, and Qt (its X
// connection broken) or Xlib (a fatal I/O error) then ends the process with exit(), which runs no
// quit path: the engine would be left running without its application. The watch runs the given
// step on the main thread just before that exit.
#pragma once

#include <functional>

namespace orvel::shell {

struct SessionEndWatch {
    // Call on the main thread, once the step can run; the step runs at most once.
    static void install(std::function<void()> onSessionEnd);
};

}  // namespace orvel::shell
