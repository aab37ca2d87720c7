// The bindings of a streamed dictation's cursor delivery on this desktop besides its field
// (`LiveCursorField`): the live gate's timing from the start of the dictation, one clipboard hold
// for the whole dictation given back at its end, the salvage's board, and the delivery log. The
// review command, the desktop test and the streamed session's wiring use them.
#pragma once

#include <memory>

#include "app/delivery/delivery_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/livedelivery/streaming_cursor_delivery.h"

namespace orvel::livedelivery {

struct LiveCursorOperations {
    struct Binding {
        delivery::DeliveryContext context;
        std::shared_ptr<delivery::StreamingClipboardHold> hold;
        std::shared_ptr<delivery::Pasteboard> board;
        // Seconds from the start of the dictation until typing may begin (+infinity: never).
        double gateSeconds = 0;
    };

    static StreamingCursorDelivery::Operations make(const Binding& binding);
};

}  // namespace orvel::livedelivery
