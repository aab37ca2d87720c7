// Sentence polish in place: the sentence just typed is polished with the last sentences of the field
// as context and swapped in by a tail replacement; what the polish answered (changed or not) counts
// as confirmed, so the finish polish leaves it alone. A replacement the field refused goes to the
// field recoveries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/runtime/logger.h"
#include "app/livedelivery/delivery_ledger.h"
#include "app/livedelivery/delivery_roles.h"
#include "app/livedelivery/field_recovery.h"
#include "app/taileditor/cursor_tail_editor.h"

namespace orvel::livedelivery {

class PolishInPlace {
public:
    struct Operations {
        Prepare prepare;
        std::function<bool()> stillOwnsCursor;
        // The raw text of the units still queued, and whether the last of them ends the dictation.
        std::function<std::pair<std::string, bool>()> lookahead;
        DeliveryLog log;
    };

    PolishInPlace(DeliveryOwner owner, DeliveryLedger& ledger, FieldRecovery& recovery, taileditor::LiveField& field,
                  Operations operations)
        : owner_(std::move(owner)), ledger_(ledger), recovery_(recovery), field_(field), ops_(std::move(operations)) {}

    void polishSentence(Done done);
    // A tail edit, narrowed to the part that differs when the first try wrote nothing.
    void replaceTailUnit(const std::string& oldText, const std::string& newText, std::function<void(bool)> done);
    // The polished answer, or the unpolished text when the answer copied the context it was given.
    std::optional<std::string> chooseAgainstEcho(const std::string& original, const std::string& polished,
                                                 const std::optional<std::string>& context, const char* which) const;
    // How the latest replacement stood down, for the finish polish's line.
    taileditor::TailStandDownNote::Outcome lastStandDown() const;
    bool canPolish() const { return static_cast<bool>(ops_.prepare); }
    void prepare(const std::string& text, const std::optional<std::string>& context,
                 std::function<void(Prepared)> done) {
        ops_.prepare(text, context, std::move(done));
    }

private:
    struct Sentence;
    // Nothing written by the latest replacement that did not land (no note: nothing could be).
    bool lastReplacementWroteNothing() const;
    void answered(const Sentence& sentence, const Prepared& result, Done done);
    void swapIn(const Sentence& sentence, const std::string& replacement, const std::optional<std::string>& newHeld,
                Done done);
    void swapped(const Sentence& sentence, const std::string& replacement, const std::optional<std::string>& newHeld,
                 bool replaced, Done done);
    void log(const std::string& line) const { ops_.log(line); }

    DeliveryOwner owner_;
    DeliveryLedger& ledger_;
    FieldRecovery& recovery_;
    taileditor::LiveField& field_;
    Operations ops_;
    runtime::Logger logger_{"com.orvelapp.orvel", "StreamingCursorDelivery"};
};

}  // namespace orvel::livedelivery
