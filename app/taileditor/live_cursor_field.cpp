#include "app/taileditor/live_cursor_field.h"

#include <algorithm>

#include "app/delivery/bound_app_key_press.h"
#include "app/delivery/focused_text_field.h"
#include "app/delivery/paste_verification.h"
#include "app/text/unicode_text.h"

namespace orvel::taileditor {

using delivery::BlindFieldMemo;
using delivery::BoundAppKeyPress;
using delivery::CursorPaster;
using delivery::DeliveryContext;
using delivery::DeliveryGate;
using delivery::DeliveryTarget;
using delivery::DictationSeparator;
using delivery::ElementRef;
using delivery::FocusedTextField;
using delivery::PasteVerification;
using delivery::UserInputWatch;

LiveCursorField::LiveCursorField(Collaborators collaborators) : c_(std::move(collaborators)) {
    if (!c_.blindFields) c_.blindFields = std::make_shared<BlindFieldMemo>();
    if (!c_.userInput) c_.userInput = std::make_shared<UserInputWatch>();
    if (auto editor = c_.tailEditor.lock()) {
        editsTail_ = true;
        standDownNote_ = editor->standDownNote();
    }
}

bool LiveCursorField::offers(Step step) const {
    switch (step) {
        case Step::replaceTail:
        case Step::restoreSalvage:
        case Step::reanchorCaret: return editsTail_;
        case Step::keyPressPaste: return c_.boundPID.has_value();
        default: return true;
    }
}

void LiveCursorField::log(const std::string& line) const {
    if (c_.context.log) c_.context.log(line);
}

void LiveCursorField::paste(const std::string& text, std::function<void()> done) {
    auto hold = c_.hold;
    if (hold) hold->beginIfNeeded(text);
    // The hold gives the clipboard back once, at the end of the dictation, not after each unit.
    *lastPasteUnread_ = false;
    CursorPaster::pasteAtCursorAndWaitUntilPosted(
        text, false, c_.paster,
        [hold, done, unread = lastPasteUnread_, log = c_.context.log, board = c_.paster.pasteboard,
         size = text.size()](CursorPaster::PasteResult result) {
            *unread = result == CursorPaster::PasteResult::notPosted || (board && !board->fetchedSinceWrite());
            if (*unread && log)
                log("deliver: the field's program never read the clipboard (bytes=" + std::to_string(size) + ")");
            if (hold) hold->noteBoardWritten();
            done();
        });
}

// Inside the same clipboard hold as every other paste of the dictation.
void LiveCursorField::pasteByKeyPress(const std::string& text, std::function<void(bool)> done) {
    if (!c_.boundPID) return done(false);
    auto hold = c_.hold;
    if (hold) hold->beginIfNeeded(text);
    *lastPasteUnread_ = false;
    const DeliveryContext context = c_.context;
    BoundAppKeyPress::pasteOnce(
        text, *c_.boundPID, c_.paster, [context] { return BlindFieldMemo::currentFrontmostPID(*context.desktop); },
        [context](std::int32_t front) -> std::optional<std::string> {
            auto app = context.desktop->runningApplication(front);
            return app ? app->bundleIdentifier : std::nullopt;
        },
        [log = context.log](const std::string& line) {
            if (log) log(line);
        },
        [hold, done, unread = lastPasteUnread_, log = context.log, board = c_.paster.pasteboard,
         size = text.size()](bool landed) {
            // A chord withheld is tried again; one that went out unread left its text nowhere.
            *unread = landed && board && !board->fetchedSinceWrite();
            if (*unread && log)
                log("deliver: the field's program never read the clipboard (bytes=" + std::to_string(size) + ")");
            if (hold) hold->noteBoardWritten();
            done(landed);
        });
}

// The dictation's field only: nothing while another application is in front. A field known to be
// unreadable is asked once without waiting; otherwise the read waits for the focused element, and
// a read that gets nothing marks the application's field unreadable for a while. Every read is
// told to the tail editor, so it can see a field shrink between reads.
void LiveCursorField::read(std::function<void(std::optional<std::string>)> done) {
    const DeliveryContext& context = c_.context;
    const auto front = BlindFieldMemo::currentFrontmostPID(*context.desktop);
    if (c_.boundPID && front != c_.boundPID) return done(std::nullopt);
    const runtime::WallTime now = context.now();
    auto readValue = [done, front, now, memo = c_.blindFields, editor = c_.tailEditor](const ElementRef& element,
                                                                                       bool noteBlind) {
        const auto value = element ? FocusedTextField::string(element) : std::nullopt;
        if (element) {
            if (auto e = editor.lock()) e->noteFieldRead(element, value);
        }
        if (value)
            memo->clear();
        else if (noteBlind && front)
            memo->noteBlind(*front, now);
        done(value);
    };
    if (c_.blindFields->isKnownBlind(front, now)) return readValue(DeliveryTarget::element(context), false);
    DeliveryTarget::elementPatient(context, [readValue](ElementRef element) { readValue(element, true); });
}

// A sentence swapped in place edits the field in front: only while the bound gate says it is the
// dictation's (else refused with a log line).
void LiveCursorField::replaceTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                                  std::function<void(bool)> done) {
    // The gate answers at once, while this field is still here.
    gate([this, oldTail, newTail, ledger, done](DeliveryGate answer) {
        if (answer == DeliveryGate::ready) return editTail(oldTail, newTail, ledger, done);
        log("replaceTail: refused (dictation not in front) (ticket 401)");
        done(false);
    });
}

