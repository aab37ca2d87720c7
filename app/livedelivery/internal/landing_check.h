// The landing check at the end of a streamed dictation: the last paste is looked for in the field
// (after early probes, or one fixed delay), retried once when it is confirmed missing, and the field
// is then measured against its baseline plus what was typed, so foreign text in it is flagged (but
// never our own retried tail). A field that shows none of the dictation (an input method's open
// composition swallowed every chord), or pastes its program never read at all, mean nothing
// landed: no retry, and the dictation is not counted as typed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/runtime/executor.h"
#include "app/runtime/logger.h"
#include "app/livedelivery/caret_guard.h"
#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"
#include "app/taileditor/live_field.h"

namespace orvel::livedelivery {

class LandingCheck {
public:
    struct Operations {
        double pasteVerifyDelay = 0.6;
        DeliveryLog log;
    };

    LandingCheck(DeliveryOwner owner, runtime::Executor& main, DeliveryLedger& ledger, CaretGuard& caret,
                 taileditor::LiveField& field, Operations operations)
        : owner_(std::move(owner)),
          main_(main),
          ledger_(ledger),
          caret_(caret),
          field_(field),
          ops_(std::move(operations)) {}

    void verifyTailLanded(Done done);
    void flagForeignFieldContent(const std::optional<std::string>& retriedChunk, Done done);

private:
    void check(const std::string& chunk, bool entire, Done done);
    // After a paste that went unread: whether any of the dictation is in the field after all.
    void lookForAnyOfIt(const std::string& chunk, Done done);
    // The field's text (else its title mirror's); none when neither can be read.
    void readField(std::function<void(std::optional<std::string>)> done);
    bool showsNoneOfIt(const std::string& field, const std::string& chunk) const;
    void nothingLanded(const std::string& why, Done done);
    void verified(const std::string& chunk, bool entire, taileditor::LiveField::Landing landing, Done done);
    void notLanded(const std::string& chunk, bool entire, Done done);
    void probeThenCheck(const std::string& chunk, bool entire, double elapsed, Done check);
    void retryTail(const std::string& chunk, bool entire, Done done);
    void examineField(const std::string& field, std::int64_t baseline, const std::optional<std::string>& retriedChunk);
    // A pass the check could read nothing for leaves the delivery unverified.
    void blindPassRule(bool blind);
    void log(const std::string& line) const { ops_.log(line); }

    DeliveryOwner owner_;
    runtime::Executor& main_;
    DeliveryLedger& ledger_;
    CaretGuard& caret_;
    taileditor::LiveField& field_;
    Operations ops_;
    runtime::Logger logger_{"com.orvelapp.orvel", "StreamingCursorDelivery"};
};

}  // namespace orvel::livedelivery
