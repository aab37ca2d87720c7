// Swaps text just delivered at the end of the focused field (its tail) for another text in place:
// a direct accessibility write of the selected text, else selecting the tail and pasting over it
// behind a last-moment keystroke gate, else a whole-field select-all rewrite when the field provably
// holds the delivery's record, else the loopback bridge to a cooperating page. The user's typing
// always wins: any key or click during an attempt makes it stand down, and how it stood down is left
// in its TailStandDownNote. Every decision goes to the delivery log.
//
// Also: the field-length trend kept per field identity, the salvage restore and the caret
// re-anchoring used by streamed delivery. Everything runs on the main executor, in continuation
// style; the outside world arrives through CursorTailEditor::Environment.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/user_input_watch.h"
#include "app/runtime/clock.h"

namespace orvel {

// How the latest tail replacement stood down; read by streamed delivery after a failed replacement.
// One per tail editor, handed to the streamed delivery that edits through it.
class TailStandDownNote {
public:
    enum class Outcome {
        nothingWritten,
        writtenUnaccounted,
        writtenAndRemoved,
        writtenAndLeft,
        writtenInsertedCopy,
        restoredAfterHisKey,
        lostToHisKey,
    };
    static const char* name(Outcome outcome);
    Outcome outcome() const;
    void setOutcome(Outcome outcome);

private:
    mutable std::mutex lock_;
    Outcome outcome_ = Outcome::nothingWritten;
};

// The text with every whitespace character removed; comparisons that must not care about blanks.
struct PriorContextEchoGuard {
    static std::string collapsingWhitespace(const std::string& text);
};

class CursorTailEditor : public std::enable_shared_from_this<CursorTailEditor> {
public:
    enum class Refusal { noPermission, noFocusedField, fieldUnreadable, tailNotOurs, caretMovedAway, selectionRefused };
    static const char* name(Refusal refusal);

    struct StickVerdict {
        enum class Kind { stuck, unreadable, observed };
        Kind kind = Kind::stuck;
        std::optional<std::int64_t> location;
        std::optional<std::int64_t> length;
        bool stable = false;
        bool operator==(const StickVerdict&) const = default;
        static StickVerdict stuck() { return {}; }
        static StickVerdict unreadable() { return {Kind::unreadable, std::nullopt, std::nullopt, false}; }
        static StickVerdict observed(std::optional<std::int64_t> l, std::optional<std::int64_t> n, bool s) {
            return {Kind::observed, l, n, s};
        }
    };

    struct KeystrokeLossVerdict {
        enum class Kind { intact, lost, unaccountable };
        Kind kind = Kind::unaccountable;
        std::int64_t offset = 0;  // UTF-16 position where the tail began (lost only)
        std::string typed;        // what the user's keys left in its place (lost only)
        bool operator==(const KeystrokeLossVerdict&) const = default;
    };

    struct WholeFieldKeys {
        enum class Kind { abandonedBeforeSelectAll, selectAllNotPosted, abandonedBeforePaste, keysPosted };
        Kind kind = Kind::keysPosted;
        std::optional<std::string> reason;
        bool operator==(const WholeFieldKeys&) const = default;
    };

    // Per field identity, the character counts of its last reads (-1: unreadable), oldest first.
    struct FieldLengthTrend {
        int capacity = 5;
        std::vector<int> lengths;
        void record(int length);
        std::string trendLine() const;
        bool operator==(const FieldLengthTrend&) const = default;
    };

    // The trends kept, per field identity, at most `kTrackedFields` of them (the least recently
    // read goes first). One per tail editor, guarded by a lock as the reads may be noted from
    // another thread.
    class FieldTrends {
    public:
        // The read recorded; the length the field had before it, if any, and the trend now.
        std::pair<std::optional<int>, FieldLengthTrend> record(const std::string& identity, int length);
        std::optional<FieldLengthTrend> trend(const std::string& identity) const;

    private:
        struct Entry {
            FieldLengthTrend trend;
            std::uint64_t lastUse = 0;
        };
        mutable std::mutex lock_;
        std::map<std::string, Entry> trends_;
        std::uint64_t useCounter_ = 0;
    };

