// Every paste of a streamed dictation goes out through the caret guard: the field's length is taken
// once before the first paste (the baseline the foreign-content check measures against), and the
// caret is observed and put back after the text already typed when something moved it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"

namespace orvel::livestream {

class CaretGuard {
public:
    using Reanchor = std::function<void(const std::optional<std::string>& lastEid, std::size_t deliveredCharCount,
                                        std::function<void(std::optional<std::string>)>)>;
    struct Operations {
        std::function<void(const std::string& text, Done)> paste;
        ReadFocusedField readFocusedField;
        std::function<std::optional<std::string>()> frontmostWindowTitle;
        Reanchor observeAndReanchorCaret;
    };

    CaretGuard(DeliveryOwner owner, DeliveryLedger& ledger, Operations operations)
        : owner_(std::move(owner)), ledger_(ledger), ops_(std::move(operations)) {}

    void captureFieldBaselineIfNeeded(Done done);
    // The ledger already holds `text` at its end.
    void pasteWithCaretGuard(const std::string& text, Done done);
    // The field's text as a test field shows it in its window title, when no other channel reads it.
    std::optional<std::string> fieldFromTitle() const;
    bool canPaste() const { return static_cast<bool>(ops_.paste); }
    // A paste outside the guard: the held mark typed after the delivery was let go.
    void pasteUnguarded(const std::string& text, Done done) { ops_.paste(text, std::move(done)); }

private:
    DeliveryOwner owner_;
    DeliveryLedger& ledger_;
    Operations ops_;
};

}  // namespace orvel::livestream
