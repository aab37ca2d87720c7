// The live bindings of a streamed dictation's cursor delivery on this desktop: pastes at the cursor
// through the paster with one clipboard hold for the whole dictation, the delivery gate of the
// application the dictation is bound to, the focused field read through accessibility, and the
// landing checks of the paste verification. The review command and the desktop test use them;
// the streamed session's own wiring builds on the same pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/cursor_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/livedelivery/streaming_cursor_delivery.h"

namespace orvel::livestream {

struct LiveCursorOperations {
    struct Binding {
        DeliveryContext context;
        CursorPaster::Environment paster;
        std::shared_ptr<StreamingClipboardHold> hold;
        std::shared_ptr<Pasteboard> board;
        std::optional<std::int32_t> boundPID;
        // Seconds from the start of the dictation until typing may begin (+infinity: never).
        double gateSeconds = 0;
        // Told of every focused-field read (the element and what it gave, nothing when unreadable),
        // so the tail editor can see a field shrink between reads.
        std::function<void(const ElementRef&, const std::optional<std::string>&)> noteFieldRead;
    };

    static StreamingCursorDelivery::Operations make(const Binding& binding);
    // After a landing check: its latency line (time since the paste's board write, whether the
    // check was fresh, the chunk's length) when the check left a report.
    static void verifyLatencyNote(std::optional<std::int64_t> elapsedMs, std::optional<bool> fresh,
                                  std::int64_t chunkChars, const std::function<void(const std::string&)>& log);
};

}  // namespace orvel::livestream
