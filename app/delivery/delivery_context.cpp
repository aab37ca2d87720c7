/*
 * Answers the context's time questions from its executor's clock and posts waits on that same
 * executor, so `executor`, null by default, must be set before these calls; a negative wait counts
 * as zero.
 */
#include "app/delivery/delivery_desktop.h"

#include <algorithm>
#include <chrono>

#include "app/runtime/executor.h"

namespace orvel::delivery {

double DeliveryContext::uptime() const {
    return std::chrono::duration<double>(executor->clock().steadyNow().time_since_epoch()).count();
}

runtime::WallTime DeliveryContext::now() const { return executor->clock().now(); }

runtime::SteadyTime DeliveryContext::steadyNow() const { return executor->clock().steadyNow(); }

void DeliveryContext::sleep(double seconds, std::function<void()> then) const {
    executor->postAfter(runtime::Seconds(std::max(0.0, seconds)), std::move(then));
}

}  // namespace orvel::delivery