    // Re-checks at the last moment before a chord leaves: the wrapped trust check and script runner
    // ask `reason` first and withhold the keystroke when it answers a text.
    class KeystrokeGate {
    public:
        struct Verdict {
            std::optional<std::string> veto;
        };
        KeystrokeGate(const CursorPaster::Environment& base, std::function<std::optional<std::string>()> reason);
        const CursorPaster::Environment& environment() const { return environment_; }
        std::optional<std::string> veto() const { return verdict_->veto; }

    private:
        std::shared_ptr<Verdict> verdict_;
        CursorPaster::Environment environment_;
    };

    using BridgeReplace = std::function<void(const std::string& old, const std::string& replacement,
                                             std::function<void(bool)> completion)>;

    struct Environment {
        DeliveryContext context;            // desktop, main executor (its clock), delivery log
        CursorPaster::Environment paster;   // the live paster environment every chord goes through
        UserInputWatch* watch = nullptr;    // the user's last key or click (none: no input is seen)
        BlindFieldMemo* blindFields = nullptr;  // where an unreadable field is remembered (none: it is not)
        BridgeReplace replaceViaBridge;     // none: the bridge road answers false
        // Where the editor leaves how it stood down, and its field trends; none: its own.
        std::shared_ptr<TailStandDownNote> standDownNote;
        std::shared_ptr<FieldTrends> fieldTrends;
    };

    static std::shared_ptr<CursorTailEditor> make(Environment environment);

    // ---- The entry and its roads ----
    void replaceTail(const std::string& old, const std::string& replacement, const std::string& ledger,
                     std::function<void(bool)> completion);
    void replaceDirectly(const ElementRef& element, const std::string& value, const std::string& old,
                         const std::string& replacement, WallTime startedAt,
                         std::function<void(std::optional<bool>)> completion);
    void selectionSticksPatient(const ElementRef& element, TextRange requested,
                                std::function<void(StickVerdict)> completion);
    void pasteGuarded(const std::string& text, const ElementRef& element, const std::string& expected,
                      WallTime startedAt, std::function<void(bool posted, std::optional<std::string> veto)> completion);
    void pasteAndVerify(const ElementRef& element, const std::string& value, const std::string& old,
                        const std::string& replacement, const std::string& expected, WallTime startedAt,
                        std::function<void(bool)> completion);
    void standDownFromSelection(const ElementRef& element, const std::string& expected, const std::string& old,
                                std::function<void()> completion);
    void restoreLostTail(const ElementRef& element, const std::string& expected, const std::string& old,
                         std::function<void(bool)> completion);
    void removeStrayPaste(const std::string& pasted, const std::string& deliveredBeforeTail,
                          std::function<void(bool)> completion);
    void rewriteDuplicatedTail(const ElementRef& element, const std::string& value, const std::string& old,
                               const std::string& replacement, WallTime startedAt, std::function<void(bool)> completion);
    void sendWholeFieldRewriteKeys(const std::string& text, const CursorPaster::Environment& base,
                                   std::function<std::optional<std::string>()> reason,
                                   std::function<void(WholeFieldKeys)> completion);
    void rewriteWholeFieldViaSelectAll(const std::string& fullReplacement, std::size_t ledgerBefore,
                                       std::size_t fieldBefore, const ElementRef& element, const std::string& expected,
                                       WallTime startedAt, std::function<void(bool)> completion);

    // ---- Streamed delivery's helpers ----
    // Pastes the salvage (already on the clipboard) at the end of the field; the field text after a
    // verified restore, else none. The clipboard copy stays either way.
    void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> completion);
    // The focused field's identity now; when it differs from `lastEid` (a rebuilt element) the caret
    // is put back at the end of the delivered text.
    void observeAndReanchorCaret(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                                 std::function<void(std::optional<std::string>)> completion);
    // Records one read of a field for its length trend (none: unreadable); logs a shrink.
    void noteFieldRead(const ElementRef& element, const std::optional<std::string>& value);
    bool refuse(Refusal refusal, const std::optional<std::string>& detail = std::nullopt);

