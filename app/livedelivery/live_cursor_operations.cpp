#include "app/livedelivery/live_cursor_operations.h"

#include <algorithm>
#include <cmath>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/delivery_target.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/paste_verification.h"
#include "app/text/unicode_text.h"

namespace orvel::livestream {

void LiveCursorOperations::verifyLatencyNote(std::optional<std::int64_t> elapsedMs, std::optional<bool> fresh,
                                             std::int64_t chunkChars, const std::function<void(const std::string&)>& log) {
    const auto& report = PasteVerification::lastVerifyReport;
    if (!report || !log) return;
    log(PasteVerification::latencyLine(elapsedMs, fresh, *report, static_cast<std::size_t>(std::max<std::int64_t>(0, chunkChars))));
}

StreamingCursorDelivery::Operations LiveCursorOperations::make(const Binding& binding) {
    StreamingCursorDelivery::Operations ops;
    const DeliveryContext context = binding.context;
    const auto hold = binding.hold;
    const auto paster = binding.paster;
    const auto bound = binding.boundPID;
    const double startedAt = context.uptime();
    const double gate = binding.gateSeconds;

    ops.paste = [hold, paster](const std::string& text, std::function<void()> done) {
        hold->beginIfNeeded(text);
        // The hold gives the clipboard back once, at the end of the dictation, not after each unit.
        CursorPaster::pasteAtCursorAndWaitUntilPosted(text, false, paster, [hold, done](CursorPaster::PasteResult) {
            hold->noteBoardWritten();
            done();
        });
    };
    ops.isDeliveryOpen = [context, startedAt, gate] { return context.uptime() - startedAt >= gate; };
    ops.deliveryOpensIn = [context, startedAt, gate]() -> std::optional<double> {
        if (!std::isfinite(gate)) return std::nullopt;
        return std::max(0.0, gate - (context.uptime() - startedAt));
    };
    ops.deliveryGate = [context, bound](std::function<void(DeliveryGate)> done) {
        done(DeliveryTarget::gate(context, bound));
    };
    // The dictation's field only: nothing while another application is in front. A field known to
    // be unreadable is asked once without waiting; otherwise the read waits for the focused element,
    // and a read that gets nothing marks the application's field unreadable for a while.
    ops.readFocusedField = [context, bound, note = binding.noteFieldRead](
                               std::function<void(std::optional<std::string>)> done) {
        const auto front = BlindFieldMemo::currentFrontmostPID(*context.desktop);
        if (bound && front != bound) return done(std::nullopt);
        const WallTime now = context.now();
        auto readValue = [done, front, now, note](const ElementRef& element, bool noteBlind) {
            const auto value = element ? FocusedTextField::string(element) : std::nullopt;
            if (element && note) note(element, value);
            if (value) BlindFieldMemo::shared().clear();
            else if (noteBlind && front) BlindFieldMemo::shared().noteBlind(*front, now);
            done(value);
        };
        if (BlindFieldMemo::shared().isKnownBlind(front, now)) return readValue(DeliveryTarget::element(context), false);
        DeliveryTarget::elementPatient(context, [readValue](ElementRef element) { readValue(element, true); });
    };
    ops.verifyLastPaste = [context, hold](const std::string& chunk, bool entire, std::function<void(bool)> done) {
        // Fresh: the check comes within 1.5 s of the paste's board write.
        const auto before = hold->millisecondsSinceBoardWrite();
        const std::optional<bool> fresh = before ? std::optional<bool>(*before <= 1500) : std::nullopt;
        PasteVerification::lastPasteLanded(context, chunk, entire, [context, hold, chunk, fresh, done](bool landed) {
            auto elapsed = hold->millisecondsSinceBoardWrite();
            if (elapsed) elapsed = std::max<std::int64_t>(0, *elapsed);
            verifyLatencyNote(elapsed, fresh, static_cast<std::int64_t>(text::graphemeCount(chunk)), context.log);
            if (landed && PasteVerification::lastVerifyConfirmed) hold->noteLandingConfirmed();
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
