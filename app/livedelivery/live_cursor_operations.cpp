/*
 * Builds the callbacks of a cursor delivery from a binding. They capture copies of the context,
 * gate and shared hold, so the binding need not outlive make().
 */
#include "app/livedelivery/live_cursor_operations.h"

#include <algorithm>
#include <cmath>

namespace orvel::livedelivery {

StreamingCursorDelivery::Operations LiveCursorOperations::make(const Binding& binding) {
    StreamingCursorDelivery::Operations ops;
    const delivery::DeliveryContext context = binding.context;
    const auto hold = binding.hold;
    // The gate counts from this call, so make() has to run when the dictation starts.
    const double startedAt = context.uptime();
    const double gate = binding.gateSeconds;

    ops.isDeliveryOpen = [context, startedAt, gate] { return context.uptime() - startedAt >= gate; };
    ops.deliveryOpensIn = [context, startedAt, gate]() -> std::optional<double> {
        // A gate that isn't finite has no opening time to report. Otherwise a gate of 2 s after
        // 0.5 s gives 1.5, and 0 once passed.
        if (!std::isfinite(gate)) return std::nullopt;
        return std::max(0.0, gate - (context.uptime() - startedAt));
    };
    ops.didFinish = [hold] {
        if (hold) hold->release();
    };
    ops.clipboard.board = binding.board;
    if (hold) {
        ops.clipboard.handBacks = hold->handBacks();
        ops.clipboardNotKept = [hold] { return hold->couldNotKeepTheUsersClipboard(); };
        ops.keepOnClipboard = [hold](const std::string& text) { return hold->keepForTheUser(text); };
    }
    if (context.log) ops.log = context.log;
    return ops;
}

}  // namespace orvel::livedelivery
