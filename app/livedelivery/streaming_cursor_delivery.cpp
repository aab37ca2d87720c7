#include "app/livedelivery/streaming_cursor_delivery.h"

#include "app/runtime/delivery_log.h"
#include "app/livedelivery/caret_guard.h"
#include "app/livedelivery/internal/delivery_text.h"
#include "app/livedelivery/field_recovery.h"
#include "app/livedelivery/internal/landing_check.h"
#include "app/livedelivery/polish_in_place.h"
#include "app/livedelivery/internal/streaming_seams.h"
#include "app/livedelivery/internal/unit_typing.h"

namespace orvel::livedelivery {

using delivery_text::n;

void StreamingCursorDelivery::logDelivery(const std::string& line) { ::orvel::runtime::DeliveryLog::logDelivery(line); }

std::shared_ptr<StreamingCursorDelivery> StreamingCursorDelivery::make(runtime::Executor& mainExecutor,
                                                                       std::shared_ptr<taileditor::LiveField> field,
                                                                       Operations operations, Events events,
                                                                       DeliveryLedger::Start start) {
    auto delivery =
        std::shared_ptr<StreamingCursorDelivery>(new StreamingCursorDelivery(mainExecutor, std::move(start)));
    delivery->assemble(std::move(field), std::move(operations), std::move(events));
    return delivery;
}

StreamingCursorDelivery::StreamingCursorDelivery(runtime::Executor& mainExecutor, DeliveryLedger::Start start)
    : main_(mainExecutor), ledger_(std::move(start)) {}
StreamingCursorDelivery::~StreamingCursorDelivery() = default;

// Each role gets the field and the operations it uses; the roles' continuations hold this delivery
// weakly, and the delivery holds the field as long as the roles.
void StreamingCursorDelivery::assemble(std::shared_ptr<taileditor::LiveField> field, Operations ops, Events events) {
    if (!ops.log) ops.log = [](const std::string& line) { logDelivery(line); };
    if (!ops.normalize) ops.normalize = [](const std::string& t) { return t; };
    if (!ops.isDeliveryOpen) ops.isDeliveryOpen = [] { return true; };
    if (!ops.stillOwnsCursor) ops.stillOwnsCursor = [] { return true; };
    if (!ops.didFinish) ops.didFinish = [] {};
    field_ = std::move(field);
    taileditor::LiveField& f = *field_;
    const DeliveryOwner owner = std::weak_ptr<const void>(shared_from_this());

    ending_ = Ending{ops.normalize, ops.finalSuffix, ops.stillOwnsCursor, ops.didFinish, ops.log, ops.keepOnClipboard};
    caret_ = std::make_unique<CaretGuard>(owner, ledger_, f);
    recovery_ = std::make_unique<FieldRecovery>(
        owner, main_, ledger_, *caret_, f,
        FieldRecovery::Operations{ops.clipboard, ops.log, std::move(events.onClipboardFallback)});
    landing_ = std::make_unique<LandingCheck>(owner, main_, ledger_, *caret_, f,
                                              LandingCheck::Operations{ops.pasteVerifyDelay, ops.log});
    // The polish reads the queue the typing holds; the typing is made last, so it is asked late.
    polish_ = std::make_unique<PolishInPlace>(
        owner, ledger_, *recovery_, f,
        PolishInPlace::Operations{ops.prepare, ops.stillOwnsCursor, [this] { return typing_->lookahead(); }, ops.log});
    finishPolish_ = std::make_unique<FinishPolish>(
        owner, main_, ledger_, *polish_, f,
        FinishPolish::Operations{ops.isFinishPolishEnabled, ops.isFinishPolishRemainderTooShort, ops.stillOwnsCursor,
                                 ops.didFinish, ops.log},
        FinishPolish::Events{std::move(events.onFinishPolishApplied), std::move(events.onFinishPolishRefused),
                             std::move(events.onFinishPolishFailed), std::move(events.onFinishPolishSettled)});
    typing_ = std::make_unique<UnitTyping>(
        owner, main_, ledger_, *caret_, *recovery_, *polish_, f,
        UnitTyping::Operations{ops.normalize, ops.isDeliveryOpen, ops.deliveryOpensIn, ops.gateRecheck, ops.log});
}

void StreamingCursorDelivery::ingest(const std::string& committed) { typing_->ingest(committed); }
bool StreamingCursorDelivery::hasPendingRecheck() const { return typing_->hasPendingRecheck(); }

void StreamingCursorDelivery::pasteNotTyped(const std::string& pasted, NotTyped why) {
    ledger_.takeBackNotTyped(pasted, why);
}

// --- Ending ----------------------------------------------------------------------------------------

void StreamingCursorDelivery::finish(const std::string& committed, std::function<void(Outcome)> done) {
    ledger_.markFinishing();
    typing_->closeIntake(committed);
    auto weak = weak_from_this();
    if (typing_->whenDrained([weak, done]() mutable {
            if (auto self = weak.lock()) self->finishAfterDrain(std::move(done));
        }))
        return;
    finishAfterDrain(std::move(done));
}

void StreamingCursorDelivery::finishAfterDrain(std::function<void(Outcome)> done) {
    if ((ledger_.heldGate() && typing_->queuedCount() > 0) || ledger_.notTyped()) return done(endHeld());
    if (!ledger_.heldWordTail().empty() && !ledger_.isCancelled()) {
        // The end the last unit held back goes in as the final piece, then the finish goes on.
        typing_->queueHeldWordTail();
        typing_->whenDrained([weak = weak_from_this(), done]() mutable {
            if (auto self = weak.lock()) self->finishAfterDrain(std::move(done));
        });
        return;
    }
    typing_->flushHeldEnder([weak = weak_from_this(), done]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->endTyped(std::move(done));
    });
}

