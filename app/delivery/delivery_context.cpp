#include "app/delivery/delivery_desktop.h"

#include <algorithm>
#include <chrono>

#include "app/runtime/executor.h"

namespace orvel {

double DeliveryContext::uptime() const {
    return std::chrono::duration<double>(executor->clock().steadyNow().time_since_epoch()).count();
}

WallTime DeliveryContext::now() const { return executor->clock().now(); }

void DeliveryContext::sleep(double seconds, std::function<void()> then) const {
    executor->postAfter(Seconds(std::max(0.0, seconds)), std::move(then));
}

}  // namespace orvel