void LiveCursorField::editTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                               std::function<void(bool)> done) {
    auto hold = c_.hold;
    if (hold) hold->beginIfNeeded(newTail);
    auto edited = [hold, done, memo = c_.blindFields, context = c_.context](bool ok) {
        if (!hold) return done(ok);
        hold->noteBoardWritten();
        const bool blind = memo->isKnownBlind(BlindFieldMemo::currentFrontmostPID(*context.desktop), context.now());
        if (ok && !blind && hold->millisecondsSinceBoardWrite()) hold->noteLandingConfirmed();
        done(ok);
    };
    auto editor = c_.tailEditor.lock();
    if (!editor) return edited(false);
    editor->replaceTail(oldTail, newTail, ledger, std::move(edited));
}

void LiveCursorField::restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> done) {
    auto editor = c_.tailEditor.lock();
    if (!editor) return done(std::nullopt);
    editor->restoreSalvage(salvage, std::move(done));
}

void LiveCursorField::reanchorCaret(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                                    std::function<void(std::optional<std::string>)> done) {
    auto editor = c_.tailEditor.lock();
    if (!editor) return done(lastEid);
    editor->observeAndReanchorCaret(lastEid, deliveredCharCount, std::move(done));
}

// After the check, its latency line (time since the paste's board write, whether the check came
// within 1.5 s of it, the chunk's length); a confirmed landing lets the hold give the clipboard back.
void LiveCursorField::verify(const std::string& chunk, bool entire, std::function<void(Landing)> done) {
    auto hold = c_.hold;
    const auto before = hold ? hold->millisecondsSinceBoardWrite() : std::nullopt;
    const std::optional<bool> fresh = before ? std::optional<bool>(*before <= 1500) : std::nullopt;
    PasteVerification::lastPasteLanded(
        c_.context, chunk, entire,
        [hold, chunk, fresh, done, log = c_.context.log](PasteVerification::VerifyReport report) {
            auto elapsed = hold ? hold->millisecondsSinceBoardWrite() : std::nullopt;
            if (elapsed) elapsed = std::max<std::int64_t>(0, *elapsed);
            if (log) log(PasteVerification::latencyLine(elapsed, fresh, report, text::graphemeCount(chunk)));
            if (hold && report.landed() && report.confirmed) hold->noteLandingConfirmed();
            done(Landing{report.landed(), report.blind(),
                         !report.blind() && report.verdict != PasteVerification::Verdict::landed});
        });
}

void LiveCursorField::confirmTail(const std::string& chunk, bool entire,
                                  std::function<void(std::optional<bool>)> done) {
    PasteVerification::confirmTailPresent(c_.context, chunk, entire, std::move(done));
}

void LiveCursorField::probeLanding(const std::string& chunk, bool entire, std::function<void(bool)> done) {
    done(PasteVerification::landedAlready(c_.context, chunk, entire));
}

std::optional<std::string> LiveCursorField::windowTitle() { return FocusedTextField::frontmostWindowTitle(c_.context); }

void LiveCursorField::gate(std::function<void(DeliveryGate)> done) {
    done(DeliveryTarget::gate(c_.context, c_.boundPID));
}

DictationSeparator::Context LiveCursorField::precedingContext() {
    return DictationSeparator::precedingContext(c_.context);
}

bool LiveCursorField::isKnownBlind() {
    return c_.blindFields->isKnownBlind(BlindFieldMemo::currentFrontmostPID(*c_.context.desktop), c_.context.now());
}

bool LiveCursorField::isFieldStillBlind(const DeliveryContext& context) {
    if (auto element = DeliveryTarget::element(context); element && FocusedTextField::string(element)) return false;
    const auto title = FocusedTextField::frontmostWindowTitle(context);
    return !title || !PasteVerification::mirrorText(*title);
}

bool LiveCursorField::isStillBlind() { return isFieldStillBlind(c_.context); }

bool LiveCursorField::userActedSince(runtime::SteadyTime since) { return c_.userInput->acted(since); }

std::shared_ptr<const TailStandDownNote> LiveCursorField::standDownNote() const { return standDownNote_; }

}  // namespace orvel::taileditor
