// The focused field a streamed dictation types into, as the streamed delivery's roles see it: paste
// at the cursor, read the field, replace the text's tail in place, check that a paste landed, and
// the few facts about the field the roles decide on. Each asynchronous step answers its own caller
// through its own completion. A field may leave a step out (`offers`); the role then takes the road
// it takes without it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/delivery_target.h"
#include "app/delivery/dictation_separator.h"
#include "app/runtime/clock.h"

namespace orvel::taileditor {

class TailStandDownNote;

class LiveField {
public:
    enum class Step {
        paste,
        read,
        replaceTail,
        restoreSalvage,
        reanchorCaret,
        verify,
        confirmTail,
        probeLanding,
        windowTitle,
        gate,
        precedingContext,
        keyPressPaste,
    };

    // What a landing check found: whether the chunk counts as landed, whether the check had
    // neither the field nor a title mirror to read, and whether it read one without the chunk in it
    // (counted as landed where an empty field tells nothing of one part of a dictation).
    struct Landing {
        bool landed = true;
        bool blind = false;
        bool chunkUnseen = false;
    };

    virtual ~LiveField() = default;

    virtual bool offers(Step step) const = 0;

    virtual void paste(const std::string& text, std::function<void()> done) = 0;
    // Whether the last paste's chord went out but the field's program never read the clipboard:
    // its text is not in the field, though nothing else may ever look.
    virtual bool lastPasteWentUnread() const { return false; }
    // One paste chord into the dictation's application, sent only while it is in front; landed:
    // the chord went out there.
    virtual void pasteByKeyPress(const std::string& text, std::function<void(bool landed)> done) = 0;
    // The field's text; none when it cannot be read.
    virtual void read(std::function<void(std::optional<std::string>)> done) = 0;
    // Swaps `oldTail` at the end of the field for `newTail`; `ledger` is all the dictation typed.
    virtual void replaceTail(const std::string& oldTail, const std::string& newTail, const std::string& ledger,
                             std::function<void(bool)> done) = 0;
    // Puts a salvage back after a fallback; answers what the field then holds, if known.
    virtual void restoreSalvage(const std::string& salvage, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void reanchorCaret(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                               std::function<void(std::optional<std::string>)> done) = 0;
    virtual void verify(const std::string& chunk, bool entire, std::function<void(Landing)> done) = 0;
    // Whether the chunk is in the field before a retry; none: neither proven nor excluded.
    virtual void confirmTail(const std::string& chunk, bool entire, std::function<void(std::optional<bool>)> done) = 0;
    virtual void probeLanding(const std::string& chunk, bool entire, std::function<void(bool)> done) = 0;
    virtual std::optional<std::string> windowTitle() = 0;
    virtual void gate(std::function<void(delivery::DeliveryGate)> done) = 0;
    virtual delivery::DictationSeparator::Context precedingContext() = 0;

    // Known unreadable from a recent read of the application in front.
    virtual bool isKnownBlind() = 0;
    // Neither the field nor a title mirror gives its text now.
    virtual bool isStillBlind() = 0;
    virtual bool userActedSince(runtime::SteadyTime since) = 0;
    // How the tail editor stood down from its latest replacement; none: nothing reports it.
    virtual std::shared_ptr<const TailStandDownNote> standDownNote() const = 0;
};

}  // namespace orvel::taileditor
