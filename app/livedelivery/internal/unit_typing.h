// Typing a streamed dictation's committed text at the cursor, unit by unit: committed text waits
// behind the live gate, is cut into units by the planner, queued, and typed one unit at a time by a
// single drain, in order, through the delivery gate (held while another application is in front).
// Each unit's core is normalised, a name or number cut at the previous unit's end is rejoined in
// place, the seam space or the first unit's separator is added, a repeat of text already typed is
// skipped when the committed text was revised inside what was typed (a repeat that follows it is
// speech said again, and typed), a Latin sentence mark is held back for the next paste, and a
// finished sentence is handed to the polish.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/runtime/executor.h"
#include "app/livedelivery/caret_guard.h"
#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"
#include "app/livedelivery/field_recovery.h"
#include "app/livedelivery/polish_in_place.h"
#include "app/livedelivery/streaming_delivery_planner.h"

namespace orvel::livedelivery {

class UnitTyping {
public:
    using Unit = StreamingDeliveryPlanner::Unit;

    struct Operations {
        std::function<std::string(const std::string&)> normalize;
        std::function<bool()> isDeliveryOpen;
        // Seconds until the live gate opens; none: not during this dictation. May be left empty.
        std::function<std::optional<double>()> deliveryOpensIn;
        double gateRecheck = 0.25;
        DeliveryLog log;
    };

    // The planner hands out only what follows the text the ledger starts with.
    UnitTyping(DeliveryOwner owner, runtime::Executor& main, DeliveryLedger& ledger, CaretGuard& caret,
               FieldRecovery& recovery, PolishInPlace& polish, taileditor::LiveField& field, Operations operations);

    void ingest(const std::string& committed);

    // --- The end of the dictation.
    // The rest the planner kept goes in as the final unit; no recheck runs after this.
    void closeIntake(const std::string& committed);
    // `then` runs once the drain running now has ended; false when none runs.
    bool whenDrained(Done then);
    std::size_t queuedCount() const { return queue_.size(); }
    // The units still queued (and the word end held before them) as one raw text; the queue is emptied.
    std::string takeQueuedRaw();
    // The word end the last unit held back, typed as the final piece.
    void queueHeldWordTail();
    void flushHeldEnder(Done done);
    // Cancelled: the queue and the drain stop here.
    void stop();
    // Abandoned: the queue is dropped and `then` runs after the drain in flight, or soon.
    void letGoOfDrain(Done then);

    bool hasPendingRecheck() const { return openingRecheck_.valid() && !openingRecheck_.isCancelled(); }
    // The raw text of the units still queued, and whether the last of them ends the dictation.
    std::pair<std::string, bool> lookahead() const;

private:
    struct QueuedUnit {
        Unit unit;
        bool isFinal = false;
        runtime::SteadyTime queuedAt{};
    };
    struct DrainRun {
        bool cancelled = false;
        bool ended = false;
        std::vector<Done> waiters;
    };
    // The rejoin of a name or number cut at the previous unit's end.
    enum class Rejoin { consumed, continued, unchanged };

    void enqueue(Unit unit, bool isFinal);
    void startDrainingIfIdle();
    void drainStep(std::shared_ptr<DrainRun> run);
    void askGate(std::shared_ptr<DrainRun> run);
    void gateAnswered(const std::shared_ptr<DrainRun>& run, delivery::DeliveryGate verdict);
    void deliverNext(const std::shared_ptr<DrainRun>& run);
    void endDrain(const std::shared_ptr<DrainRun>& run);
    void deliver(const QueuedUnit& unit, Done done);
    void deliverPiece(const QueuedUnit& unit, std::string leadingPart, std::string head, std::string trailing,
                      Done handOff, Done done);
    void rejoinStage(const std::string& rawCore, const std::string& normalizedCore,
                     std::function<void(Rejoin, std::string)> done);
    void rejoinRules(const std::string& rawCore, const std::string& normalizedCore,
                     std::function<void(Rejoin, std::string)> done);
    void rejoinWith(std::string oldText, std::string newText, std::string remainder, bool latin,
                    std::function<void(Rejoin, std::string)> done);
    void scheduleGateOpenRecheck();
    void scheduleOpeningRecheck();
    void scheduleRecheck(double seconds);
    void log(const std::string& line) const { ops_.log(line); }

    DeliveryOwner owner_;
    runtime::Executor& main_;
    DeliveryLedger& ledger_;
    CaretGuard& caret_;
    FieldRecovery& recovery_;
    PolishInPlace& polish_;
    taileditor::LiveField& field_;
    Operations ops_;
    StreamingDeliveryPlanner planner_;
    std::deque<QueuedUnit> queue_;
    std::string latestCommitted_;
    bool loggedHold_ = false;
    std::optional<runtime::SteadyTime> deliveringQueuedAt_;
    std::shared_ptr<DrainRun> drainTask_;
    runtime::TaskHandle openingRecheck_;
};

}  // namespace orvel::livedelivery
