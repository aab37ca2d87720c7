// Puts the committed text of one streamed dictation at the cursor while the user still speaks:
// committed text waits behind the live gate, is cut into units by the planner, queued, and pasted
// one unit at a time by a single drain, in order, through the delivery gate (held while another
// application is in front). At the end the remainder is pasted, the landing of the last paste is
// checked once (retried once when it is confirmed missing), and foreign text in the field is
// flagged. The field recoveries (reset, rollback, clipboard fallback) bring the ledger of what was
// typed back in line with a field someone else changed.
//
// Every operation runs on the main executor; asynchronous steps are continuations on it. Outside
// effects are injected as Operations; tasks hold the delivery weakly.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/livedelivery/streaming_delivery_planner.h"
#include "app/livedelivery/streaming_seams.h"

namespace orvel {
class Pasteboard;
}

namespace orvel::livestream {

class StreamingCursorDelivery : public std::enable_shared_from_this<StreamingCursorDelivery> {
public:
    using Unit = StreamingDeliveryPlanner::Unit;
    using Done = std::function<void()>;

    struct Prepared {
        std::string text;
        std::optional<std::string> polishFailure;
    };

    struct QueuedUnit {
        Unit unit;
        bool isFinal = false;
        SteadyTime queuedAt{};
    };

    struct Outcome {
        std::string rawText;
        std::string deliveredText;
        std::int64_t chunkCount = 0;
        std::int64_t polishFailures = 0;
        std::optional<std::string> firstPolishFailure;
        std::int64_t tailEditRefusals = 0;
        bool tailWasLost = false;
        bool tailPasteFailed = false;
        std::optional<std::int64_t> fieldPollutionExcess;
        bool deliveryUnverified = false;
        std::optional<DeliveryGate> heldForFocus;
        std::string heldText;
    };

    // The clipboard of the last-resort fallback: the salvage is staged for the user to paste, and
    // the user's clipboard (from before the dictation while its hold has it) comes back after
    // `salvageHoldSeconds` unless the board no longer holds the salvage.
    struct SalvageClipboard {
        std::shared_ptr<Pasteboard> board;
        double salvageHoldSeconds = 60.0;
    };

    struct Operations {
        std::function<std::string(const std::string&)> normalize;
        std::function<void(const std::string& text, const std::optional<std::string>& priorContext,
                           std::function<void(Prepared)>)>
            prepare;
        std::function<void(const std::string& text, Done)> paste;
        std::function<void(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                           std::function<void(bool)>)>
            replaceTail;
        std::function<bool()> isDeliveryOpen;
        // Seconds until the live gate opens; none: not during this dictation. May be left empty.
        std::function<std::optional<double>()> deliveryOpensIn;
        std::function<bool()> isFinishPolishEnabled;
        std::function<bool(const std::string&)> isFinishPolishRemainderTooShort;
        std::function<bool()> stillOwnsCursor;
        std::function<void(const std::string& chunk, bool entire, std::function<void(bool)>)> verifyLastPaste;
        std::function<void(const std::string& chunk, bool entire, std::function<void(std::optional<bool>)>)>
            confirmTailPresent;
        std::function<void(const std::string& chunk, bool entire, std::function<void(bool)>)> earlyLandingProbe;
        double pasteVerifyDelay = 0.6;
        std::string finalSuffix;
        std::function<void(std::function<void(std::optional<std::string>)>)> readFocusedField;
        std::function<bool()> verifyWasBlind;
        Done didFinish;
        std::function<bool()> isFieldKnownBlind;
        std::function<void(std::function<void(DeliveryGate)>)> deliveryGate;
        double gateRecheck = 0.25;
        std::function<DictationSeparator::Context()> precedingContext;
        std::function<bool()> isFieldStillBlind;
        std::function<bool(WallTime)> userActedSince;
        // The platform pieces of the field recoveries and the caret guard.
        std::function<std::optional<std::string>()> frontmostWindowTitle;
        std::function<void(const std::string& salvage, std::function<void(std::optional<std::string>)>)>
            restoreSalvage;
        std::function<void(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                           std::function<void(std::optional<std::string>)>)>
            observeAndReanchorCaret;
        SalvageClipboard clipboard;
        // The delivery log.
        std::function<void(const std::string&)> log;
    };

