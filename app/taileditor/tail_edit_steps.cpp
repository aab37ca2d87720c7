/*
 * Guards the stretch between choosing the tail and sending the paste chord. A selection is reread
 * until it matches the request; a paste then goes out through a copy of the paster environment
 * whose trust check and script runner first ask whether the field and the user are still as they
 * were. The veto found there comes back with the paste result, so callers can tell a withheld
 * chord from another failure. Refusals are logged here too, and those about a missing or
 * unreadable field mark the frontmost process as blind.
 */
#include "app/taileditor/tail_edit_steps.h"

#include <stdexcept>

#include "app/delivery/focused_text_field.h"

namespace orvel::taileditor {

using delivery::BlindFieldMemo;
using delivery::CursorPaster;
using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::TextRange;

// ---- Keystroke gate ----

KeystrokeGate::KeystrokeGate(const CursorPaster::Environment& base, std::function<std::optional<std::string>()> reason)
    : verdict_(std::make_shared<Verdict>()), environment_(base) {
    // The wrapped callbacks hold the verdict by shared pointer instead of capturing the gate, so
    // copies of the environment write to the same place that veto() reads.
    auto verdict = verdict_;
    auto check = [verdict, reason] {
        // Each check overwrites the previous answer, so the veto belongs to the latest one;
        // without a reason callback nothing is withheld.
        verdict->veto = reason ? reason() : std::nullopt;
        return !verdict->veto.has_value();
    };
    auto trusted = base.isAccessibilityTrusted;
    // The check comes first, so a veto keeps the base callback from running. A missing base
    // callback answers false but leaves no veto.
    environment_.isAccessibilityTrusted = [check, trusted] { return check() && trusted && trusted(); };
    auto script = base.runSystemEventsPaste;
    environment_.runSystemEventsPaste = [check, script](bool useKeyCode) {
        return check() && script && script(useKeyCode);
    };
}

// ---- Life and small helpers ----

std::shared_ptr<TailEditSteps> TailEditSteps::make(TailEditEnvironment environment) {
    // Both pointers are dereferenced later without a null check, so they are demanded here.
    if (!environment.watch) throw std::invalid_argument("the tail editor needs the user's input watch");
    if (!environment.blindFields) throw std::invalid_argument("the tail editor needs the blind-field memo");
    return std::shared_ptr<TailEditSteps>(new TailEditSteps(std::move(environment)));
}

TailEditSteps::TailEditSteps(TailEditEnvironment environment) : env_(std::move(environment)) {
    if (!env_.standDownNote) env_.standDownNote = std::make_shared<TailStandDownNote>();
    if (!env_.fieldTrends) env_.fieldTrends = std::make_shared<FieldTrends>();
}

const char* TailEditSteps::name(Refusal refusal) {
    switch (refusal) {
        case Refusal::noPermission: return "noPermission";
        case Refusal::noFocusedField: return "noFocusedField";
        case Refusal::fieldUnreadable: return "fieldUnreadable";
        case Refusal::tailNotOurs: return "tailNotOurs";
        case Refusal::caretMovedAway: return "caretMovedAway";
        case Refusal::selectionRefused: return "selectionRefused";
    }
    return "?";
}

const runtime::Logger& TailEditSteps::logger() {
    static const runtime::Logger log(runtime::kSharedSubsystem, "CursorTailEditor");
    return log;
}

void TailEditSteps::log(const std::string& line) const {
    if (env_.context.log) env_.context.log(line);
}

bool TailEditSteps::closed() const { return FocusedTextField::isClosed(env_.context); }

void TailEditSteps::noteBlindFrontmost() {
    if (auto pid = BlindFieldMemo::currentFrontmostPID(*env_.context.desktop)) env_.blindFields->noteBlind(*pid, now());
}

bool TailEditSteps::refuse(Refusal refusal, const std::optional<std::string>& detail) {
    if (refusal == Refusal::noFocusedField || refusal == Refusal::fieldUnreadable) noteBlindFrontmost();
    logger().notice(std::string("tail edit refused: ") + name(refusal) + " -- the raw sentence stands");
    log(std::string("replaceTail: refused (") + name(refusal) + ")" + (detail ? " " + *detail : std::string()));
    return false;
}

// ---- Selection check and guarded paste ----

void TailEditSteps::selectionSticksPatient(const ElementRef& element, TextRange requested,
                                           std::function<void(StickVerdict)> completion) {
    auto reads = std::make_shared<std::vector<std::optional<TextRange>>>();
    auto self = shared_from_this();
    auto step = std::make_shared<std::function<void()>>();
    *step = [self, element, requested, reads, completion, weak = std::weak_ptr(step)] {
        const auto read = FocusedTextField::selectedRange(element);
        reads->push_back(read);
        if (read && *read == requested) {
            if (reads->size() >= 2)
                self->log("replaceTail: selection settled on read " + std::to_string(reads->size()) +
                          " (requested=" + std::to_string(requested.location) + "/" + std::to_string(requested.length) +
                          ") — the immediate read raced (ticket 181)");
            completion(StickVerdict::stuck());
            return;
        }
        // With four reads 0.04 s apart, the last falls about 0.12 s after the first; then the
        // whole series goes to the verdict.
        if (static_cast<int>(reads->size()) >= kStickReads) {
            completion(TailEditRules::stickVerdict(requested, *reads));
            return;
        }
        // The function holds only a weak reference to itself, since a strong one would form a
        // cycle and never be freed; the pending sleep holds the strong one between reads.
        auto next = weak.lock();
        self->sleep(kStickPollSeconds, [next] { (*next)(); });
    };
    (*step)();
}

void TailEditSteps::pasteGuarded(const std::string& textToPaste, const ElementRef& element, const std::string& expected,
                                 runtime::SteadyTime startedAt,
                                 std::function<void(bool, std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    auto gate = std::make_shared<KeystrokeGate>(env_.paster, [self, element, expected, startedAt] {
        // Evaluated when the chord is about to leave, not when the paste is requested, so a change
        // made in between still counts.
        return TailEditRules::abandonReason(FocusedTextField::string(element), expected, self->acted(startedAt));
    });
    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        textToPaste, false, gate->environment(), [gate, completion](CursorPaster::PasteResult result) {
            completion(result == CursorPaster::PasteResult::posted, gate->veto());
        });
}

}  // namespace orvel::taileditor
