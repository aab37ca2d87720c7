/*
 * Builds the callbacks through which the streaming delivery reaches the desktop: pasting, the
 * opening time, the focus gate, field reads, landing checks and the clipboard hold. The closures
 * capture the context and the shared objects by value, so they do not depend on `binding`
 * outliving this call. Several of them answer before they return, so a caller must allow for
 * `done` running inside the call.
 */
#include "app/streaming/live_cursor_operations.h"

#include <cmath>

#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/paste_verification.h"

namespace orvel::livestream {

StreamingCursorDelivery::Operations LiveCursorOperations::make(const Binding& binding) {
    StreamingCursorDelivery::Operations ops;
    const DeliveryContext context = binding.context;
    const auto hold = binding.hold;
    const auto paster = binding.paster;
    const auto bound = binding.boundPID;
    // The opening time counts from this call: with a gate of 2 s, a question 0.5 s later finds
    // delivery closed and 1.5 s to wait.
    const double startedAt = context.uptime();
    const double gate = binding.gateSeconds;

    ops.paste = [hold, paster](const std::string& text, std::function<void()> done) {
        hold->beginIfNeeded(text);
        // The hold gives the clipboard back once, at the end of the dictation, not after each unit.
        CursorPaster::pasteAtCursorAndWaitUntilPosted(text, false, paster, [hold, done](CursorPaster::PasteResult) {
            // The hold hears of the write before `done`, since `done` lets the next unit start.
            hold->noteBoardWritten();
            done();
        });
    };
    ops.isDeliveryOpen = [context, startedAt, gate] { return context.uptime() - startedAt >= gate; };
    ops.deliveryOpensIn = [context, startedAt, gate]() -> std::optional<double> {
        // An infinite gate keeps isDeliveryOpen false for good, so there is no time to give and
        // the delivery sets no recheck.
        if (!std::isfinite(gate)) return std::nullopt;
        return std::max(0.0, gate - (context.uptime() - startedAt));
    };
    ops.deliveryGate = [context, bound](std::function<void(DeliveryGate)> done) {
        done(DeliveryTarget::gate(context, bound));
    };
    ops.readFocusedField = [context](std::function<void(std::optional<std::string>)> done) {
        auto element = DeliveryTarget::element(context);
        done(element ? FocusedTextField::string(element) : std::nullopt);
    };
    ops.verifyLastPaste = [context, hold](const std::string& chunk, bool entire, std::function<void(bool)> done) {
        PasteVerification::lastPasteLanded(context, chunk, entire, [hold, done](bool landed) {
            if (landed) hold->noteLandingConfirmed();
            done(landed);
        });
    };
    ops.confirmTailPresent = [context](const std::string& chunk, bool entire,
                                       std::function<void(std::optional<bool>)> done) {
        PasteVerification::confirmTailPresent(context, chunk, entire, std::move(done));
    };
    ops.earlyLandingProbe = [context](const std::string& chunk, bool entire, std::function<void(bool)> done) {
        done(PasteVerification::landedAlready(context, chunk, entire));
    };
    ops.verifyWasBlind = [] { return PasteVerification::lastVerifyWasBlind; };
    ops.frontmostWindowTitle = [context] { return FocusedTextField::frontmostWindowTitle(context); };
    ops.didFinish = [hold] { hold->release(); };
    ops.clipboard.board = binding.board;
    if (context.log) ops.log = context.log;
    return ops;
}

}  // namespace orvel::livestream