    static std::shared_ptr<StreamingCursorDelivery> make(Executor& mainExecutor, Operations operations);

    // The delivery log's one writer, reached through this class as everywhere else.
    static void logDelivery(const std::string& line);

    void ingest(const std::string& committed);
    // A paste the session could not put into the field: handed to the return delivery (its
    // application was away at the end), lost (it was in front but the paste did not go out), or
    // dropped (the dictation was cancelled or its application quit). The text leaves the ledger,
    // and nothing after it is typed, so the field never holds a later unit without an earlier one.
    enum class NotTyped { handedOver, lost, dropped };
    void pasteNotTyped(const std::string& pasted, NotTyped why);
    void finish(const std::string& committed, std::function<void(Outcome)> done);
    Outcome abandon();
    void cancel();

    // Field baseline, resync and recovery.
    void captureFieldBaselineIfNeeded(Done done);
    void resyncToFieldIfExternallyReset(const std::string& expected, const std::string& pending,
                                        std::function<void(bool)> done);
    void recoverRolledBackField(const std::string& expected, const std::string& pending,
                                std::function<void(bool)> done);
    void stageClipboardFallback(const std::string& expected, const std::string& pending,
                                std::function<void(bool)> done);

    // Landing verification and the foreign-content check.
    void verifyTailLanded(Done done);
    void flagForeignFieldContent(const std::optional<std::string>& retriedChunk, Done done);
    void pasteWithCaretGuard(const std::string& text, Done done);

    // Sentence polish in place: the sentence just finished is polished with the last sentences of
    // the field as context and swapped in by a tail replacement; what is final is recorded.
    void polishSentence(Done done);
    void replaceTailUnit(const std::string& oldText, const std::string& newText, std::function<void(bool)> done);
    void confirmTail(std::int64_t length);

    // Finish-time polish: what no sentence polish confirmed is polished piece by piece after the
    // last paste and swapped in at once, within the window and unless the user acted first.
    struct FinishPiece {
        bool isConfirmed = false;
        std::string text;
        bool operator==(const FinishPiece&) const = default;
    };
    std::vector<FinishPiece> finishPolishPieces(const std::string& remainder) const;
    void prefetchFinishPolish();
    void startFinishPolish();

    std::string takeHeldEnder(const std::string& foldingInto) {
        return StreamingSeams::takeHeldEnder(heldEnder, foldingInto);
    }

    // Callbacks the session sets.
    std::function<void(const std::string&)> onFinishPolishApplied = [](const std::string&) {};
    Done onFinishPolishRefused = [] {};
    std::function<void(std::int64_t)> onClipboardFallback = [](std::int64_t) {};
    std::function<void(const std::string&)> onFinishPolishFailed = [](const std::string&) {};
    Done onFinishPolishSettled = [] {};

