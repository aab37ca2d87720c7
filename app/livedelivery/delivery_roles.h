// What the roles of the live cursor delivery (typing units, polishing in place, recovering a field,
// checking the landing, guarding the caret) share: the continuation types, the polish answer, and
// the owner token. Every role's asynchronous step holds the delivery that owns it weakly, as the
// delivery's own steps did: a step whose delivery is gone does nothing more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvel::delivery {
class ClipboardHandBackLedger;
class Pasteboard;
}  // namespace orvel::delivery

namespace orvel::livedelivery {

using Done = std::function<void()>;
using DeliveryLog = std::function<void(const std::string&)>;
// The owning delivery, held weakly by every continuation a role posts.
using DeliveryOwner = std::weak_ptr<const void>;

// The polish's answer for one text: the text to type, or why it could not be polished.
struct Prepared {
    std::string text;
    std::optional<std::string> polishFailure;
};
using Prepare = std::function<void(const std::string& text, const std::optional<std::string>& priorContext,
                                   std::function<void(Prepared)>)>;

// The clipboard of the last-resort fallback: the salvage is staged for the user to paste, and the
// user's clipboard (from before the dictation while its hold, noted in `handBacks`, has it) comes
// back after `salvageHoldSeconds` unless the board no longer holds the salvage.
struct SalvageClipboard {
    std::shared_ptr<delivery::Pasteboard> board;
    std::shared_ptr<delivery::ClipboardHandBackLedger> handBacks;  // none: no hold is looked for
    double salvageHoldSeconds = 60.0;
};

}  // namespace orvel::livedelivery
