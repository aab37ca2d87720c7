/*
 * Sends each request through run(), which has the lifecycle provide an engine first and repeats
 * the request at most once, after a lost engine or a stalled worker. When no engine can be had,
 * the lifecycle's current state picks the message.
 */
#include "app/engineclient/self_healing_engine_client.h"
#include "app/text/interface_text.h"

#include <cmath>

namespace orvel::engineclient {

std::string SelfHealingEngineClient::stallReason(const EngineFailure& stall) {
    const double whole = std::trunc(stall.busySeconds);
    // Fractions are cut off, so 47.9 gives 47. Infinity and NaN become 0, since converting them to
    // an integer is undefined.
    const long long seconds = std::isfinite(whole) ? static_cast<long long>(whole) : 0;
    return "worker stall " + std::to_string(seconds) + "s on " + stall.fn + " (ticket 190)";
}

std::string SelfHealingEngineClient::unavailableMessage() const {
    const EngineState state = lifecycle_->currentState();
    switch (state.kind) {
        case EngineState::Kind::failed: {
            // Without known port holders the general text is used; otherwise their user ids are
            // listed, as in "501, 1000".
            if (state.portsHeldBy.empty()) return text::tx(kEngineCouldNotStartText);
            std::string accounts;
            for (const unsigned uid : state.portsHeldBy)
                accounts += (accounts.empty() ? "" : ", ") + std::to_string(uid);
            return text::fill(text::tx(kEnginePortsHeldText), {accounts});
        }
        case EngineState::Kind::stalled: return text::tx(kEngineNotRespondingText);
        default: return text::tx(kEngineNotRunningText);
    }
}

// The operation may run twice, so it must be repeatable and leave its captured arguments intact.
template <class Operation>
auto SelfHealingEngineClient::run(const Operation& operation) -> decltype(operation()) {
    // Names the engine this request goes to, so that the lifecycle can later be told which one was
    // lost.
    const auto engine = lifecycle_->ensureEngineAndWait();
    if (!engine) return EngineFailure::unavailable(unavailableMessage());
    auto first = operation();
    if (first) return first;
    if (first.error().isEngineLoss()) {
        // The engine went away under the request (killed, crashed), or only the connection did. The
        // lifecycle may not have seen that engine exit yet: the request is sent once more only to an
        // engine it has seen alive since.
        if (!lifecycle_->replaceLostEngineAndWait(*engine)) return EngineFailure::unavailable(unavailableMessage());
        auto second = operation();
        // A second loss is not retried; it is reported as a stopped engine. Any other result is
        // passed on as it is.
        if (second || !second.error().isEngineLoss()) return second;
        return EngineFailure::engineStopped(second.error().message);
    }
    // Failures other than a loss or a stall would not be helped by a new engine here, so they go
    // straight back.
    if (first.error().kind != EngineFailure::Kind::workerStall) return first;
    lifecycle_->forceRestartAndWait(stallReason(first.error()));
    if (!lifecycle_->ensureEngineAndWait()) return EngineFailure::unavailable(unavailableMessage());
    // This result is final, even if it is another stall, so one request forces at most one
    // restart.
    return operation();
}

bool SelfHealingEngineClient::isAvailable() { return lifecycle_->ensureRunningAndWait(); }

EngineResult<std::string> SelfHealingEngineClient::transcribe(const std::vector<std::uint8_t>& wav,
                                                              const std::optional<std::string>& prompt) {
    return run([&] { return transcriber_->transcribe(wav, prompt); });
}

EngineResult<AfterStreamTranscript> SelfHealingEngineClient::transcribeAfterStream(
    const std::vector<std::uint8_t>& wav, const std::optional<std::string>& prompt, const std::string& streamSession) {
    // A retry after a restart names a stream the new engine never heard: it decodes.
    return run([&] { return transcriber_->transcribeAfterStream(wav, prompt, streamSession); });
}

EngineResult<std::string> SelfHealingEngineClient::complete(const std::string& system, const std::string& userMessage) {
    return run([&] { return completer_->complete(system, userMessage); });
}

}  // namespace orvel::engineclient