    // State (read by the session and by tests).
    StreamingDeliveryPlanner planner;
    std::deque<QueuedUnit> queue;
    bool isCancelled = false;
    bool isFinishing = false;
    std::string rawText;
    std::string deliveredText;
    std::int64_t chunkCount = 0;
    std::int64_t polishFailures = 0;
    std::optional<std::string> firstPolishFailure;
    std::int64_t tailEditRefusals = 0;
    bool tailPasteFailed = false;
    std::optional<std::string> lastPastedChunk;
    std::int64_t pastedChunkCount = 0;
    std::optional<std::int64_t> fieldBaselineChars;
    bool fieldBaselineRequested = false;
    std::optional<std::int64_t> fieldPollutionExcess;
    bool deliveryUnverified = false;
    std::int64_t polishConfirmedLength = 0;
    struct Island {
        std::int64_t offset = 0, length = 0;
    };
    std::vector<Island> confirmedIslands;
    std::string sentenceRawAccumulator;
    std::int64_t sentenceHeadLength = 0;
    std::optional<DeliveryGate> heldGate;
    std::optional<NotTyped> notTyped;
    bool loggedHold = false;
    bool sawBlindField = false;
    std::string heldEnder;
    // The raw end of the last unit that may still grow (a word cut inside, the number phrase before
    // it): not cleaned up alone and not typed yet; it leads the next unit.
    std::string heldWordTail;
    std::string latestCommitted;
    std::optional<SteadyTime> deliveringQueuedAt;
    std::optional<std::string> lastDeliveryEid;
    bool separatorChecked = false;
    bool lastPasteEndedWithSpokenDotCut = false;
    // Finish-time polish.
    double finishPolishWindow = 3.0;
    std::optional<WallTime> finishPolishStartedAt;
    bool finishPolishWindowClosed = false;
    bool isReplacingFinishTail = false;
    bool finishPolishSettledOnce = false;
    bool hasPendingRecheck() const { return openingRecheck_.valid() && !openingRecheck_.isCancelled(); }
    bool isDraining() const { return drainTask_ != nullptr; }

private:
    struct DrainRun {
        bool cancelled = false;
        bool ended = false;
        std::vector<Done> waiters;
    };

    StreamingCursorDelivery(Executor& mainExecutor, Operations operations);
    void log(const std::string& line) const;
    void enqueue(Unit unit, bool isFinal);
    void startDrainingIfIdle();
    void drainStep(std::shared_ptr<DrainRun> run);
    void askGate(std::shared_ptr<DrainRun> run);
    void endDrain(const std::shared_ptr<DrainRun>& run);
    void deliver(const QueuedUnit& unit, Done done);
    void scheduleGateOpenRecheck();
    void scheduleOpeningRecheck();
    void scheduleRecheck(double seconds);
    void flushHeldEnder(Done done);
    // The rejoin of a name or number cut at the previous unit's end.
    enum class Rejoin { consumed, continued, unchanged };
    void rejoinStage(const std::string& rawCore, const std::string& normalizedCore,
                     std::function<void(Rejoin, std::string)> done);
    void rejoinWith(std::string oldText, std::string newText, std::string remainder, bool latin,
                    std::function<void(Rejoin, std::string)> done);
    void deliverPiece(const QueuedUnit& unit, std::string leadingPart, std::string head, std::string trailing,
                      Done handOff, Done done);
    void finishAfterDrain(std::function<void(Outcome)> done);
    Outcome outcomeNow() const;
    struct FinishPrefetch;
    struct FinishRun;
    struct PieceParts;
    PieceParts pieceParts(const FinishPiece& piece, bool first) const;
    bool polishable(const PieceParts& parts) const;
    void prepareFinishPiece(const std::string& core, const std::optional<std::string>& context,
                            std::function<void(Prepared)> done);
    void finishPieceStep(std::shared_ptr<FinishRun> run);
    void finishReplace(std::shared_ptr<FinishRun> run);
    void settleFinishPolish();
    void watchFinishPolishWindow(WallTime startedAt, SteadyTime steadyStart, Done releaseClipboard);
    void watchTick(std::shared_ptr<bool> cancelled, WallTime startedAt, SteadyTime steadyStart, Done releaseClipboard);
    std::optional<std::string> chooseAgainstEcho(const std::string& original, const std::string& polished,
                                                 const std::optional<std::string>& context, const char* which) const;
    void probeThenCheck(const std::string& chunk, bool entire, double elapsed,
                        std::shared_ptr<std::function<void()>> check);
    void retryTail(const std::string& chunk, bool entire, Done done);
    void blindPassRule();
    void callDidFinish();

    Executor& main_;
    Operations ops_;
    Logger logger_{"com.orvelapp.orvel", "StreamingCursorDelivery"};
    std::shared_ptr<DrainRun> drainTask_;
    TaskHandle openingRecheck_;
    std::shared_ptr<FinishPrefetch> finishPrefetch_;
    std::shared_ptr<bool> finishPolishWatch_;
    SteadyTime finishPolishSteadyStart_{};
};

}  // namespace orvel::livestream
