// What the clipboard hold, the whole-dictation paste and the hand-back ledger work through: the
// paster (board, timers, settings), the board's access behaviour, the delivery log, this
// application's source identifier, the uptime, and the ledger of hand-backs not yet confirmed.
// The ledger is one per application: every environment the composition root hands out shares it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/clipboard_access.h"
#include "app/delivery/cursor_paster.h"

namespace orvel::delivery {

class ClipboardHandBackLedger;

struct ClipboardHoldEnvironment {
    CursorPaster::Environment paster;
    std::function<ClipboardAccess::Behavior(const Pasteboard&)> behavior;
    std::function<void(const std::string&)> log;
    std::optional<std::string> orvelSourceID;
    // System uptime in seconds.
    std::function<double()> uptime;
    // Required: the hand-backs not yet confirmed, shared by every hold and paste of the application.
    std::shared_ptr<ClipboardHandBackLedger> handBacks;
};

}  // namespace orvel::delivery
