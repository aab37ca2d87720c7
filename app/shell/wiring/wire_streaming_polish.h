// What a streamed dictation's cursor delivery needs for polishing in place, as the application
// runs it: the per-sentence polish on the polisher's thread (one request at a time, the answer back
// on the main executor), the tail editor the live field replaces in place through, and the
// finish-polish switch and short-text rule.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/delivery/delivery_desktop.h"
#include "app/polish/polish_pipeline.h"
#include "app/runtime/settings_store.h"
#include "app/livedelivery/streaming_cursor_delivery.h"
#include "app/taileditor/cursor_tail_editor.h"

namespace orvel::shell {

struct StreamingPolishWiring {
    using SentencePolish =
        std::function<void(const std::string& sentence, const std::optional<std::string>& priorContext,
                           std::function<void(polish::PolishOutcome)>)>;
    struct Inputs {
        delivery::DeliveryContext context;
        SentencePolish polish;                                     // none: sentences stay raw
        std::shared_ptr<taileditor::CursorTailEditor> tailEditor;  // none: no in-place replacement
        std::function<bool(const std::string&)> isTooShortToPolish;
        std::shared_ptr<runtime::SettingsStore> defaults;
    };

    // Binds the delivery's polish operations; the ones it has no input for stay unset.
    static void bind(livedelivery::StreamingCursorDelivery::Operations& ops, const Inputs& inputs);
};

}  // namespace orvel::shell
