// Puts the committed text of one streamed dictation at the cursor while the user still speaks, and
// ends it: at the end the remainder is typed, the landing of the last paste is checked, and the
// finish polish runs. The work is done by roles, each with the few operations it needs, over one
// ledger of what was typed: typing units (queue, drain, seam rejoin), polishing in place (each
// sentence, then the finish polish), recovering a field someone else changed, checking the landing,
// and the caret guard every paste goes through. This class builds them from one record of outside
// effects and the live field, and holds them together; the session and the tests read the ledger,
// and change it only through the delivery's events.
//
// Every operation runs on the main executor; asynchronous steps are continuations on it. Outside
// effects are injected as Operations; tasks hold the delivery weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/runtime/executor.h"
#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"
#include "app/livedelivery/finish_polish.h"
#include "app/livedelivery/streaming_delivery_planner.h"
#include "app/taileditor/live_field.h"

namespace orvel::livedelivery {

class CaretGuard;
class FieldRecovery;
class LandingCheck;
class PolishInPlace;
class UnitTyping;

class StreamingCursorDelivery : public std::enable_shared_from_this<StreamingCursorDelivery> {
public:
    using Unit = StreamingDeliveryPlanner::Unit;
    using Done = livedelivery::Done;
    using Prepared = livedelivery::Prepared;
    using Outcome = DeliveryLedger::Outcome;
    using NotTyped = DeliveryLedger::NotTyped;
    using SalvageClipboard = livedelivery::SalvageClipboard;

    // What the delivery decides with besides its field: the clean-up and polish of typed text, the
    // live gate's timing, the finish-polish switches, the end of the dictation, the log.
    struct Operations {
        std::function<std::string(const std::string&)> normalize;
        Prepare prepare;
        std::function<bool()> isDeliveryOpen;
        // Seconds until the live gate opens; none: not during this dictation. May be left empty.
        std::function<std::optional<double>()> deliveryOpensIn;
        std::function<bool()> isFinishPolishEnabled;
        std::function<bool(const std::string&)> isFinishPolishRemainderTooShort;
        std::function<bool()> stillOwnsCursor;
        double pasteVerifyDelay = 0.6;
        std::string finalSuffix;
        Done didFinish;
        double gateRecheck = 0.25;
        SalvageClipboard clipboard;
        // Whether the user's clipboard, to be kept across the dictation, could not be read. May be left empty.
        std::function<bool()> clipboardNotKept;
        // Leaves a dictation none of which reached the field on the clipboard as the user's own
        // copy, in place of what was copied before; false when the board did not take it. May be
        // left empty (nothing is left there).
        std::function<bool(const std::string&)> keepOnClipboard;
        // The delivery log.
        std::function<void(const std::string&)> log;
    };

    // What the session hears of this dictation after its last paste. Any may be left empty.
    struct Events {
        std::function<void(const std::string& delivered)> onFinishPolishApplied;
        Done onFinishPolishRefused;
        std::function<void(const std::string& reason)> onFinishPolishFailed;
        // Once per dictation, when nothing more will change the field.
        Done onFinishPolishSettled;
        std::function<void(std::int64_t chars)> onClipboardFallback;
    };

    // The roles act on the field through `field`, which lives as long as the delivery. A dictation
    // that continues a field already holding text it typed starts from `start`.
    static std::shared_ptr<StreamingCursorDelivery> make(runtime::Executor& mainExecutor,
                                                         std::shared_ptr<taileditor::LiveField> field,
                                                         Operations operations, Events events = {},
                                                         DeliveryLedger::Start start = {});
    ~StreamingCursorDelivery();

    // The delivery log's one writer, reached through this class as everywhere else.
    static void logDelivery(const std::string& line);

    void ingest(const std::string& committed);
    // A paste the session could not put into the field (see `NotTyped`): the text leaves the
    // ledger, and nothing after it is typed, so the field never holds a later unit without an
    // earlier one.
    void pasteNotTyped(const std::string& pasted, NotTyped why);
    void finish(const std::string& committed, std::function<void(Outcome)> done);
    Outcome abandon();
    void cancel();

    const DeliveryLedger& ledger() const { return ledger_; }
    // A recheck of the live gate or the opening wait is scheduled.
    bool hasPendingRecheck() const;

private:
    struct Ending {
        std::function<std::string(const std::string&)> normalize;
        std::string finalSuffix;
        std::function<bool()> stillOwnsCursor;
        Done didFinish;
        DeliveryLog log;
        std::function<bool(const std::string&)> keepOnClipboard;
    };

    StreamingCursorDelivery(runtime::Executor& mainExecutor, DeliveryLedger::Start start);
    void assemble(std::shared_ptr<taileditor::LiveField> field, Operations operations, Events events);
    void finishAfterDrain(std::function<void(Outcome)> done);
    Outcome endHeld();
    void endTyped(std::function<void(Outcome)> done);
    void log(const std::string& line) const { ending_.log(line); }

    runtime::Executor& main_;
    std::shared_ptr<taileditor::LiveField> field_;
    DeliveryLedger ledger_;
    Ending ending_;
    std::unique_ptr<CaretGuard> caret_;
    std::unique_ptr<FieldRecovery> recovery_;
    std::unique_ptr<LandingCheck> landing_;
    std::unique_ptr<PolishInPlace> polish_;
    std::unique_ptr<FinishPolish> finishPolish_;
    std::unique_ptr<UnitTyping> typing_;
};

}  // namespace orvel::livedelivery
