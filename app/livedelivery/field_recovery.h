// Recovering a field someone else changed while a streamed dictation typed into it, when a tail edit
// did not land: a field reset (emptied or nearly) takes the ledger back to what the field holds and
// types the pending text fresh; a rollback (the field is an earlier state of the ledger) types what
// is missing; a field neither explains gets the missing text on the clipboard for the user to paste,
// after one try at replacing a broken fragment in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/runtime/executor.h"
#include "app/livedelivery/caret_guard.h"
#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"

namespace orvel::livedelivery {

class FieldRecovery {
public:
    struct Operations {
        SalvageClipboard clipboard;
        DeliveryLog log;
        // The salvage's length in characters, once it is on the clipboard.
        std::function<void(std::int64_t)> onClipboardFallback;
    };

    FieldRecovery(DeliveryOwner owner, runtime::Executor& main, DeliveryLedger& ledger, CaretGuard& caret,
                  taileditor::LiveField& field, Operations operations)
        : owner_(std::move(owner)),
          main_(main),
          ledger_(ledger),
          caret_(caret),
          field_(field),
          ops_(std::move(operations)) {}

    // The three in turn, for an edit of `expected` into `pending` that did not land; true when the
    // field holds `pending` after all.
    void recover(const std::string& expected, const std::string& pending, std::function<void(bool)> done);

    void resyncToFieldIfExternallyReset(const std::string& expected, const std::string& pending,
                                        std::function<void(bool)> done);
    void recoverRolledBackField(const std::string& expected, const std::string& pending,
                                std::function<void(bool)> done);
    void stageClipboardFallback(const std::string& expected, const std::string& pending,
                                std::function<void(bool)> done);

private:
    void stageSalvage(const std::string& salvage, std::int64_t missing, std::function<void(bool)> done);
    void log(const std::string& line) const { ops_.log(line); }

    DeliveryOwner owner_;
    runtime::Executor& main_;
    DeliveryLedger& ledger_;
    CaretGuard& caret_;
    taileditor::LiveField& field_;
    Operations ops_;
};

}  // namespace orvel::livedelivery
