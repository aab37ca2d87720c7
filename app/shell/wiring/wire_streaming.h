// The streamed dictation as the application runs it: the one streamed delivery session, bound to
// the engine client (a provider per dictation at the located engine's port), the polish text
// preparer and the Chinese script setting (the clean-up of each typed piece), the cursor delivery's
// live desktop operations with one clipboard hold per dictation, the separator's memory, and the
// engine supervisor (a restart when the stream stalls). The input mode decides at each key press:
// absent or "streaming" streams; with "wholeDictation" the session gives no feeder and the
// whole-file road runs alone.
#pragma once

#include <memory>

#include "app/delivery/cursor_text_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/engineclient/engine_supervision.h"
#include "app/polish/polish_composition.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"
#include "app/shell/wiring/wire_streaming_polish.h"
#include "app/livedelivery/streaming_delivery_session.h"

namespace orvel {

struct StreamingWiring {
    // The learning road's field watch: started from each streamed dictation's whole text, and
    // started over when the application itself changed that text afterwards.
    struct Learning {
        std::function<void(const std::string&)> recordDelivery;
        std::function<void(const std::string&)> restartWatch;
    };

    // A sentence swapped in place edits the field in front: only while the bound gate says it is
    // the dictation's (else refused with a log line), inside the dictation's clipboard hold, and a
    // swap that took counts as a landing.
    static void guardTailEdits(livestream::StreamingCursorDelivery::Operations& operations,
                               std::shared_ptr<StreamingClipboardHold> clipboardHold, DeliveryContext context);

    // One dictation's cursor delivery operations: the live desktop ones bound to the dictation's
    // application and clipboard hold, its polish bindings, guarded tail edits, and every focused-field
    // read reported to the tail editor.
    static livestream::StreamingCursorDelivery::Operations cursorOperations(
        const DeliveryContext& context, std::shared_ptr<StreamingClipboardHold> clipboardHold,
        const CursorPaster::Environment& paster, std::shared_ptr<Pasteboard> board,
        const StreamingPolishWiring::Inputs& polishing, std::optional<std::int32_t> boundPID);

    static std::shared_ptr<livestream::StreamingDeliverySession> make(
        Executor& main, DeliveryContext context, StreamingClipboardHold::Environment hold,
        std::shared_ptr<Pasteboard> board, std::shared_ptr<SettingsStore> defaults,
        engineclient::EngineSupervision supervision, std::shared_ptr<polish::PolishTextPreparer> preparer,
        std::shared_ptr<WorkerThreads> workers, std::shared_ptr<CursorTextPaster> latePaster,
        StreamingPolishWiring::Inputs polishing = {}, Learning learning = {});
};

}  // namespace orvel
