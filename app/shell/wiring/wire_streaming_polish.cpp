/*
 * Adds the polish operations to a delivery's table, each from its own input and only when that
 * input is present. The closures copy what they need, so the inputs may go away once bind returns.
 * A sentence goes from the delivery to the polisher, and its outcome is logged and mapped before
 * the delivery gets it.
 */
#include "app/shell/wiring/wire_streaming_polish.h"

#include <chrono>
#include <cstdio>

#include "app/runtime/logger.h"
#include "app/livedelivery/streaming_input_settings.h"

namespace orvel::shell {

using Delivery = livedelivery::StreamingCursorDelivery;

void StreamingPolishWiring::bind(Delivery::Operations& ops, const Inputs& inputs) {
    if (inputs.polish) {
        ops.prepare = [polishing = inputs.polish](const std::string& sentence,
                                                  const std::optional<std::string>& priorContext,
                                                  std::function<void(Delivery::Prepared)> done) {
            // Taken before the request is handed over, so the logged time includes any wait before
            // the polisher gets to it. The steady clock keeps it right when the system time is
            // changed.
            const auto started = std::chrono::steady_clock::now();
            polishing(sentence, priorContext, [done, started](polish::PolishOutcome outcome) {
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                char line[120];
                // Every kind other than accepted is logged as rejected; the mapping below is what
                // passes a failure on.
                std::snprintf(line, sizeof line, "Sentence polish finished seconds=%.2f outcome=%s", seconds,
                              outcome.kind == polish::PolishOutcome::Kind::accepted ? "accepted" : "rejected");
                runtime::Logger("com.orvelapp.orvel.shell", "StreamingDeliverySession").notice(line);
                auto [text, failure] = livedelivery::StreamingDeliveryMapping::mapPolishOutcome(outcome);
                done(Delivery::Prepared{std::move(text), std::move(failure)});
            });
        };
    }
    if (auto defaults = inputs.defaults) {
        ops.isFinishPolishEnabled = [defaults] {
            return preferences::SettingsKeys::boolValue(*defaults,
                                                        preferences::SettingsKeys::kStreamingFinishPolishEnabled);
        };
    }
    // The check keeps an empty function from overwriting a rule already in the table.
    if (inputs.isTooShortToPolish) ops.isFinishPolishRemainderTooShort = inputs.isTooShortToPolish;
}

}  // namespace orvel::shell
