// The streamed dictation as the application runs it: the one streamed delivery session, bound to
// the engine client (a provider per dictation at the located engine's port), the polish text
// preparer and the Chinese script setting (the clean-up of each typed piece), the cursor delivery's
// desktop operations with one clipboard hold per dictation, the separator's memory, and the
// engine supervisor (a restart when the stream stalls). The input mode decides at each key press:
// absent or "streaming" streams; with "wholeDictation" the session gives no feeder and the
// whole-file road runs alone.
#pragma once

#include <memory>

#include "app/delivery/blind_field_memo.h"
#include "app/delivery/cursor_text_paster.h"
#include "app/delivery/delivery_desktop.h"
#include "app/delivery/streaming_clipboard_hold.h"
#include "app/delivery/user_input_watch.h"
#include "app/engineclient/engine_supervision.h"
#include "app/polish/polish_composition.h"
#include "app/runtime/executor.h"
#include "app/runtime/settings_store.h"
#include "app/runtime/worker_threads.h"
#include "app/shell/wiring/wire_streaming_polish.h"
#include "app/livedelivery/streaming_delivery_session.h"

namespace orvel::shell {

struct StreamingWiring {
    // The learning road's field watch: started from each streamed dictation's whole text, and
    // started over when the application itself changed that text afterwards.
    struct Learning {
        std::function<void(const std::string&)> recordDelivery;
        std::function<void(const std::string&)> restartWatch;
    };

    // The application's one memory of an unreadable field and one watch of the user's input.
    struct Watches {
        std::shared_ptr<delivery::BlindFieldMemo> blindFields;
        std::shared_ptr<delivery::UserInputWatch> userInput;
    };

    // One dictation's live field, bound to the dictation's application and clipboard hold, with the
    // tail editor, and the delivery's other live operations with its polish bindings.
    static livedelivery::StreamingDeliverySession::DeliveryParts deliveryParts(
        const delivery::DeliveryContext& context, std::shared_ptr<delivery::StreamingClipboardHold> clipboardHold,
        const delivery::CursorPaster::Environment& paster, std::shared_ptr<delivery::Pasteboard> board,
        const StreamingPolishWiring::Inputs& polishing, const Watches& watches, std::optional<std::int32_t> boundPID);

    // The rest of a dictation that ended while another application was in front, pasted through
    // the whole-dictation paster (gate, separator, landing check) once its application is back.
    static std::shared_ptr<livedelivery::ReturnDelivery> returnDelivery(
        runtime::Executor& main, const delivery::DeliveryContext& context,
        std::shared_ptr<delivery::CursorTextPaster> latePaster, std::function<void(const std::string&)> restartWatch);

    static std::shared_ptr<livedelivery::StreamingDeliverySession> make(
        runtime::Executor& main, delivery::DeliveryContext context, delivery::StreamingClipboardHold::Environment hold,
        std::shared_ptr<delivery::Pasteboard> board, std::shared_ptr<runtime::SettingsStore> defaults,
        engineclient::EngineSupervision supervision, std::shared_ptr<polish::PolishTextPreparer> preparer,
        std::shared_ptr<runtime::WorkerThreads> workers, std::shared_ptr<delivery::CursorTextPaster> latePaster,
        Watches watches, StreamingPolishWiring::Inputs polishing = {}, Learning learning = {});
};

}  // namespace orvel::shell
