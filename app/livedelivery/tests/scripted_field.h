// A live field for the delivery's tests, scripted step by step: a step left empty is one the field
// does not offer, so the roles take the road they take without it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/taileditor/live_field.h"

namespace orvel::livedelivery::testing {

// Each entry stands for one thing a test can control; ScriptedField below wraps the set and
// forwards each LiveField call to the entry that matches it. An empty std::function throws
// std::bad_function_call when called, so a caller has to ask offers() before it takes a step. The
// steps that take a completion leave its timing to the script: it can answer at once, keep the
// callback for later or drop it, which is how a test sets the order of events.
struct FieldScript {
    std::function<void(const std::string& text, std::function<void()>)> paste;
    // Asked after a paste: whether its program never read the clipboard. None: it always did.
    std::function<bool()> pasteWentUnread;
    // None: units go through `paste`.
    std::function<void(const std::string& text, std::function<void(bool landed)>)> pasteToBoundApp;
    std::function<void(std::function<void(std::optional<std::string>)>)> readFocusedField;
    std::function<void(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                       std::function<void(bool)>)>
        replaceTail;
    std::function<void(const std::string& salvage, std::function<void(std::optional<std::string>)>)> restoreSalvage;
    std::function<void(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                       std::function<void(std::optional<std::string>)>)>
        observeAndReanchorCaret;
    std::function<void(const std::string& chunk, bool entire, std::function<void(bool)>)> verifyLastPaste;
    // Asked when a check passes: whether it could read nothing.
    std::function<bool()> verifyWasBlind;
    // Asked after a check: whether it read the field without the chunk in it. None: never.
    std::function<bool()> verifyReadWithoutTheChunk;
    // Unlike verifyLastPaste this answers with an optional bool, so a script can say yes, say no,
    // or report that there was no answer to give.
    std::function<void(const std::string& chunk, bool entire, std::function<void(std::optional<bool>)>)>
        confirmTailPresent;
    std::function<void(const std::string& chunk, bool entire, std::function<void(bool)>)> earlyLandingProbe;
    std::function<std::optional<std::string>()> frontmostWindowTitle;
    std::function<void(std::function<void(delivery::DeliveryGate)>)> deliveryGate;
    std::function<delivery::DictationSeparator::Context()> precedingContext;
    std::function<bool()> isFieldKnownBlind;
    std::function<bool()> isFieldStillBlind;
    std::function<bool(runtime::SteadyTime)> userActedSince;
    // Null unless the test sets it, and standDownNote() then hands out null as well.
    std::shared_ptr<const taileditor::TailStandDownNote> standDownNote;
};

// Keeps no state beyond the script: it does not remember earlier pastes or checks, so a test that
// needs a sequence has to keep it in the variables its functions capture.
class ScriptedField final : public taileditor::LiveField {
public:
    explicit ScriptedField(FieldScript script) : s_(std::move(script)) {}

    static std::shared_ptr<taileditor::LiveField> make(FieldScript script) {
        return std::make_shared<ScriptedField>(std::move(script));
    }

    // Whether a step exists is read from the script at each call, by testing if its function is
    // set. The yes-or-no questions, such as isKnownBlind, have no step here because they have an
    // answer of their own when nothing is scripted.
    bool offers(Step step) const override {
        switch (step) {
            case Step::paste: return bool(s_.paste);
            case Step::read: return bool(s_.readFocusedField);
            case Step::replaceTail: return bool(s_.replaceTail);
            case Step::restoreSalvage: return bool(s_.restoreSalvage);
            case Step::reanchorCaret: return bool(s_.observeAndReanchorCaret);
            case Step::verify: return bool(s_.verifyLastPaste);
            case Step::confirmTail: return bool(s_.confirmTailPresent);
            case Step::probeLanding: return bool(s_.earlyLandingProbe);
            case Step::windowTitle: return bool(s_.frontmostWindowTitle);
            case Step::gate: return bool(s_.deliveryGate);
            case Step::precedingContext: return bool(s_.precedingContext);
            // Without this function the key-press paste is not offered, even when the plain paste
            // is.
            case Step::keyPressPaste: return bool(s_.pasteToBoundApp);
        }
        // The switch has no default, so a step that is not listed above ends here and counts as
        // not offered.
        return false;
    }
    void paste(const std::string& text, std::function<void()> done) override { s_.paste(text, std::move(done)); }
    // The test for an empty function comes first, so an unscripted field reports that its paste
    // was read instead of throwing.
    bool lastPasteWentUnread() const override { return s_.pasteWentUnread && s_.pasteWentUnread(); }
    void pasteByKeyPress(const std::string& text, std::function<void(bool)> done) override {
        s_.pasteToBoundApp(text, std::move(done));
    }
    void read(std::function<void(std::optional<std::string>)> done) override { s_.readFocusedField(std::move(done)); }
    void replaceTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                     std::function<void(bool)> done) override {
        s_.replaceTail(oldTail, newTail, ledger, std::move(done));
    }
    void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> done) override {
        s_.restoreSalvage(salvage, std::move(done));
    }
    void reanchorCaret(const std::optional<std::string>& lastEid, std::size_t delivered,
                       std::function<void(std::optional<std::string>)> done) override {
        s_.observeAndReanchorCaret(lastEid, delivered, std::move(done));
    }
    void verify(const std::string& chunk, bool entire, std::function<void(Landing)> done) override {
        // Builds the Landing from the script's plain bool. The two follow-up questions are copied
        // into the callback, so it does not need this object to be alive when a late answer
        // arrives. They are asked only once the check has answered: blindness only after a pass,
        // the reading without the chunk after either result. With landed false and no follow-up
        // scripted, the Landing is false in all three places.
        s_.verifyLastPaste(chunk, entire,
                           [blind = s_.verifyWasBlind, without = s_.verifyReadWithoutTheChunk, done](bool landed) {
                               done(Landing{landed, landed && blind && blind(), without && without()});
                           });
    }
    void confirmTail(const std::string& chunk, bool entire, std::function<void(std::optional<bool>)> done) override {
        s_.confirmTailPresent(chunk, entire, std::move(done));
    }
    void probeLanding(const std::string& chunk, bool entire, std::function<void(bool)> done) override {
        s_.earlyLandingProbe(chunk, entire, std::move(done));
    }
    std::optional<std::string> windowTitle() override { return s_.frontmostWindowTitle(); }
    void gate(std::function<void(delivery::DeliveryGate)> done) override { s_.deliveryGate(std::move(done)); }
    delivery::DictationSeparator::Context precedingContext() override { return s_.precedingContext(); }
    // An unscripted field counts as readable here and in isStillBlind(), since a missing function
    // gives false.
    bool isKnownBlind() override { return s_.isFieldKnownBlind && s_.isFieldKnownBlind(); }
    bool isStillBlind() override { return s_.isFieldStillBlind && s_.isFieldStillBlind(); }
    // With nothing scripted the user has not acted, whatever moment is asked about.
    bool userActedSince(runtime::SteadyTime since) override { return s_.userActedSince && s_.userActedSince(since); }
    std::shared_ptr<const taileditor::TailStandDownNote> standDownNote() const override { return s_.standDownNote; }

private:
    FieldScript s_;
};

}  // namespace orvel::livedelivery::testing