    // ---- Rules, free of effects ----
    static std::string divergence(const std::string& field, const std::string& want, std::size_t window);
    static std::string stickRefusalDetail(const std::string& prefix, const StickVerdict& verdict);
    static bool suffixMatchesIgnoringWhitespace(const std::string& text, const std::string& suffix);
    static std::optional<std::string> authoritativeReplacement(const std::string& value, const std::string& old,
                                                               const std::string& replacement,
                                                               const std::string& current);
    static std::optional<std::string> abandonReason(const std::optional<std::string>& fieldNow,
                                                    const std::string& expected, bool userActed);
    static KeystrokeLossVerdict keystrokeLossVerdict(const std::string& expected, const std::string& old,
                                                     const std::optional<std::string>& fieldNow);
    static StickVerdict stickVerdict(TextRange requested, const std::vector<std::optional<TextRange>>& reads);
    static std::int64_t titleHash(const std::string& title);
    static std::string elementIdentity(const ElementRef& element);

    // The trends kept, at most this many identities (the least recently read goes first).
    static constexpr std::size_t kTrackedFields = 64;
    std::string fieldTrendLogLine(const ElementRef& element, const std::string& value) const;
    const FieldTrends& fieldTrends() const { return *env_.fieldTrends; }
    // How the latest replacement through this editor stood down.
    std::shared_ptr<const TailStandDownNote> standDownNote() const { return env_.standDownNote; }

    // Timing constants.
    static constexpr double kRecentInputSeconds = 0.4;
    static constexpr double kStickPollSeconds = 0.04;
    static constexpr int kStickReads = 4;
    static constexpr double kSettleAfterPasteSeconds = 0.25;
    static constexpr double kStandDownPollSeconds = 0.05;
    static constexpr int kStandDownRereads = 5;
    static constexpr double kRestoreDeadlineSeconds = 2.0;
    static constexpr double kRestoreQuietSeconds = 0.15;
    static constexpr double kRestoreQuietPollSeconds = 0.03;
    static constexpr double kRestoreBackoffSeconds = 0.1;
    static constexpr double kDuplicateSettleSeconds = 0.6;
    static constexpr double kWholeFieldSettleSeconds = 0.4;
    static constexpr double kStrayClearSettleSeconds = 0.12;
    static constexpr double kStrayDeleteSettleSeconds = 0.15;
    // How long a staged corrected field stays on the clipboard before the user's content comes back.
    static constexpr double kClipboardFallbackHoldSeconds = 30.0;

private:
    explicit CursorTailEditor(Environment environment);

    WallTime now() const { return env_.context.now(); }
    bool acted(WallTime since) const;
    std::optional<WallTime> lastInput() const;
    void log(const std::string& line) const;
    void sleep(double seconds, std::function<void()> then) const { env_.context.sleep(seconds, std::move(then)); }
    bool closed() const;
    void noteBlindFrontmost();
    void wholeFieldFallback(const ElementRef& element, const std::string& value, const std::string& old,
                            const std::string& replacement, const std::string& ledger, WallTime startedAt,
                            std::optional<std::string> refusalDetail, std::function<void(bool)> completion);
    void repairOnce(const ElementRef& element, const std::string& value, const std::string& old,
                    const std::string& replacement, const std::string& expected, WallTime startedAt,
                    std::function<void(bool)> completion);
    void duplicateAttempt(int attempt, const ElementRef& element, const std::string& value, const std::string& old,
                          const std::string& replacement, WallTime startedAt, std::function<void(bool)> completion);
    void duplicateEscalation(const ElementRef& element, const std::string& value, const std::string& old,
                             const std::string& replacement, WallTime startedAt, std::function<void(bool)> completion);
    void stageCorrectedField(const std::string& corrected);
    void restorePass(const ElementRef& element, const std::string& expected, const std::string& old,
                     WallTime deadline, std::function<void(bool)> completion);
    void quietWait(WallTime deadline, std::function<void()> then);
    void noteStandDown(TailStandDownNote::Outcome outcome) { env_.standDownNote->setOutcome(outcome); }

    Environment env_;
};

}  // namespace orvel
