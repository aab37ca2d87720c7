// The in-place tail editor and the replacement bridge as the application holds them: one bridge
// listener from launch to quit (its port and an extension's origin are settings), and one tail
// editor over the system delivery whose bridge road goes through that listener.
#pragma once

#include <memory>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/taileditor/replacement_bridge.h"
#include "app/runtime/settings_store.h"
#include "app/taileditor/cursor_tail_editor.h"

namespace orvel::runtime {
class Executor;
}

namespace orvel::shell {

struct TailEditorWiring {
    std::shared_ptr<taileditor::ReplacementBridge> bridge;
    std::shared_ptr<taileditor::CursorTailEditor> editor;

    // Reads "ReplacementBridgePort" (default 8730) and "ReplacementBridgeExtensionOrigin". The
    // editor reads the user's input from `watch`, notes unreadable fields in `blindFields` and
    // finds a streamed dictation's clipboard hold in `handBacks`.
    static TailEditorWiring make(runtime::Executor& main, const delivery::DeliveryContext& context,
                                 const delivery::CursorPaster::Environment& paster,
                                 const runtime::SettingsStore& settings, delivery::UserInputWatch& watch,
                                 delivery::BlindFieldMemo& blindFields,
                                 std::shared_ptr<delivery::ClipboardHandBackLedger> handBacks);
    // At launch; a port already taken is logged and the bridge road then answers false.
    void start();
    // At quit: the listener closes and the token file goes.
    void stop();
};

}  // namespace orvel::shell
