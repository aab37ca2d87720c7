// The in-place tail editor and the replacement bridge as the application holds them: one bridge
// listener from launch to quit (its port and an extension's origin are settings), and one tail
// editor over the live delivery whose bridge road goes through that listener.
#pragma once

#include <memory>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/cursor_tail_editor.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/replacement_bridge.h"
#include "app/runtime/settings_store.h"

namespace orvel {

class Executor;

struct TailEditorWiring {
    std::shared_ptr<ReplacementBridge> bridge;
    std::shared_ptr<CursorTailEditor> editor;

    // Reads "ReplacementBridgePort" (default 8730) and "ReplacementBridgeExtensionOrigin".
    static TailEditorWiring make(Executor& main, const DeliveryContext& context, const CursorPaster::Environment& paster,
                                 const SettingsStore& settings, BlindFieldMemo* blindFields = nullptr,
                                 UserInputWatch* userInput = nullptr);
    // At launch; a port already taken is logged and the bridge road then answers false.
    void start();
    // At quit: the listener closes and the token file goes.
    void stop();
};

}  // namespace orvel
