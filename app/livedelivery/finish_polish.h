// Finish-time polish of a streamed dictation: what no sentence polish confirmed is polished piece by
// piece after the last paste (the first piece asked for early, while the landing check runs) and
// swapped in at once, within the window and unless the user pressed a key or clicked first. Every
// run ends with one "settled" to the session, which holds the delivery until then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/clock.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"
#include "app/livedelivery/polish_in_place.h"

namespace orvel::livedelivery {

class FinishPolish {
public:
    struct Operations {
        std::function<bool()> isFinishPolishEnabled;
        std::function<bool(const std::string&)> isFinishPolishRemainderTooShort;
        std::function<bool()> stillOwnsCursor;
        Done didFinish;
        DeliveryLog log;
    };
    // What the session hears of the finish polish.
    struct Events {
        std::function<void(const std::string& delivered)> applied;
        Done refused;
        std::function<void(const std::string& reason)> failed;
        Done settled;
    };

    struct Piece {
        bool isConfirmed = false;
        std::string text;
        bool operator==(const Piece&) const = default;
    };

    FinishPolish(DeliveryOwner owner, runtime::Executor& main, DeliveryLedger& ledger, PolishInPlace& polish,
                 taileditor::LiveField& field, Operations operations, Events events);

    // The remainder (what follows the confirmed leading part of `confirmedLength` characters) cut into
    // unconfirmed and confirmed pieces; an island reaching outside the remainder is skipped.
    static std::vector<Piece> finishPolishPieces(const std::string& remainder, std::int64_t confirmedLength,
                                                 const std::vector<DeliveryLedger::Island>& islands);
    void prefetch();
    void start();
    // The session's "settled" for a dictation that ends without a finish polish run.
    void announceSettled() { events_.settled(); }

private:
    struct Prefetch;
    struct Run;
    struct PieceParts;
    PieceParts pieceParts(const Piece& piece, bool first) const;
    bool polishable(const PieceParts& parts) const;
    bool isWanted() const;
    void prepare(const std::string& core, const std::optional<std::string>& context,
                 std::function<void(Prepared)> done);
    void step(std::shared_ptr<Run> run);
    void pieceAnswered(const std::shared_ptr<Run>& run, const PieceParts& parts,
                       const std::optional<std::string>& context, const Prepared& result);
    void replace(std::shared_ptr<Run> run);
    void replaced(const std::shared_ptr<Run>& run, bool landed);
    void settle();
    void end();
    void watchWindow(runtime::SteadyTime startedAt, Done releaseClipboard);
    void watchTick(std::shared_ptr<bool> cancelled, runtime::SteadyTime startedAt, Done releaseClipboard);
    void log(const std::string& line) const { ops_.log(line); }

    DeliveryOwner owner_;
    runtime::Executor& main_;
    DeliveryLedger& ledger_;
    PolishInPlace& polish_;
    taileditor::LiveField& field_;
    Operations ops_;
    Events events_;
    runtime::Logger logger_{"com.orvelapp.orvel", "StreamingCursorDelivery"};
    double window_ = 3.0;
    // On the steady clock, for the window and for the user's input alike.
    std::optional<runtime::SteadyTime> startedAt_;
    bool windowClosed_ = false;
    bool isReplacingTail_ = false;
    bool settledOnce_ = false;
    std::shared_ptr<Prefetch> prefetch_;
    std::shared_ptr<bool> watch_;
};

}  // namespace orvel::livedelivery
