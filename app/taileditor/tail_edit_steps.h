// What every role of the tail editor works through: its environment (the desktop, the paster, the
// user's input watch, the blind-field memo, where it notes how it stood down) and the small steps
// they share: time, the user's input, the log, refusals, the patient check that a selection stuck,
// and the paste behind the last-moment keystroke gate. Main executor only, continuation style.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/user_input_watch.h"
#include "app/runtime/clock.h"
#include "app/runtime/logger.h"
#include "app/taileditor/field_length_trends.h"
#include "app/taileditor/tail_edit_rules.h"

namespace orvel::delivery {
class ClipboardHandBackLedger;
}  // namespace orvel::delivery

namespace orvel::taileditor {

// The outside world of the tail editor.
struct TailEditEnvironment {
    using BridgeReplace = std::function<void(const std::string& old, const std::string& replacement,
                                             std::function<void(bool)> completion)>;

    delivery::DeliveryContext context;                // desktop, main executor (its clock), delivery log
    delivery::CursorPaster::Environment paster;       // the system paster environment every chord goes through
    delivery::UserInputWatch* watch = nullptr;        // required: the user's last key or click
    delivery::BlindFieldMemo* blindFields = nullptr;  // required: where an unreadable frontmost field is noted
    BridgeReplace replaceViaBridge;                   // none: the bridge road answers false
    // Where the editor leaves how it stood down, and its field trends; none: its own.
    std::shared_ptr<TailStandDownNote> standDownNote;
    std::shared_ptr<FieldTrends> fieldTrends;
    // The application's clipboard holds, where a salvage finds the streamed dictation's hold; none:
    // no hold is looked for.
    std::shared_ptr<delivery::ClipboardHandBackLedger> handBacks;
};

// Re-checks at the last moment before a chord leaves: the wrapped trust check and script runner
// ask `reason` first and withhold the keystroke when it answers a text.
class KeystrokeGate {
public:
    struct Verdict {
        std::optional<std::string> veto;
    };
    KeystrokeGate(const delivery::CursorPaster::Environment& base, std::function<std::optional<std::string>()> reason);
    const delivery::CursorPaster::Environment& environment() const { return environment_; }
    std::optional<std::string> veto() const { return verdict_->veto; }

private:
    std::shared_ptr<Verdict> verdict_;
    delivery::CursorPaster::Environment environment_;
};

class TailEditSteps : public std::enable_shared_from_this<TailEditSteps> {
public:
    enum class Refusal { noPermission, noFocusedField, fieldUnreadable, tailNotOurs, caretMovedAway, selectionRefused };
    static const char* name(Refusal refusal);
    using StickVerdict = TailEditRules::StickVerdict;

    static constexpr double kStickPollSeconds = 0.04;
    static constexpr int kStickReads = 4;
    static constexpr double kSettleAfterPasteSeconds = 0.25;

    // Throws std::invalid_argument when the watch or the blind-field memo is missing.
    static std::shared_ptr<TailEditSteps> make(TailEditEnvironment environment);

    const TailEditEnvironment& environment() const { return env_; }
    const delivery::DeliveryContext& context() const { return env_.context; }
    const delivery::CursorPaster::Environment& paster() const { return env_.paster; }
    const std::shared_ptr<TailStandDownNote>& standDownNote() const { return env_.standDownNote; }
    FieldTrends& fieldTrends() const { return *env_.fieldTrends; }

    runtime::WallTime now() const { return env_.context.now(); }
    // The user's input and every short wait go by the steady clock: a wall clock set back must not
    // hide a key he pressed.
    runtime::SteadyTime steadyNow() const { return env_.context.steadyNow(); }
    bool acted(runtime::SteadyTime since) const { return env_.watch->acted(since); }
    std::optional<runtime::SteadyTime> lastInput() const { return env_.watch->lastInput(); }
    void log(const std::string& line) const;
    void sleep(double seconds, std::function<void()> then) const { env_.context.sleep(seconds, std::move(then)); }
    bool closed() const;
    static const runtime::Logger& logger();

    void noteBlindFrontmost();
    void noteStandDown(TailStandDownNote::Outcome outcome) { env_.standDownNote->setOutcome(outcome); }
    // Logs the refusal (an unreadable or missing field is remembered blind); answers false.
    bool refuse(Refusal refusal, const std::optional<std::string>& detail = std::nullopt);
    // The selection read back a few times until it shows `requested`.
    void selectionSticksPatient(const delivery::ElementRef& element, delivery::TextRange requested,
                                std::function<void(StickVerdict)> completion);
    // Pastes behind the gate: the chord is withheld once the field is no longer `expected` or the
    // user acted since `startedAt`.
    void pasteGuarded(const std::string& text, const delivery::ElementRef& element, const std::string& expected,
                      runtime::SteadyTime startedAt,
                      std::function<void(bool posted, std::optional<std::string> veto)> completion);

private:
    explicit TailEditSteps(TailEditEnvironment environment);

    TailEditEnvironment env_;
};

}  // namespace orvel::taileditor
