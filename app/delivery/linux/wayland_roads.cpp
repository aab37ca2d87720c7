#include "app/delivery/linux/wayland_roads.h"

#include <cstdlib>

namespace orvel::delivery {

namespace {

bool inWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    return display && *display;
}

}  // namespace

std::shared_ptr<WaylandKeyboard> sessionWaylandKeyboard(runtime::Executor&) {
    if (!inWaylandSession()) return nullptr;
    return nullptr;
}

std::shared_ptr<WaylandClipboard> sessionWaylandClipboard() {
    if (!inWaylandSession()) return nullptr;
    return nullptr;
}

}  // namespace orvel::delivery
