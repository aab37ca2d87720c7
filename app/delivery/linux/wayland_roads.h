// The roads of this session's compositor to a native Wayland window: the keyboard its windows take
// keys from and the clipboard they read. Chosen once, by the compositor the session runs.
#pragma once

#include <memory>

#include "app/delivery/wayland_clipboard.h"
#include "app/delivery/wayland_keyboard.h"

namespace orvel::runtime {
class Executor;
}

namespace orvel::delivery {

// The keyboard of this session's compositor; none outside a Wayland session or where the
// compositor offers no road for keys.
std::shared_ptr<WaylandKeyboard> sessionWaylandKeyboard(runtime::Executor& mainExecutor);

// The Wayland clipboard through data-control; none outside a Wayland session.
std::shared_ptr<WaylandClipboard> sessionWaylandClipboard();

}  // namespace orvel::delivery
