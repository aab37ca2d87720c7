// Every paste of a streamed dictation goes out through the caret guard: the field's length is taken
// once before the first paste (the baseline the foreign-content check measures against), and the
// caret is observed and put back after the text already typed when something moved it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"
#include "app/taileditor/live_field.h"

namespace orvel::livedelivery {

class CaretGuard {
public:
    CaretGuard(DeliveryOwner owner, DeliveryLedger& ledger, taileditor::LiveField& field)
        : owner_(std::move(owner)), ledger_(ledger), field_(field) {}

    // The ledger already holds `text` at its end. The field's baseline is taken before the first.
    void pasteWithCaretGuard(const std::string& text, Done done);
    // The field's text as a test field shows it in its window title, when no other channel reads it.
    std::optional<std::string> fieldFromTitle() const;
    bool canPaste() const { return field_.offers(taileditor::LiveField::Step::paste); }
    // A paste outside the guard: the held mark typed after the delivery was let go.
    void pasteUnguarded(const std::string& text, Done done) { field_.paste(text, std::move(done)); }

private:
    void captureFieldBaselineIfNeeded(Done done);

    DeliveryOwner owner_;
    DeliveryLedger& ledger_;
    taileditor::LiveField& field_;
};

}  // namespace orvel::livedelivery