// Units held at the gate, or a unit that did not reach the field: nothing more is typed.
StreamingCursorDelivery::Outcome StreamingCursorDelivery::endHeld() {
    const std::string units = n(static_cast<std::int64_t>(typing_->queuedCount()));
    const bool other = ledger_.heldGate() == delivery::DeliveryGate::otherApp;
    const bool unread = ledger_.notTyped() == NotTyped::unread && !other;
    if (unread) {
        log("deliver: stopped after a paste its program never read — " + units +
            " unit(s) after it not pasted; the rest stays on the clipboard");
    } else if (ledger_.notTyped() && !other) {
        log("deliver: stopped after a unit that did not reach the field — " + units +
            " unit(s) after it not pasted, in History (tickets 394/401)");
    } else {
        log("deliver: stopped with " + units + " unit(s) held (" + (other ? "other app" : "no text field") +
            ") — not pasted, in History (tickets 394/401)");
    }
    // The held units as one raw text, cleaned once as the typed road cleans it: a word or a number
    // cut at a unit's end is whole again before the clean-up sees it.
    const std::string raw = typing_->takeQueuedRaw();
    const std::string ender = ledger_.takeHeldEnder();
    std::string held;
    if (other || unread) {
        const auto framed = StreamingSeams::split(raw);
        held = ender + framed.leading + (framed.core.empty() ? std::string() : ending_.normalize(framed.core)) +
               framed.trailing;
    }
    Outcome o = ledger_.outcome();
    if (unread) {
        o.unreadTail = ledger_.unreadText() + held;
        held.clear();
        // Before the finish lets the clipboard hold go, so the user's earlier copy is not handed back over it.
        if (ending_.keepOnClipboard) o.keptOnClipboard = ending_.keepOnClipboard(o.unreadTail);
    }
    ending_.didFinish();
    finishPolish_->announceSettled();
    o.tailWasLost = true;
    o.heldForFocus = ledger_.notTyped() && !other ? std::nullopt : ledger_.heldGate();
    o.heldText = held;
    o.fieldPollutionExcess.reset();
    return o;
}

// Everything typed: the final suffix, the landing check (the finish polish asked early meanwhile),
// then the outcome and the finish polish.
void StreamingCursorDelivery::endTyped(std::function<void(Outcome)> done) {
    auto weak = weak_from_this();
    auto verify = [weak, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        self->finishPolish_->prefetch();
        self->landing_->verifyTailLanded([weak, done = std::move(done)] {
            auto again = weak.lock();
            if (!again) return;
            Outcome o = again->ledger_.outcome();
            // Before the finish lets the clipboard hold go, so it is not handed back over the dictation.
            if (o.nothingLanded && again->ending_.keepOnClipboard)
                o.keptOnClipboard = again->ending_.keepOnClipboard(o.deliveredText);
            again->finishPolish_->start();
            done(std::move(o));
        });
    };
    if (!ending_.finalSuffix.empty() && !ledger_.deliveredText().empty() && !ledger_.isCancelled()) {
        ledger_.appendTyped(ending_.finalSuffix);
        return caret_->pasteWithCaretGuard(ending_.finalSuffix, std::move(verify));
    }
    verify();
}

StreamingCursorDelivery::Outcome StreamingCursorDelivery::abandon() {
    ledger_.markCancelled();
    ledger_.clearSentence();
    Outcome o = ledger_.outcome();
    o.fieldPollutionExcess.reset();
    o.deliveryUnverified = false;
    // The held mark is typed even when the caller lets go of the delivery right away.
    typing_->letGoOfDrain([self = shared_from_this()] {
        const Done& didFinish = self->ending_.didFinish;
        const std::string ender = self->ledger_.takeHeldEnder();
        if (ender.empty()) return didFinish();
        if (!self->ending_.stillOwnsCursor() || !self->caret_->canPaste()) return didFinish();
        self->ledger_.appendTyped(ender);
        self->caret_->pasteUnguarded(ender, didFinish);
    });
    return o;
}

void StreamingCursorDelivery::cancel() {
    ledger_.markCancelled();
    typing_->stop();
    ledger_.takeHeldEnder();
    ledger_.takeHeldWordTail();
    ending_.didFinish();
}

}  // namespace orvel::livedelivery
